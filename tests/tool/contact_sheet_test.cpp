// The contact sheet's layout, bounded for any image, and the pixels it shows.
#include <gtest/gtest.h>

#include "qdx/header.h"
#include "tool/session/contact_sheet.h"

namespace {

std::vector<LevelSize> levelsOf(int32_t width, int32_t height) {
  QdxHeader header = {};
  header.width = width;
  header.height = height;
  std::vector<LevelSize> levels;
  for (int32_t level = 0; level < kLevelCount; ++level) levels.push_back(levelSize(header, level));
  return levels;
}

TEST(ContactSheetTest, NoSideOver8192AndOnlyLevelsTooLargeAreScaled) {
  struct Case {
    int32_t width, height;
    int32_t scaledLevels;  // how many of the largest levels are shown scaled down
  } cases[] = {{300, 200, 0}, {4000, 2000, 0}, {20000, 15000, 4}, {9000, 130, 3}, {130, 9000, 1},
               {1000000, 3, 2}, {100000, 100000, 7}};
  for (const Case& c : cases) {
    std::vector<LevelSize> levels = levelsOf(c.width, c.height);
    ContactSheet sheet;
    ASSERT_TRUE(sheet.layOut(levels)) << c.width << "x" << c.height;
    ImageInfo info = sheet.info();
    EXPECT_LE(info.width, kMaxSheetSide) << c.width << "x" << c.height;
    EXPECT_LE(info.height, kMaxSheetSide) << c.width << "x" << c.height;
    int32_t scaled = 0, right = 0, bottom = -1;
    for (int32_t level = 0; level < kLevelCount; ++level) {
      const ContactSheet::Place& place = sheet.place(level);
      if (levels[size_t(level)].width == 0 || levels[size_t(level)].height == 0) {
        EXPECT_EQ(0, place.width);
        continue;
      }
      if (place.factor > 1) ++scaled;
      // The whole level, shown at 1:factor, left to right without overlap, bottoms aligned.
      EXPECT_EQ((levels[size_t(level)].width + place.factor - 1) / place.factor, place.width);
      EXPECT_EQ((levels[size_t(level)].height + place.factor - 1) / place.factor, place.height);
      EXPECT_GT(place.left, right);
      right = place.left + place.width;
      if (bottom < 0) bottom = place.top + place.height;
      EXPECT_EQ(bottom, place.top + place.height);
    }
    EXPECT_LT(right, info.width);
    EXPECT_EQ(c.scaledLevels, scaled) << c.width << "x" << c.height;
  }
}

TEST(ContactSheetTest, UnscaledLevelsKeepTheLayoutOfOld) {
  ContactSheet sheet;
  ASSERT_TRUE(sheet.layOut(levelsOf(300, 200)));
  EXPECT_EQ(2 * 16 + (300 + 150 + 75 + 37 + 18 + 9 + 4) + 6 * 12, sheet.info().width);
  EXPECT_EQ(2 * 16 + 200, sheet.info().height);
}

TEST(ContactSheetTest, NoPixelsNoSheet) {
  ContactSheet sheet;
  EXPECT_FALSE(sheet.layOut(levelsOf(0, 5)));
}

// Level 0 of 8000 x 3 is shown at 1:2: each shown pixel is the mean of a
// 2 x 2 block, the last row of blocks one level row high; alpha is shown over
// the checkerboard after averaging.
TEST(ContactSheetTest, ScaledLevelsShowTheMeanOfEachBlock) {
  std::vector<LevelSize> levels = levelsOf(8000, 3);
  ContactSheet sheet;
  ASSERT_TRUE(sheet.layOut(levels));
  const ContactSheet::Place& place = sheet.place(0);
  ASSERT_EQ(2, place.factor);
  ASSERT_EQ(2, place.height);
  sheet.beginLevel(0, Layout::Rgba);
  std::vector<uint8_t> row(size_t(8000) * 4);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 8000; ++x) {
      uint8_t* p = &row[size_t(x) * 4];
      p[0] = static_cast<uint8_t>(x % 2 ? 200 : 0);  // red: 100 on average
      p[1] = static_cast<uint8_t>(y * 60);             // green: 30 in the first shown row, 120 in the second
      p[2] = 0;
      p[3] = static_cast<uint8_t>(x < 2 ? 0 : 255);    // the first block transparent
    }
    sheet.putRow(row.data());
  }
  sheet.endLevel();
  const uint8_t* first = sheet.row(place.top) + size_t(place.left) * 3;
  EXPECT_EQ(240, first[0]) << "a transparent block shows the checkerboard";
  EXPECT_EQ(240, first[2]);
  const uint8_t* opaque = first + 3;
  EXPECT_EQ(100, opaque[0]);
  EXPECT_EQ(30, opaque[1]);
  EXPECT_EQ(0, opaque[2]);
  const uint8_t* lastRow = sheet.row(place.top + 1) + size_t(place.left + 1) * 3;
  EXPECT_EQ(100, lastRow[0]);
  EXPECT_EQ(120, lastRow[1]);
}

}  // namespace

namespace {

// RGB rows, which skip the conversion to RGBA, average the same way.
TEST(ContactSheetTest, ScaledRgbLevelsShowTheMeanOfEachBlock) {
  ContactSheet sheet;
  ASSERT_TRUE(sheet.layOut(levelsOf(8001, 2)));
  const ContactSheet::Place& place = sheet.place(0);
  ASSERT_EQ(2, place.factor);
  ASSERT_EQ(4001, place.width);
  sheet.beginLevel(0, Layout::Rgb);
  std::vector<uint8_t> row(size_t(8001) * 3);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 8001; ++x) {
      row[size_t(x) * 3] = static_cast<uint8_t>(x % 2 ? 200 : 0);
      row[size_t(x) * 3 + 1] = static_cast<uint8_t>(y ? 90 : 10);
      row[size_t(x) * 3 + 2] = static_cast<uint8_t>(x == 8000 ? 77 : 0);
    }
    sheet.putRow(row.data());
  }
  sheet.endLevel();
  const uint8_t* shown = sheet.row(place.top) + size_t(place.left) * 3;
  EXPECT_EQ(100, shown[0]);
  EXPECT_EQ(50, shown[1]);
  const uint8_t* last = shown + size_t(4000) * 3;  // a block of one column, the level's last
  EXPECT_EQ(0, last[0]);
  EXPECT_EQ(77, last[2]);
}

}  // namespace
