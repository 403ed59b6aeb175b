/*
 * Turns a tile's pixels into PNG or JPEG bytes in memory with libpng and libjpeg. Either library
 * reports a fatal error through a callback that must not return, so the callback keeps the message
 * and jumps back to the setjmp in the encode function, which then releases the library's state.
 * The vectors that the write functions fill belong to the encode functions, because a jump out of
 * a frame that owned one would skip its destructor.
 */
#include "tool/serve_encode.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct PngTarget {
  std::string* out;
  std::string message;
};

void onPngError(png_structp png, png_const_charp message) {
  static_cast<PngTarget*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// Takes the place of libpng's own handler, which prints warnings to stderr.
void onPngWarning(png_structp, png_const_charp) {}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngTarget*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), length);
}

// A string needs no flushing, but without a function here libpng would fall back to its own, which
// treats the io pointer as a FILE.
void flushPng(png_structp) {}

int pngColorType(Layout layout) {
  switch (layout) {
    case Layout::Grey: return PNG_COLOR_TYPE_GRAY;
    case Layout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    default: return PNG_COLOR_TYPE_RGB;
  }
}

// Runs under the caller's setjmp. Tiles are made on every request that
// misses the cache, so speed is worth more than the last bytes: the fastest
// deflate, and the one filter that suits photographs and gradients.
void writePng(png_structp png, png_infop info, const TileImage& image, std::vector<png_bytep>* rows) {
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, image.width, image.height, 8, pngColorType(image.layout), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows lie packed with no padding: an RGB row 256 pixels wide takes 768 bytes, so row 2 starts
  // at byte 1536.
  size_t rowBytes = size_t(image.width) * layoutBytes(image.layout);
  rows->resize(image.height);
  for (int32_t y = 0; y < image.height; ++y) {
    (*rows)[y] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * rowBytes);
  }
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
}

struct JpegErrors {
  // Stays the first member: onJpegError casts libjpeg's pointer to it back to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Runs under the caller's setjmp.
void writeJpeg(jpeg_compress_struct* jpeg, const TileImage& image, int quality, std::vector<uint8_t>* row) {
  // JPEG has no alpha channel, so the two layouts with alpha are converted row by row to the
  // matching one without.
  bool grey = image.layout == Layout::Grey || image.layout == Layout::GreyAlpha;
  Layout target = grey ? Layout::Grey : Layout::Rgb;
  jpeg->image_width = image.width;
  jpeg->image_height = image.height;
  jpeg->input_components = grey ? 1 : 3;
  jpeg->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that is set before; it also sets a default quality, so
  // jpeg_set_quality comes after.
  jpeg_set_defaults(jpeg);
  jpeg_set_quality(jpeg, quality, TRUE);
  jpeg_start_compress(jpeg, TRUE);
  row->resize(size_t(image.width) * layoutBytes(target));
  size_t inBytes = size_t(image.width) * layoutBytes(image.layout);
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (jpeg->next_scanline < jpeg->image_height) {
    convertRow(image.pixels.data() + jpeg->next_scanline * inBytes, image.layout, row->data(), target, image.width);
    JSAMPROW rows[1] = {row->data()};
    jpeg_write_scanlines(jpeg, rows, 1);
  }
  jpeg_finish_compress(jpeg);
}

}  // namespace

bool encodePng(const TileImage& image, std::string* out, std::string* error) {
  out->clear();
  PngTarget target{out, ""};
  std::vector<png_bytep> rows;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, onPngError, onPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_set_write_fn(png, &target, appendPng, flushPng);
      writePng(png, info, image, &rows);
      ok = true;
    }
  } else {
    // info is null when either of the two creations failed.
    target.message = "out of memory";
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) *error = "cannot encode PNG: " + target.message;
  return ok;
}

bool encodeJpeg(const TileImage& image, int quality, std::string* out, std::string* error) {
  jpeg_compress_struct jpeg;
  JpegErrors errors;
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onJpegError;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  std::vector<uint8_t> row;
  bool ok = false;
  jpeg_create_compress(&jpeg);
  if (setjmp(errors.jump) == 0) {
    // With a null buffer libjpeg allocates one itself and leaves it to the caller to free.
    jpeg_mem_dest(&jpeg, &buffer, &length);
    writeJpeg(&jpeg, image, quality, &row);
    ok = true;
  } else {
    *error = std::string("cannot encode JPEG: ") + errors.message;
  }
  jpeg_destroy_compress(&jpeg);
  // buffer and length are final only once jpeg_finish_compress has run, so a failure leaves `out`
  // as it was.
  if (ok) out->assign(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);
  return ok;
}
