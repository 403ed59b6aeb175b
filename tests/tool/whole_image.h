// A whole image in memory: what the tests make their inputs from and compare
// the tool's outputs with. The tool itself never holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tool/formats/pixel_layout.h"

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  Layout layout = Layout::Rgb;
  int32_t resolution = 0;  // whole pixels per inch; 0 when the file gives none
  std::vector<uint8_t> pixels;  // rows top first, width * layoutBytes(layout) each

  size_t rowBytes() const { return size_t(width) * size_t(layoutBytes(layout)); }
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * rowBytes(); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * rowBytes(); }
};

// Sizes the pixel buffer, zeroed; false for sizes no buffer of this build can hold.
bool allocateRaster(Raster* raster, int32_t width, int32_t height, Layout layout);
