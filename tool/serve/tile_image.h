// The pixels of one served tile, rows top first, in one of the layouts a
// browser shows: RGB, RGBA, grey, grey with alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/formats/pixel_layout.h"

struct TileImage {
  int32_t width = 0;
  int32_t height = 0;
  Layout layout = Layout::Rgb;
  std::vector<uint8_t> pixels;
};
