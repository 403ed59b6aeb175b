// Reduced levels: the truncating mean of 2 x 2 blocks, odd last columns and rows left out.
#include <gtest/gtest.h>

#include "export_fixture.h"

namespace {

using Averaging = ExportFixture;

// Sample (x, y) of channel c in the only tile of a level.
uint8_t levelSample(const std::vector<uint8_t>& file, int32_t width, int32_t height, int32_t level, int32_t c,
                    int32_t x, int32_t y) {
  size_t plane = size_t(groupOffset(file, width, height, level, 0, 0)) + 16385 * size_t(c) + 1;
  return file.at(plane + 128 * y + x);
}

TEST_F(Averaging, MeanOfFourTruncates) {
  auto image = std::make_shared<refhost::Image>();
  image->width = 2;
  image->height = 2;
  image->pixels = {
      255, 1, 3,  255, 0, 3,  // row 0: (0, 0), (1, 0)
      255, 0, 3,  254, 0, 3,  // row 1: (0, 1), (1, 1)
  };
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  EXPECT_EQ(levelSample(file, 2, 2, 1, 0, 0, 0), 254);
  EXPECT_EQ(levelSample(file, 2, 2, 1, 1, 0, 0), 0);
  EXPECT_EQ(levelSample(file, 2, 2, 1, 2, 0, 0), 3);
}

TEST_F(Averaging, OddLastColumnAndRowHaveNoShare) {
  auto image = std::make_shared<refhost::Image>();
  image->width = 5;
  image->height = 3;
  image->pixels.assign(5 * 3 * 3, 8);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      if (x == 4 || y == 2) image->pixels[size_t(y * 5 + x) * 3] = 255;
    }
  }
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // Level 1 is 2 x 1, from columns 0 to 3 and rows 0 and 1 only.
  EXPECT_EQ(levelSample(file, 5, 3, 1, 0, 0, 0), 8);
  EXPECT_EQ(levelSample(file, 5, 3, 1, 0, 1, 0), 8);
  // Outside level 1: padding.
  EXPECT_EQ(levelSample(file, 5, 3, 1, 0, 2, 0), 0);
  EXPECT_EQ(levelSample(file, 5, 3, 1, 0, 0, 1), 0);
}

}  // namespace
