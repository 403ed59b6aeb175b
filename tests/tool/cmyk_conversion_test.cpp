// The tool's one CMYK conversion: the plug-in's rule to RGB, and its inverse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tool/formats/pixel_layout.h"

namespace {

// Checks convertRow between CMYK and RGB, by known values one way and by a round trip the other.
// Each colour is 255 less its ink less black, not below 0: inks 100, 50, 0 with black 100 give 55,
// 105, 155, and ink 200 with black 100 gives 0.
TEST(CmykConversionTest, ToRgbIsThePlugInsClippedRule) {
  struct Case {
    uint8_t cmyk[4];
    uint8_t rgb[3];
  } cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255}},
      {{255, 0, 0, 0}, {0, 255, 255}},
      {{0, 0, 0, 255}, {0, 0, 0}},
      {{100, 50, 0, 100}, {55, 105, 155}},
      {{200, 0, 0, 100}, {0, 155, 155}},  // clipped, not wrapped nor scaled
  };
  for (const Case& c : cases) {
    uint8_t rgb[3] = {};
    convertRow(c.cmyk, Layout::Cmyk, rgb, Layout::Rgb, 1);
    EXPECT_EQ(0, std::memcmp(c.rgb, rgb, 3)) << int(c.cmyk[0]) << "," << int(c.cmyk[3]) << " gave " << int(rgb[0])
                                             << "," << int(rgb[1]) << "," << int(rgb[2]);
  }
}

TEST(CmykConversionTest, RgbToCmykAndBackIsExact) {
  std::vector<uint8_t> rgb, cmyk(4 * 4096), back(3 * 4096);
  // The casts keep the low 8 bits, so the three channels run through their values at different
  // rates and give many mixtures.
  for (int i = 0; i < 4096; ++i) rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i >> 4), uint8_t(i * 131 >> 3)});
  convertRow(rgb.data(), Layout::Rgb, cmyk.data(), Layout::Cmyk, 4096);
  convertRow(cmyk.data(), Layout::Cmyk, back.data(), Layout::Rgb, 4096);
  EXPECT_TRUE(rgb == back);
  const uint8_t orange[3] = {255, 128, 0};
  uint8_t ink[4] = {};
  convertRow(orange, Layout::Rgb, ink, Layout::Cmyk, 1);
  // The largest channel is 255, so black is 0 and each ink is 255 less its colour: 0, 127, 255.
  EXPECT_EQ((std::vector<uint8_t>{0, 127, 255, 0}), std::vector<uint8_t>(ink, ink + 4));
}

}  // namespace
