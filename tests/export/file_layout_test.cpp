// Whole files against the model, and the worked examples' bytes as literals.
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

using FileLayout = ExportFixture;

// from + count must lie within bytes, since iterators past the end are undefined.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return {bytes.begin() + from, bytes.begin() + from + count};
}

TEST_F(FileLayout, WorkedExampleOf1000By700) {
  auto image = model::patterned(1000, 700, kPixelRgb);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // 68 tiles: 48 + 12 + 4 for levels 0 to 2 and one for each of levels 3 to 6. The header and
  // directory take 512 + 4 x 68 = 784 bytes, and 68 groups of 49155 follow.
  ASSERT_EQ(file.size(), 3343324u);
  const std::vector<uint8_t> fields = {
      0x64, 0x00, 0x00, 0x00,  // version 100
      0xE8, 0x03, 0x00, 0x00,  // width 1000
      0xBC, 0x02, 0x00, 0x00,  // height 700
      0x00, 0x00, 0x00, 0x00,  // per inch
      0x40, 0x19, 0x01, 0x00,  // 72000
      0x03, 0x00, 0x00, 0x00,  // channelCount
  };
  EXPECT_EQ(slice(file, 18, 24), fields);
  // Directory at 512..783: level 0 from 784 in steps of one group.
  for (int32_t i = 0; i < 48; ++i) EXPECT_EQ(model::readInt32(file, 512 + 4 * i), 784 + 49155 * i) << i;
  // Level 1 is 500 x 350, hence 4 x 3 tiles, and starts where the 48 groups of level 0 end: 784 +
  // 48 x 49155 = 2360224.
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(model::readInt32(file, 512 + 4 * (48 + i)), 2360224 + 49155 * i) << i;
  // The last group, entry 67, ends exactly at the end of the file.
  EXPECT_EQ(model::readInt32(file, 512 + 4 * 67) + 49155, 3343324);
  EXPECT_EQ(file, model::file(*image, 3, 0));
}

struct SmallCase {
  int32_t width;
  int32_t height;
  int32_t pixelType;
  size_t fileBytes;  // 512 + 4 tiles + tiles groups
};

class SmallImages : public ExportFixture, public ::testing::WithParamInterface<SmallCase> {};

TEST_P(SmallImages, MatchTheModel) {
  const SmallCase& c = GetParam();
  auto image = model::patterned(c.width, c.height, c.pixelType, 5);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  EXPECT_EQ(file.size(), c.fileBytes);
  int32_t channels = c.pixelType == kPixelRgb ? 3 : 4;
  EXPECT_EQ(file, model::file(*image, channels, c.pixelType == kPixelCmyk ? 1 : 0));
}

// Tiles add up over the levels. For 130 x 257, level 0 has 2 x 3 and levels 1 to 6 have one each,
// so 12 entries put the first group at 512 + 48 = 560. A group is 16385 bytes a channel, 49155 for
// three and 65540 for four.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallImages,
                         ::testing::Values(SmallCase{1, 1, kPixelRgb, 49671},            // 1 tile
                                           SmallCase{200, 1, kPixelRgb, 520 + 2 * 49155},  // levels 1-6 empty
                                           SmallCase{128, 128, kPixelRgb, 540 + 7 * 49155},
                                           SmallCase{129, 129, kPixelRgb, 552 + 10 * 49155},
                                           SmallCase{5, 3, kPixelRgba, 520 + 2 * 65540},
                                           SmallCase{130, 257, kPixelCmyk, 560 + 12 * 65540}));

TEST_F(FileLayout, OneRowImageRewritesTheDirectoryWithItsTwoTiles) {
  auto image = model::patterned(200, 1, kPixelRgb);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // Two entries end the directory at 520, where the first group starts. Its samples begin at 521,
  // after one byte at the head of the plane.
  EXPECT_EQ(model::readInt32(file, 512), 520);
  EXPECT_EQ(model::readInt32(file, 516), 520 + 49155);
  // The row sits in plane row 0; the rows below it are padding.
  EXPECT_EQ(file[521 + 5], image->pixels[3 * 5]);
  EXPECT_EQ(file[521 + 128 + 5], 0);
}

TEST_F(FileLayout, PaddingOf129By129StaysZero) {
  auto image = model::patterned(129, 129, kPixelRgb, 9);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // Level 0 tile (1, 0), channel 1: column 0 is image column 128, the rest padding.
  size_t plane = size_t(groupOffset(file, 129, 129, 0, 1, 0)) + 16385 + 1;
  // A tile has 128 rows, so image row 128 is not here but in the tile below.
  for (int32_t r = 0; r < 128; ++r) {
    ASSERT_EQ(file[plane + 128 * r], image->pixels[(size_t(r) * 129 + 128) * 3 + 1]) << r;
    for (int32_t j = 1; j < 128; ++j) ASSERT_EQ(file[plane + 128 * r + j], 0) << r << "," << j;
  }
  // Level 1 is 64 x 64: only the top-left quadrant holds samples.
  size_t level1 = size_t(groupOffset(file, 129, 129, 1, 0, 0)) + 1;
  for (int32_t r = 0; r < 128; ++r) {
    for (int32_t j = 0; j < 128; ++j) {
      if (r >= 64 || j >= 64) {
        ASSERT_EQ(file[level1 + 128 * r + j], 0) << r << "," << j;
      }
    }
  }
}

struct ChannelBytesCase {
  const char* name;
  int32_t pixelType;
  int32_t bitsPerPixel;  // 0: no options handed over
  std::vector<uint8_t> from38;  // channelCount, colorMode
  std::vector<uint8_t> from58;  // channelMask ... the last per-channel byte
};

class ChannelBytes : public ExportFixture, public ::testing::WithParamInterface<ChannelBytesCase> {};

TEST_P(ChannelBytes, AreWrittenForEachColourModel) {
  const ChannelBytesCase& c = GetParam();
  // With 0 the agent stays as constructed, and the source's own pixel type decides the channels.
  if (c.bitsPerPixel) setBitsPerPixel(c.bitsPerPixel);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(model::patterned(2, 2, c.pixelType), &file), kOk);
  EXPECT_EQ(slice(file, 38, 8), c.from38);
  EXPECT_EQ(slice(file, 58, c.from58.size()), c.from58);
  // The expected bytes differ in length, 39 for RGB and 47 for CMYK, so this loop starts at 97 or
  // 105 and holds the rest of the 512-byte header to zero.
  for (size_t i = 58 + c.from58.size(); i < 512; ++i) ASSERT_EQ(file[i], 0) << i;
}

// Each channel has a flag from 70 on, and the eight-byte colours follow the flags, so they start
// at 70 plus the channel count: 73 for three channels, 74 for four. RgbWidened expects the same
// bytes as Rgba, because 32-bit options add a fourth channel to an RGB source.
INSTANTIATE_TEST_SUITE_P(
    Models, ChannelBytes,
    ::testing::Values(
        ChannelBytesCase{"Rgb", kPixelRgb, 0, {3, 0, 0, 0, 0, 0, 0, 0},
                         {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // mask, reserved4, reserved5
                          0xFF, 0xFF, 0xFF,                        // flags from 70
                          0xFF, 0, 0, 0, 0, 0, 0, 0,               // red from 73
                          0, 0, 0xFF, 0, 0, 0, 0, 0,               // green
                          0, 0, 0, 0, 0xFF, 0, 0, 0}},             // blue
        ChannelBytesCase{"Rgba", kPixelRgba, 0, {4, 0, 0, 0, 0, 0, 0, 0},
                         {0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0xFF, 0xFF, 0xFF, 0x00,          // alpha's flag is 0
                          0xFF, 0, 0, 0, 0, 0, 0, 0,       // red from 74
                          0, 0, 0xFF, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0xFF, 0, 0, 0}},     // alpha's colour is all 0
        ChannelBytesCase{"RgbWidened", kPixelRgb, 32, {4, 0, 0, 0, 0, 0, 0, 0},
                         {0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0xFF, 0xFF, 0xFF, 0x00,
                          0xFF, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0xFF, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0xFF, 0, 0, 0}},
        ChannelBytesCase{"Cmyk", kPixelCmyk, 0, {4, 0, 0, 0, 1, 0, 0, 0},
                         {0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0xFF, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0xFF, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0xFF}}),  // black: last non-zero byte at 104
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLayout, WidenedRowsAreOpaque) {
  setBitsPerPixel(32);
  // 130 columns spill two into a second tile, so the check covers a tile where opaque pixels and
  // padding share rows.
  auto image = model::patterned(130, 3, kPixelRgb, 1);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // The offset below counts three planes ahead of alpha, so with three channels it would point
  // into the next group.
  ASSERT_EQ(model::readInt32(file, 38), 4);
  // Alpha plane of tile (1, 0): 255 over the image's two columns and three rows, 0 elsewhere.
  size_t alpha = size_t(groupOffset(file, 130, 3, 0, 1, 0)) + 3 * 16385 + 1;
  for (int32_t r = 0; r < 128; ++r) {
    for (int32_t j = 0; j < 128; ++j) ASSERT_EQ(file[alpha + 128 * r + j], r < 3 && j < 2 ? 255 : 0) << r << "," << j;
  }
  // Covers the colour planes and the reduced levels too, where the mean of four alphas of 255
  // stays 255.
  EXPECT_EQ(file, model::file(*image, 4, 0));
}

}  // namespace
