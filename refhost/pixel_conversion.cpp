// The conversions an image source makes when the receptor takes a layout
// other than the image's own.
#include <cstring>

#include "refhost/host_state.h"

namespace refhost {

namespace {

// Converts one row of pixels: equal types are copied, RGBA loses its fourth byte, CMYK becomes RGB
// by subtracting ink and black from 255, and other pairs return false. The difference is clamped
// at zero: ink 100 with black 55 gives 100, while ink 200 with black 100 gives 0 instead of -45
// wrapping to 211.
uint8_t inkToLight(int ink, int black) {
  int light = 255 - ink - black;
  return static_cast<uint8_t>(light < 0 ? 0 : light);
}

}  // namespace

bool convertRow(const uint8_t* from, int32_t fromType, uint8_t* to, int32_t toType, int32_t width) {
  if (fromType == toType) {
    std::memcpy(to, from, static_cast<size_t>(width) * static_cast<size_t>(pixelBytes(fromType)));
    return true;
  }
  if (toType != kPixelRgb) return false;
  if (fromType == kPixelRgba) {
    for (int32_t x = 0; x < width; ++x) {
      to[3 * x] = from[4 * x];
      to[3 * x + 1] = from[4 * x + 1];
      to[3 * x + 2] = from[4 * x + 2];
    }
    return true;
  }
  if (fromType == kPixelCmyk) {
    for (int32_t x = 0; x < width; ++x) {
      int black = from[4 * x + 3];
      to[3 * x] = inkToLight(from[4 * x], black);
      to[3 * x + 1] = inkToLight(from[4 * x + 1], black);
      to[3 * x + 2] = inkToLight(from[4 * x + 2], black);
    }
    return true;
  }
  return false;
}

}  // namespace refhost
