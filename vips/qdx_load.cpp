// qdxload: a QDX file as a vips image of one of its levels. Nothing is read
// up front but the header; each region vips asks for, from any of its
// threads, decodes just the tiles under it.
#include <vips/vips.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qdx/geometry.h"
#include "qdx/header.h"
#include "qdx/pixel_shuffle.h"
#include "tool/qdxfile/tile_reader.h"
#include "vips/file_class.h"
#include "vips/qdx_types.h"

namespace {

struct QdxLoad {
  VipsForeignLoad head;
  char* filename;
  int level;
  int page;                // the level, under the name vips' thumbnailer gives pyramid levels
  QdxTileReader* reader;   // from the first header read on
  int chosen;              // the level being read
};

using QdxLoadClass = VipsForeignLoadClass;

gpointer parentClass = nullptr;

QdxLoad* fromObject(gpointer object) { return static_cast<QdxLoad*>(object); }

void fail(const QdxLoad* load, const std::string& message) {
  vips_error("qdxload", "'%s': %s", load->filename, message.c_str());
}

VipsInterpretation interpretationOf(int32_t colorMode) {
  switch (colorMode) {
    case kColorCmyk: return VIPS_INTERPRETATION_CMYK;
    case kColorGrey: return VIPS_INTERPRETATION_B_W;
    default: return VIPS_INTERPRETATION_sRGB;
  }
}

// The levels vips' thumbnailer may take as pages of a pyramid: those of at
// least 2 x 2 pixels, level 0 always.
int pyramidLevels(const QdxHeader& header) {
  int count = 1;
  while (count < kLevelCount) {
    LevelSize size = levelSize(header, count);
    if (size.width < 2 || size.height < 2) break;
    ++count;
  }
  return count;
}

void describe(const QdxLoad* load, VipsImage* image) {
  const QdxTileReader& reader = *load->reader;
  const QdxHeader& header = reader.header();
  LevelSize size = levelSize(header, load->chosen);
  double perMillimetre = wholePixelsPerInch(header) / 25.4;
  vips_image_init_fields(image, size.width, size.height, reader.planeCount(), VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         interpretationOf(header.colorMode), perMillimetre, perMillimetre);
  // Tiles of 128 x 128 are what a region costs least in.
  vips_image_pipelinev(image, VIPS_DEMAND_STYLE_SMALLTILE, nullptr);
  vips_image_set_int(image, "n-pages", pyramidLevels(header));
  vips_image_set_string(image, "resolution-unit",
                        header.resolutionUnit == kResolutionPerCentimetre ? "cm" : "in");
}

int readHeader(VipsForeignLoad* foreignLoad) {
  QdxLoad* load = fromObject(foreignLoad);
  if (!load->reader) {
    auto reader = std::make_unique<QdxTileReader>();
    std::string error;
    if (!reader->open(load->filename, &error)) {
      vips_error("qdxload", "%s", error.c_str());
      return -1;
    }
    load->reader = reader.release();
  }
  load->chosen = vips_object_argument_isset(VIPS_OBJECT(load), "level") ? load->level : load->page;
  LevelSize size = levelSize(load->reader->header(), load->chosen);
  if (size.width < 1 || size.height < 1) {
    fail(load, "level " + std::to_string(load->chosen) + " is " + std::to_string(size.width) + " x " +
                   std::to_string(size.height) + " pixels: it holds none");
    return -1;
  }
  describe(load, foreignLoad->out);
  VIPS_SETSTR(foreignLoad->out->filename, load->filename);
  return 0;
}

// One thread's tile: the planes of the last tile it decoded.
struct TileSlot {
  std::vector<uint8_t> planes;
  int32_t column = -1;
  int32_t row = -1;
};

void* startSequence(VipsImage*, void* a, void*) {
  const QdxLoad* load = static_cast<const QdxLoad*>(a);
  auto* slot = new (std::nothrow) TileSlot;
  if (!slot) return nullptr;
  try {
    slot->planes.resize(size_t(load->reader->planeCount()) * kPlaneBytes);
  } catch (const std::bad_alloc&) {
    delete slot;
    return nullptr;
  }
  return slot;
}

int stopSequence(void* sequence, void*, void*) {
  delete static_cast<TileSlot*>(sequence);
  return 0;
}

bool decode(const QdxLoad* load, TileSlot* slot, int32_t column, int32_t row) {
  if (slot->column == column && slot->row == row) return true;
  slot->column = -1;
  std::string error;
  if (!load->reader->readTile(load->chosen, column, row, slot->planes.data(), &error)) {
    fail(load, error);
    return false;
  }
  slot->column = column;
  slot->row = row;
  return true;
}

// Fills the region from the tiles under it, each interleaved straight into place.
int generate(VipsRegion* region, void* sequence, void* a, void*, gboolean*) {
  const QdxLoad* load = static_cast<const QdxLoad*>(a);
  TileSlot* slot = static_cast<TileSlot*>(sequence);
  const VipsRect& want = region->valid;
  int32_t planeCount = load->reader->planeCount();
  for (int32_t row = want.top / kTileSide; row <= (VIPS_RECT_BOTTOM(&want) - 1) / kTileSide; ++row) {
    for (int32_t column = want.left / kTileSide; column <= (VIPS_RECT_RIGHT(&want) - 1) / kTileSide; ++column) {
      if (!decode(load, slot, column, row)) return -1;
      VipsRect tile = {column * kTileSide, row * kTileSide, kTileSide, kTileSide};
      VipsRect part;
      vips_rect_intersectrect(&tile, &want, &part);
      const uint8_t* planes[kMaxChannels];
      for (int32_t y = part.top; y < VIPS_RECT_BOTTOM(&part); ++y) {
        size_t at = size_t(y - tile.top) * kTileSide + size_t(part.left - tile.left);
        for (int32_t p = 0; p < planeCount; ++p) planes[p] = slot->planes.data() + size_t(p) * kPlaneBytes + at;
        joinPlanes(planes, part.width, planeCount, VIPS_REGION_ADDR(region, part.left, y));
      }
    }
  }
  return 0;
}

int readPixels(VipsForeignLoad* foreignLoad) {
  QdxLoad* load = fromObject(foreignLoad);
  describe(load, foreignLoad->real);
  return vips_image_generate(foreignLoad->real, startSequence, generate, stopSequence, load, nullptr);
}

VipsForeignFlags flags(VipsForeignLoad*) { return VIPS_FOREIGN_PARTIAL; }

VipsForeignFlags flagsOfFile(const char*) { return VIPS_FOREIGN_PARTIAL; }

// Found by the signature at the start of the file.
gboolean isQdx(const char* filename) {
  int descriptor = open(filename, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  uint8_t bytes[kMagicBytes];
  bool found = read(descriptor, bytes, sizeof bytes) == ssize_t(sizeof bytes) &&
               std::memcmp(bytes, kQdxMagic, sizeof bytes) == 0;
  close(descriptor);
  return found;
}

void finalize(GObject* object) {
  delete fromObject(object)->reader;
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
  parentClass = g_type_class_peek_parent(klass);
  describeFileClass(klass, "qdxload", "load a QDX file", "Filename to load from", G_STRUCT_OFFSET(QdxLoad, filename));
  G_OBJECT_CLASS(klass)->finalize = finalize;
  VipsForeignLoadClass* loader = VIPS_FOREIGN_LOAD_CLASS(klass);
  loader->is_a = isQdx;
  loader->get_flags = flags;
  loader->get_flags_filename = flagsOfFile;
  loader->header = readHeader;
  loader->load = readPixels;
  VIPS_ARG_INT(klass, "level", 20, "Level", "Level to load, 0 (full size) to 6", VIPS_ARGUMENT_OPTIONAL_INPUT,
               G_STRUCT_OFFSET(QdxLoad, level), 0, kLevelCount - 1, 0);
  VIPS_ARG_INT(klass, "page", 21, "Page", "The same as level, for vips' pyramid readers",
               VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(QdxLoad, page), 0, kLevelCount - 1, 0);
}

}  // namespace

// vips' thumbnailer shrinks on load only for loaders it knows by the start of
// their type name. This one is named like the one whose files, as QDX files do,
// hold their levels as pages of a pyramid, so that vipsthumbnail opens the
// smallest level that will do through "page".
GType qdxLoadType() {
  static GType type = g_type_register_static_simple(VIPS_TYPE_FOREIGN_LOAD, "VipsForeignLoadJp2kQdx",
                                                    sizeof(QdxLoadClass), classInit, sizeof(QdxLoad), nullptr,
                                                    GTypeFlags(0));
  return type;
}
