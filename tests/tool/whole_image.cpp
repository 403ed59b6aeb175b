/*
 * Sizes a test image's buffer, changing no field unless the dimensions pass both checks, and
 * leaving the resolution as it was.
 */
#include "whole_image.h"

#include <limits>

bool allocateRaster(Raster* raster, int32_t width, int32_t height, Layout layout) {
  if (width < 0 || height < 0) return false;
  // Widened before multiplying, so 50000 x 50000 x 3 does not overflow 32 bits.
  uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(layoutBytes(layout));
  if (bytes > std::numeric_limits<size_t>::max() / 2) return false;
  raster->width = width;
  raster->height = height;
  raster->layout = layout;
  raster->pixels.assign(static_cast<size_t>(bytes), 0);
  return true;
}
