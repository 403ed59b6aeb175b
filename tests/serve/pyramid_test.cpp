// The Deep Zoom levels over a file's levels, for the sizes where truncating
// and rounding-up halvings part ways.
#include <gtest/gtest.h>

#include "tool/serve/pyramid.h"

namespace {

struct LevelCase {
  int32_t width, height;
  int32_t level;  // Deep Zoom's
  int32_t top;
  DeepZoomLevel size;
  int32_t fileLevel, halvings;
};

TEST(DeepZoomPyramid, LevelsMapOntoTheFilesLevels) {
  const LevelCase cases[] = {
      {1000, 700, 10, 10, {1000, 700, 8, 6}, 0, 0},
      {1000, 700, 9, 10, {500, 350, 4, 3}, 1, 0},
      {1000, 700, 7, 10, {125, 88, 1, 1}, 3, 0},  // the file's level 3 is 125 x 87
      {1000, 700, 4, 10, {16, 11, 1, 1}, 6, 0},   // the file's level 6 is 15 x 10
      {1000, 700, 3, 10, {8, 6, 1, 1}, 6, 1},
      {1000, 700, 0, 10, {1, 1, 1, 1}, 6, 4},
      {257, 257, 8, 9, {129, 129, 2, 2}, 1, 0},   // the file's level 1 has one tile, 128 x 128
      {129, 129, 2, 8, {3, 3, 1, 1}, 6, 0},       // the file's level 6 is 2 x 2
      {300, 1, 8, 9, {150, 1, 2, 1}, 0, 1},       // the file's level 1 has no rows
      {300, 1, 0, 9, {1, 1, 1, 1}, 0, 9},
      {1, 1, 0, 0, {1, 1, 1, 1}, 0, 0},
      {128, 128, 7, 7, {128, 128, 1, 1}, 0, 0},
  };
  for (const LevelCase& c : cases) {
    QdxHeader header = {};
    header.width = c.width;
    header.height = c.height;
    DeepZoomPyramid pyramid(header);
    std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " level " + std::to_string(c.level);
    EXPECT_EQ(pyramid.top(), c.top) << name;
    DeepZoomLevel size = pyramid.level(c.level);
    EXPECT_EQ(size.width, c.size.width) << name;
    EXPECT_EQ(size.height, c.size.height) << name;
    EXPECT_EQ(size.tilesAcross, c.size.tilesAcross) << name;
    EXPECT_EQ(size.tilesDown, c.size.tilesDown) << name;
    EXPECT_EQ(pyramid.fileLevel(c.level), c.fileLevel) << name;
    EXPECT_EQ(pyramid.halvings(c.level), c.halvings) << name;
    EXPECT_TRUE(pyramid.hasTile(c.level, size.tilesAcross - 1, size.tilesDown - 1)) << name;
    EXPECT_FALSE(pyramid.hasTile(c.level, size.tilesAcross, 0)) << name;
    EXPECT_FALSE(pyramid.hasTile(c.level, 0, size.tilesDown)) << name;
    EXPECT_FALSE(pyramid.hasTile(c.top + 1, 0, 0)) << name;
    EXPECT_FALSE(pyramid.hasTile(-1, 0, 0)) << name;
  }
}

}  // namespace
