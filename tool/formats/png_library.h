// libpng as the PNG reader and writer both take it: errors kept as a message
// in the string that is libpng's error pointer, with a jump back to the
// caller's setjmp; warnings unsaid; and the limits on a PNG's size left to
// the tool, which bounds what it holds itself.
#pragma once

#include <png.h>

#include <string>

namespace png_library {

constexpr double kMetresPerInch = 0.0254;

inline void onError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

inline void onWarning(png_structp, png_const_charp) {}

// libpng refuses images over 1,000,000 rows or columns unless told otherwise;
// the PNG format itself holds up to 2^31 - 1.
inline void liftSizeLimits(png_structp png) { png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF); }

// Null only when out of memory; `message` must outlive the struct.
inline png_structp newReadStruct(std::string* message) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onError, onWarning);
  if (png) liftSizeLimits(png);
  return png;
}

inline png_structp newWriteStruct(std::string* message) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onError, onWarning);
  if (png) liftSizeLimits(png);
  return png;
}

}  // namespace png_library
