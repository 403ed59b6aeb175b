/*
 * Reads the orientation tag out of an EXIF block, and builds a minimal block that holds only that
 * tag, both through libexif. Reading brings the two forms of block to one, parses it, and answers
 * 1 for whatever it cannot use, so callers need no error path. Writing signals failure by an empty
 * vector.
 */
#include "tool/formats/exif_orientation.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifUnref {
  void operator()(ExifData* exif) const { exif_data_unref(exif); }
};
using Exif = std::unique_ptr<ExifData, ExifUnref>;

}  // namespace

int32_t exifOrientation(const uint8_t* data, size_t size) {
  // libexif looks for the APP1 header; a PNG's block comes without one.
  std::vector<uint8_t> block;
  // The size is tested first, so that memcmp never reads past a block shorter than the header.
  // `block` lives to the end of the function, since `data` may point into it.
  if (size < sizeof kExifHeader || std::memcmp(data, kExifHeader, sizeof kExifHeader) != 0) {
    block.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
    block.insert(block.end(), data, data + size);
    data = block.data();
    size = block.size();
  }
  // libexif takes the length as an unsigned int, and a longer one would be cut by the cast below.
  if (size > 0xFFFFFFFFu) return 1;
  Exif exif(exif_data_new());
  if (!exif) return 1;
  // As the file has it: no tags added or mended.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, static_cast<unsigned int>(size));
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Data that did not parse has no entry and ends here as well. The two-byte minimum covers what
  // exif_get_short reads.
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
  // The bytes 00 06 mean 6 in a big-endian block, and 06 00 in a little-endian one.
  int32_t orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::vector<uint8_t> uprightExifMarker() {
  Exif exif(exif_data_new());
  ExifEntry* entry = exif ? exif_entry_new() : nullptr;
  if (!entry) return {};
  exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
  // The entry must be in its content before it is initialized, because exif_entry_initialize finds
  // the byte order through the entry's parents. The content takes a reference of its own, so the
  // unref below drops only this function's.
  exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);  // 1: top left, as stored
  exif_entry_unref(entry);
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif.get(), &bytes, &size);
  std::vector<uint8_t> marker(bytes, bytes + size);
  std::free(bytes);
  return marker;
}
