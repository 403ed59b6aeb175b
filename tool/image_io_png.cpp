// PNG through libpng: every PNG read as 8-bit grey, grey with alpha, RGB or RGBA.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool/image_io.h"

namespace {

// Converts both ways: 300 per inch is written as 300 / 0.0254 = 11811 per metre, which reads back
// as 11811 * 0.0254 = 299.9994, rounded to 300.
constexpr double kMetresPerInch = 0.0254;

// Lives in readPng or writePng, outside the code that is jumped out of, so the message is still
// there when the error string is built.
struct PngContext {
  std::string message;
};

// libpng must not get control back after an error, so this stores the text and jumps to the setjmp
// of readPng or writePng.
void onError(png_structp png, png_const_charp message) {
  static_cast<PngContext*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// An empty handler keeps warnings off standard error, where libpng's default would print them, and
// lets the work go on.
void onWarning(png_structp, png_const_charp) {}

// Called after the transforms in decode, which turn a palette into RGB; a type not listed gives
// false and leaves `layout` unset.
bool layoutOfColorType(int colorType, Layout* layout) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: *layout = Layout::Grey; return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA: *layout = Layout::GreyAlpha; return true;
    case PNG_COLOR_TYPE_RGB: *layout = Layout::Rgb; return true;
    case PNG_COLOR_TYPE_RGB_ALPHA: *layout = Layout::Rgba; return true;
    default: return false;
  }
}

int colorTypeOfLayout(Layout layout) {
  switch (layout) {
    case Layout::Grey: return PNG_COLOR_TYPE_GRAY;
    case Layout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    // Cmyk would land here too; writeImage turns it away beforehand through formatHolds.
    default: return PNG_COLOR_TYPE_RGB;
  }
}

// Runs under the caller's setjmp: libpng errors jump out of it.
bool decode(png_structp png, png_infop info, Raster* raster, std::vector<png_bytep>* rows, std::string* error) {
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, small grey to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Applies the transforms to `info`; the colour type asked for below would otherwise still be the
  // stored one.
  png_read_update_info(png, info);
  Layout layout;
  if (!layoutOfColorType(png_get_color_type(png, info), &layout)) {
    *error = "unexpected PNG colour type";
    return false;
  }
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      !allocateRaster(raster, static_cast<int32_t>(width), static_cast<int32_t>(height), layout)) {
    *error = "image too large to hold in memory";
    return false;
  }
  png_uint_32 xPerMetre = 0, yPerMetre = 0;
  int unit = 0;
  raster->resolution = 0;
  // Without a unit, pHYs gives only a pixel aspect ratio, so the resolution stays 0. The
  // horizontal value stands for both directions.
  if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER) {
    raster->resolution = static_cast<int32_t>(std::lround(xPerMetre * kMetresPerInch));
  }
  // libpng takes pointers to all rows at once, since the passes of an interlaced image return to
  // the same rows. The vector belongs to readPng because a jump out of here runs no destructors.
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = raster->row(static_cast<int32_t>(y));
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

void encode(png_structp png, png_infop info, const Raster& raster, std::vector<png_bytep>* rows) {
  png_set_IHDR(png, info, raster.width, raster.height, 8, colorTypeOfLayout(raster.layout), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (raster.resolution > 0) {
    auto perMetre = static_cast<png_uint_32>(std::lround(raster.resolution / kMetresPerInch));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  // Writes the header chunks set so far, so IHDR and pHYs must be in place before it.
  png_write_info(png, info);
  rows->resize(raster.height);
  for (int32_t y = 0; y < raster.height; ++y) (*rows)[y] = const_cast<png_bytep>(raster.row(y));
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
}

}  // namespace

bool readPng(const std::string& path, Raster* raster, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  PngContext context;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::string detail;
  if (info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      ok = decode(png, info, raster, &rows, &detail);
    } else {
      detail = context.message;
    }
  } else {
    detail = "out of memory";
  }
  // Creation may have failed at either step, so only the structs that exist are handed over.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  if (!ok) *error = "cannot read PNG '" + path + "': " + detail;
  return ok;
}

bool writePng(const std::string& path, const Raster& raster, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  PngContext context;
  std::vector<png_bytep> rows;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      encode(png, info, raster, &rows);
      ok = true;
    }
  } else {
    context.message = "out of memory";
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write;
  // testing `ok` keeps an earlier libpng message from being replaced.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    context.message = std::strerror(errno);
  }
  if (!ok) *error = "cannot write PNG '" + path + "': " + context.message;
  return ok;
}
