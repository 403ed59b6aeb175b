/*
 * Lays the levels out in one row on a plain background, in the order they are given.
 * makeContactSheet measures the sheet first, then fills it and has `place` blend each level in at
 * its position. Both loops must skip the same empty levels, or the positions would not match the
 * measured width.
 */
#include "tool/contact_sheet.h"

#include <algorithm>

namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kGap = 12;
constexpr uint8_t kBackground = 40;
constexpr int32_t kCheckSide = 8;

uint8_t checker(int32_t x, int32_t y) { return ((x / kCheckSide + y / kCheckSide) % 2) ? 200 : 240; }

void place(const Raster& level, int32_t left, int32_t top, Raster* sheet) {
  std::vector<uint8_t> rgba(size_t(level.width) * 4);
  for (int32_t y = 0; y < level.height; ++y) {
    convertRow(level.row(y), level.layout, rgba.data(), Layout::Rgba, level.width);
    uint8_t* out = sheet->row(top + y) + size_t(left) * 3;
    for (int32_t x = 0; x < level.width; ++x) {
      const uint8_t* p = &rgba[size_t(x) * 4];
      uint8_t under = checker(x, y);
      // Adding 127 rounds to nearest: black at alpha 128 over 240 gives 30607 / 255 = 120.
      for (int i = 0; i < 3; ++i) out[size_t(x) * 3 + i] = static_cast<uint8_t>((p[i] * p[3] + under * (255 - p[3]) + 127) / 255);
    }
  }
}

}  // namespace

bool makeContactSheet(const std::vector<Raster>& levels, Raster* sheet) {
  int64_t width = kMargin, tallest = 0;
  for (const Raster& level : levels) {
    if (level.width == 0 || level.height == 0) continue;
    width += level.width + kGap;
    tallest = std::max<int64_t>(tallest, level.height);
  }
  // Swaps the last gap for the right margin: widths 100 and 50 give 16 + 100 + 12 + 50 + 16 = 194.
  width += kMargin - kGap;
  int64_t height = tallest + 2 * kMargin;
  if (tallest == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  if (!allocateRaster(sheet, static_cast<int32_t>(width), static_cast<int32_t>(height), Layout::Rgb)) return false;
  std::fill(sheet->pixels.begin(), sheet->pixels.end(), kBackground);
  int32_t left = kMargin;
  for (const Raster& level : levels) {
    if (level.width == 0 || level.height == 0) continue;
    // Shorter levels start lower, so that the bottom edges meet.
    place(level, left, kMargin + static_cast<int32_t>(tallest) - level.height, sheet);
    left += level.width + kGap;
  }
  sheet->resolution = levels.empty() ? 0 : levels.front().resolution;
  return true;
}
