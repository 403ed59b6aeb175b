// JPEG through libjpeg-turbo, read as decoded: grey, RGB or CMYK.
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "tool/image_io.h"

namespace {

// `base` must stay the first member: libjpeg holds only a pointer to it, and onError casts that
// back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, so the text is formatted into the manager,
// which outlives the jump, and control goes back to the setjmp in readJpeg.
void onError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  manager->base.format_message(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Dots per inch, or 0 when the header gives only an aspect ratio. Unit 2 counts per centimetre:
// 118 * 2.54 = 299.72, rounded to 300.
int32_t resolutionOf(const jpeg_decompress_struct& info) {
  if (info.density_unit == 1) return info.X_density;
  if (info.density_unit == 2) return static_cast<int32_t>(std::lround(info.X_density * 2.54));
  return 0;
}

// Runs under the caller's setjmp.
bool decode(jpeg_decompress_struct* info, Raster* raster, std::string* error) {
  jpeg_read_header(info, TRUE);
  // The output colour space has to be chosen between reading the header and starting the
  // decompressor. YCCK is converted to CMYK by the library, so both end in one layout.
  Layout layout = Layout::Rgb;
  if (info->jpeg_color_space == JCS_GRAYSCALE) {
    info->out_color_space = JCS_GRAYSCALE;
    layout = Layout::Grey;
  } else if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
    info->out_color_space = JCS_CMYK;
    layout = Layout::Cmyk;
  } else {
    info->out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(info);
  if (info->output_width > 0x7FFFFFFF || info->output_height > 0x7FFFFFFF ||
      !allocateRaster(raster, static_cast<int32_t>(info->output_width), static_cast<int32_t>(info->output_height),
                      layout)) {
    *error = "image too large to hold in memory";
    return false;
  }
  raster->resolution = resolutionOf(*info);
  // The library advances output_scanline itself, so each pass decodes the next row straight into
  // the raster.
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = raster->row(static_cast<int32_t>(info->output_scanline));
    jpeg_read_scanlines(info, &row, 1);
  }
  // CMYK JPEGs that carry the APP14 marker hold their samples inverted.
  if (layout == Layout::Cmyk && info->saw_Adobe_marker) {
    for (uint8_t& sample : raster->pixels) sample = static_cast<uint8_t>(255 - sample);
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

bool readJpeg(const std::string& path, Raster* raster, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  jpeg_decompress_struct info;
  ErrorManager manager;
  info.err = jpeg_std_error(&manager.base);
  // Set after jpeg_std_error, which fills the whole base with defaults; the default error_exit
  // would end the process.
  manager.base.error_exit = onError;
  manager.message[0] = 0;
  bool ok = false;
  std::string detail;
  jpeg_create_decompress(&info);
  if (setjmp(manager.jump) == 0) {
    jpeg_stdio_src(&info, file);
    ok = decode(&info, raster, &detail);
  } else {
    detail = manager.message;
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  if (!ok) *error = "cannot read JPEG '" + path + "': " + detail;
  return ok;
}
