/*
 * Walks the output pixels, copies each from the source pixel it came from into a second buffer,
 * then swaps that buffer and its size into the raster.
 */
#include "tool/raster/orientation.h"

#include <cstring>
#include <vector>

#include "tool/raster/raster.h"

void orient(bool mirror, int32_t quarterTurns, RasterImage* raster) {
  if (!mirror && quarterTurns == 0) return;
  const int64_t w = raster->width, h = raster->height;
  const size_t bytes = size_t(layoutBytes(raster->layout));
  bool sideways = quarterTurns % 2 == 1;
  int64_t outWidth = sideways ? h : w, outHeight = sideways ? w : h;
  std::vector<uint8_t> out(raster->pixels.size());
  for (int64_t oy = 0; oy < outHeight; ++oy) {
    for (int64_t ox = 0; ox < outWidth; ++ox) {
      // The pixel of the mirrored image that lands at (ox, oy).
      int64_t x = ox, y = oy;
      // In a 3 x 2 image turned once, output (0, 0) takes source (0, 1), the bottom left corner.
      switch (quarterTurns) {
        case 1: x = oy, y = h - 1 - ox; break;
        case 2: x = w - 1 - ox, y = h - 1 - oy; break;
        case 3: x = w - 1 - oy, y = ox; break;
        default: break;
      }
      // The mirror comes before the turn, so tracing back from the output undoes it last.
      if (mirror) x = w - 1 - x;
      std::memcpy(&out[size_t(oy * outWidth + ox) * bytes], &raster->pixels[size_t(y * w + x) * bytes], bytes);
    }
  }
  raster->pixels.swap(out);
  raster->width = static_cast<int32_t>(outWidth);
  raster->height = static_cast<int32_t>(outHeight);
}
