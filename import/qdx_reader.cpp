// QdxReader: opening, closing, the header and what it offers.
#include "import/qdx_reader.h"

#include <algorithm>
#include <cstring>

#include "host/stream.h"
#include "import/stream_source.h"
#include "import/tile_decoder.h"
#include "qdx/acceptance.h"
#include "qdx/geometry.h"

namespace {

// What each colour model offers, without and with alpha.
struct ColorModel {
  // The counts say how many entries of each list are in use. The first entry is the type
  // readHeader puts in the description before negotiation.
  int32_t colorMode;
  int16_t withoutAlphaCount;
  int32_t withoutAlpha[4];
  int16_t withAlphaCount;
  int32_t withAlpha[4];
};

const ColorModel kColorModels[] = {
    {kColorRgb, 1, {kPixelRgb}, 2, {kPixelRgba, kPixelRgb}},
    {kColorCmyk, 2, {kPixelCmyk, kPixelRgb}, 3, {kPixelCmyk, kPixelRgba, kPixelRgb}},
    {kColorGrey, 2, {kPixelIndex, kPixelRgb}, 4, {kPixelIndexAlpha, kPixelIndex, kPixelRgb, kPixelRgba}},
};

// readHeader uses the result without testing for null, so each colour mode that headerRefusal
// accepts needs a row in kColorModels.
const ColorModel* colorModelOf(int32_t colorMode) {
  for (const ColorModel& model : kColorModels) {
    if (model.colorMode == colorMode) return &model;
  }
  return nullptr;
}

// The records of each group a pixel type needs, by colour mode.
struct PlaneCountRule {
  int32_t colorMode;
  int32_t pixelType;
  int32_t planeCount;
};

// Each pair that kColorModels can offer needs a row here, or getRow fails with kErrBadFormat once
// the receptor picks it. A type without alpha leaves the alpha record unread: CMYK shown as
// kPixelRgb takes 4 records, as kPixelRgba 5.
const PlaneCountRule kPlaneCounts[] = {
    {kColorRgb, kPixelRgb, 3},   {kColorRgb, kPixelRgba, 4},         {kColorCmyk, kPixelRgb, 4},
    {kColorCmyk, kPixelCmyk, 4}, {kColorCmyk, kPixelRgba, 5},        {kColorGrey, kPixelRgb, 1},
    {kColorGrey, kPixelIndex, 1}, {kColorGrey, kPixelRgba, 2},       {kColorGrey, kPixelIndexAlpha, 2},
};

void writeOffer(const QdxHeader& header, const ColorModel& model, int16_t* count, int32_t* types) {
  bool alpha = hasAlpha(header);
  *count = alpha ? model.withAlphaCount : model.withoutAlphaCount;
  std::copy_n(alpha ? model.withAlpha : model.withoutAlpha, *count, types);
}

// Multiplying by 257 spreads an 8-bit grey over the full 16-bit range by repeating its byte: 1
// becomes 0x0101, 128 becomes 0x8080 and 255 becomes 0xFFFF.
void writeGreyRamp(ImageDescription* description) {
  description->paletteCount = kPaletteCapacity;
  for (int32_t i = 0; i < kPaletteCapacity; ++i) {
    auto level = static_cast<uint16_t>(i * 257);
    description->palette[i] = {0, level, level, level};
  }
}

// Level 0 comes first, and entries past kLevelCount stay zero.
void writeLevels(const QdxHeader& header, LevelTable* levels) {
  std::memset(levels, 0, sizeof *levels);
  levels->levelCount = kLevelCount;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(header, level);
    levels->levelSizes[level] = {size.height, size.width};
  }
}

}  // namespace

// Must run before any other method, because it sets the cache key to -1 for no band. It overwrites
// bandBuffer without freeing it, so an open reader has to be closed before it is opened again.
void QdxReader::open(HostStream* stream, HostMemory* memory) {
  this->stream = stream;
  this->memory = memory;
  if (stream) addReference(stream);
  if (memory) addReference(memory);
  cachedLevel = -1;
  cachedBand = -1;
  bandBuffer = nullptr;
  std::memset(&header, 0, sizeof header);
}

// The band buffer is freed while the reader still holds its reference to the memory service. The
// stream itself is not closed here; that is left to whoever opened it.
void QdxReader::close() {
  dropReference(stream);
  if (memory) {
    if (bandBuffer) memory->table->free(memory, bandBuffer);
    dropReference(memory);
  }
  bandBuffer = nullptr;
}

// The decoded header stays in the reader, where findLevel and getRow use it later. The caller's
// records are written only after the header has been accepted, so a failure leaves them as they
// were.
Result QdxReader::readHeader(ImageDescription* description, int16_t* pixelTypeCount, int32_t* pixelTypes,
                             LevelTable* levels) {
  StreamSource source = streamSource(stream, kHeaderBytes);  // only the header is read through it
  uint8_t bytes[kHeaderBytes];
  Result result = readStreamAt(&source, 0, bytes, kHeaderBytes);
  if (result != kOk) return result;
  decodeHeader(bytes, &header);
  result = resultOf(headerRefusal(header));
  if (result != kOk) return result;
  const ColorModel* model = colorModelOf(header.colorMode);
  int32_t ppi = wholePixelsPerInch(header);

  std::memset(description, 0, sizeof *description);
  description->paletteCapacity = kPaletteCapacity;
  writeOffer(header, *model, pixelTypeCount, pixelTypes);
  if (header.colorMode == kColorGrey) writeGreyRamp(description);
  description->channelsPerPixel = static_cast<int16_t>(header.channelCount);
  description->bitsPerChannel = 8;
  description->pixelType = pixelTypes[0];
  description->width = header.width;
  description->height = header.height;
  description->firstResolution = ppi;
  description->secondResolution = ppi;
  // A first count with one byte per channel of the file: 100 pixels of 4 channels give 400.
  // rowBytes replaces it once a pixel type is chosen.
  description->rowBytes = header.width * header.channelCount;
  writeLevels(header, levels);
  return kOk;
}

// Sizes are worked out again from the header, because negotiation may have changed the level
// table. Both sides must match exactly, and if two levels have the same size the lower number
// wins.
Result QdxReader::findLevel(const ImageDescription& description, int32_t* level) const {
  for (int32_t l = 0; l < kLevelCount; ++l) {
    LevelSize size = levelSize(header, l);
    if (size.width == description.width && size.height == description.height) {
      *level = l;
      return kOk;
    }
  }
  return kErrBadFormat;
}

// The product is taken in 64 bits, so that a width of 1,000,000,000 at 4 bytes gives 4,000,000,000
// and is refused instead of wrapping. A width of 0 passes with a row of 0 bytes.
Result QdxReader::rowBytes(ImageDescription* description) {
  int32_t bytes = pixelBytes(description->pixelType);
  int64_t row = int64_t(description->width) * bytes;
  // The width is the receptor's choice: a row that can't be counted in an int32 is refused.
  if (bytes == 0 || description->width < 0 || row > kMaxFileBytes) {
    description->rowBytes = 0;
    return kErrBadFormat;
  }
  description->channelsPerPixel = static_cast<int16_t>(bytes);
  description->rowBytes = static_cast<int32_t>(row);
  return kOk;
}

// The count depends on the chosen pixel type as well as the file: a grey file needs 1 record per
// group for kPixelRgb but 2 for kPixelRgba.
Result QdxReader::fileChannels(const QdxHeader& header, const ImageDescription& description,
                               int32_t* planeCount) {
  for (const PlaneCountRule& rule : kPlaneCounts) {
    if (rule.colorMode == header.colorMode && rule.pixelType == description.pixelType) {
      *planeCount = rule.planeCount;
      return kOk;
    }
  }
  return kErrBadFormat;
}
