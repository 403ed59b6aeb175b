#include "tool/serve/encode.h"

#include <jpeglib.h>
#include <libdeflate.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool/formats/jpeg_errors.h"
#include "tool/serve/deflate.h"

namespace {

uint8_t pngColorType(Layout layout) {
  switch (layout) {
    case Layout::Grey: return 0;
    case Layout::GreyAlpha: return 4;
    case Layout::Rgba: return 6;
    default: return 2;
  }
}

void appendUint32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void appendChunk(std::string* out, const char type[4], const uint8_t* data, size_t length) {
  appendUint32(out, static_cast<uint32_t>(length));
  size_t typeAt = out->size();
  out->append(type, 4);
  if (length > 0) out->append(reinterpret_cast<const char*>(data), length);
  appendUint32(out, libdeflate_crc32(0, out->data() + typeAt, length + 4));
}

// Every row filtered "up" (row 0 against a row of zeros): the one filter that
// is both cheap and good on photographs and gradients.
std::vector<uint8_t> filteredRows(const TileImage& image) {
  size_t rowBytes = size_t(image.width) * layoutBytes(image.layout);
  std::vector<uint8_t> rows(size_t(image.height) * (rowBytes + 1));
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* out = rows.data() + size_t(y) * (rowBytes + 1);
    const uint8_t* in = image.pixels.data() + size_t(y) * rowBytes;
    out[0] = 2;
    if (y == 0) {
      std::memcpy(out + 1, in, rowBytes);
    } else {
      for (size_t i = 0; i < rowBytes; ++i) out[1 + i] = static_cast<uint8_t>(in[i] - in[i - rowBytes]);
    }
  }
  return rows;
}

// Runs under the caller's setjmp.
void writeJpeg(jpeg_compress_struct* jpeg, const TileImage& image, int quality, std::vector<uint8_t>* row) {
  bool grey = image.layout == Layout::Grey || image.layout == Layout::GreyAlpha;
  Layout target = grey ? Layout::Grey : Layout::Rgb;
  jpeg->image_width = image.width;
  jpeg->image_height = image.height;
  jpeg->input_components = grey ? 1 : 3;
  jpeg->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(jpeg);
  jpeg_set_quality(jpeg, quality, TRUE);
  jpeg_start_compress(jpeg, TRUE);
  row->resize(size_t(image.width) * layoutBytes(target));
  size_t inBytes = size_t(image.width) * layoutBytes(image.layout);
  while (jpeg->next_scanline < jpeg->image_height) {
    convertRow(image.pixels.data() + jpeg->next_scanline * inBytes, image.layout, row->data(), target, image.width);
    JSAMPROW rows[1] = {row->data()};
    jpeg_write_scanlines(jpeg, rows, 1);
  }
  jpeg_finish_compress(jpeg);
}

}  // namespace

// PNG is framed here rather than through libpng: the chunks are a few bytes
// around one zlib stream, and the stream is made in one pass (see
// deflate.h), which is most of the cost of a tile that misses the cache.
void encodePng(const TileImage& image, std::string* out) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  std::vector<uint8_t> rows = filteredRows(image);
  uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(uint32_t(image.width) >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(uint32_t(image.height) >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample; compression, filter and interlace methods 0
  header[9] = pngColorType(image.layout);
  out->clear();
  out->reserve(8 + 25 + 12 + rows.size() + rows.size() / 8192 * 5 + 32);
  out->append(kSignature, 8);
  appendChunk(out, "IHDR", header, sizeof header);
  size_t idatAt = out->size();
  appendUint32(out, 0);
  out->append("IDAT", 4);
  appendZlibStream(rows.data(), rows.size(), layoutBytes(image.layout), out);
  size_t length = out->size() - idatAt - 8;
  for (int i = 0; i < 4; ++i) (*out)[idatAt + i] = static_cast<char>(uint32_t(length) >> (24 - 8 * i));
  appendUint32(out, libdeflate_crc32(0, out->data() + idatAt + 4, length + 4));
  appendChunk(out, "IEND", nullptr, 0);
  out->shrink_to_fit();  // it was reserved for the rows stored, and may be kept long
}

bool encodeJpeg(const TileImage& image, int quality, std::string* out, std::string* error) {
  jpeg_compress_struct jpeg;
  JpegErrors errors;
  jpeg.err = attachJpegErrors(&errors);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  std::vector<uint8_t> row;
  bool ok = false;
  jpeg_create_compress(&jpeg);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_dest(&jpeg, &buffer, &length);
    writeJpeg(&jpeg, image, quality, &row);
    ok = true;
  } else {
    *error = std::string("cannot encode JPEG: ") + errors.message;
  }
  jpeg_destroy_compress(&jpeg);
  if (ok) out->assign(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);
  return ok;
}
