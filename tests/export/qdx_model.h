// An in-memory model of the file the writer must produce for an image: every
// level kept whole, every group laid out in directory order. It shares no code
// with the plug-in, so that the two can be compared byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "refhost/refhost.h"

namespace model {

// One channel of one level, width × height samples, rows top first.
struct Level {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::vector<uint8_t>> channels;
};

// channels: 3 or 4; with 4 channels and an RGB image the alpha is 255 (widened).
std::vector<Level> levels(const refhost::Image& image, int32_t channels);

// The whole file; colorMode 0 RGB or 1 CMYK.
std::vector<uint8_t> file(const refhost::Image& image, int32_t channels, int32_t colorMode);

int32_t readInt32(const std::vector<uint8_t>& bytes, size_t at);

// A test image with varied samples: every channel of every pixel differs from its neighbours.
std::shared_ptr<refhost::Image> patterned(int32_t width, int32_t height, int32_t pixelType, int32_t seed = 0);

}  // namespace model
