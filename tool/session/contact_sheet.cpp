/*
 * Averages levels down into one RGB image. layOut() fixes the factor and place of every level
 * first; then, level by level, beginLevel() clears the running sums, putRow() adds a row to them,
 * and flushShownRow() writes the averages out once a block has all its rows. Level rows are not
 * kept, so they must come in order, and endLevel() is needed to write a last block that is short
 * of rows.
 */
#include "tool/session/contact_sheet.h"

#include <algorithm>

#include "tool/formats/pixel_layout.h"

namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kGap = 12;
constexpr uint8_t kBackground = 40;
constexpr int32_t kCheckSide = 8;

// x and y count shown pixels from the level's own corner, so the squares keep their size whatever
// the factor.
uint8_t checker(int32_t x, int32_t y) { return ((x / kCheckSide + y / kCheckSide) % 2) ? 200 : 240; }

int64_t ceilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The place of a level shown with no side over `cap`: the least whole factor that fits.
ContactSheet::Place shownAt(const LevelSize& level, int64_t cap) {
  ContactSheet::Place place;
  if (level.width <= 0 || level.height <= 0) return place;
  // A 10000 x 6000 level under a cap of 4096 gets factor 3 and is shown 3334 x 2000.
  int64_t factor = std::max<int64_t>({1, ceilDivide(level.width, cap), ceilDivide(level.height, cap)});
  place.factor = static_cast<int32_t>(factor);
  place.width = static_cast<int32_t>(ceilDivide(level.width, factor));
  place.height = static_cast<int32_t>(ceilDivide(level.height, factor));
  return place;
}

struct Extent {
  int64_t width, height;
};

Extent sheetExtent(const std::vector<LevelSize>& levels, int64_t cap) {
  // One gap is taken off at the start because each level adds one after it: widths 100 and 50 give
  // 20 + 112 + 62 = 194.
  int64_t width = 2 * kMargin - kGap, tallest = 0;
  for (const LevelSize& level : levels) {
    ContactSheet::Place place = shownAt(level, cap);
    if (place.width == 0) continue;
    width += place.width + kGap;
    tallest = std::max<int64_t>(tallest, place.height);
  }
  return {width, tallest + 2 * kMargin};
}

}  // namespace

bool ContactSheet::layOut(const std::vector<LevelSize>& levels) {
  // The largest cap on a shown level's side at which the sheet fits: shown
  // sizes only grow with the cap, so a binary search finds it.
  int64_t low = 1, high = kMaxSheetSide - 2 * kMargin;
  while (low < high) {
    // Rounded up so that low = middle always moves: between 4 and 5 it tries 5, where 4 would
    // repeat for ever.
    int64_t middle = (low + high + 1) / 2;
    Extent extent = sheetExtent(levels, middle);
    if (extent.width <= kMaxSheetSide && extent.height <= kMaxSheetSide) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  Extent extent = sheetExtent(levels, low);
  if (extent.height <= 2 * kMargin) return false;
  width_ = static_cast<int32_t>(extent.width);
  height_ = static_cast<int32_t>(extent.height);
  int32_t tallest = height_ - 2 * kMargin, left = kMargin;
  places_.clear();
  levels_ = levels;
  for (const LevelSize& level : levels) {
    Place place = shownAt(level, low);
    if (place.width > 0) {
      place.left = left;
      place.top = kMargin + tallest - place.height;
      left += place.width + kGap;
    }
    // Levels without pixels get an entry too, so that places_ keeps the level's index.
    places_.push_back(place);
  }
  pixels_.assign(size_t(width_) * size_t(height_) * 3, kBackground);
  return true;
}

void ContactSheet::beginLevel(int32_t level, Layout layout) {
  current_ = places_[size_t(level)];
  levelWidth_ = current_.width == 0 ? 0 : levels_[size_t(level)].width;
  layout_ = layout;
  shownRow_ = 0;
  rowsInCell_ = 0;
  rgba_.assign(size_t(levelWidth_) * 4, 0);
  sums_.assign(size_t(current_.width) * 4, 0);
}

void ContactSheet::putRow(const uint8_t* row) {
  if (current_.width == 0 || shownRow_ >= current_.height) return;
  // RGB, the common case, is opaque as it is; every other layout goes through RGBA.
  const uint8_t* pixels = row;
  int32_t step = 3;
  if (layout_ != Layout::Rgb) {
    convertRow(row, layout_, rgba_.data(), Layout::Rgba, levelWidth_);
    pixels = rgba_.data();
    step = 4;
  }
  int32_t factor = current_.factor;
  for (int32_t cell = 0; cell < current_.width; ++cell) {
    uint64_t* sum = &sums_[size_t(cell) * 4];
    // The last cell of a row may cover fewer than factor pixels.
    int32_t from = cell * factor, to = std::min(levelWidth_, from + factor);
    uint64_t red = 0, green = 0, blue = 0, alpha = 0;
    for (const uint8_t* p = pixels + size_t(from) * step; from < to; ++from, p += step) {
      // Colours are weighted by alpha so that a transparent pixel's hidden colour adds nothing.
      uint32_t a = step == 4 ? p[3] : 255;
      red += uint32_t(p[0]) * a;
      green += uint32_t(p[1]) * a;
      blue += uint32_t(p[2]) * a;
      alpha += a;
    }
    sum[0] += red, sum[1] += green, sum[2] += blue, sum[3] += alpha;
  }
  if (++rowsInCell_ == factor) flushShownRow();
}

void ContactSheet::endLevel() {
  if (current_.width != 0 && rowsInCell_ > 0) flushShownRow();  // the last block of a level not a multiple high
  // Width 0 makes putRow() ignore rows until the next beginLevel().
  current_ = Place();
}

// One shown row: each block's average, over the checkerboard by its alpha.
void ContactSheet::flushShownRow() {
  uint8_t* out = pixels_.data() + (size_t(current_.top + shownRow_) * size_t(width_) + size_t(current_.left)) * 3;
  int32_t factor = current_.factor;
  for (int32_t x = 0; x < current_.width; ++x) {
    int64_t columns = std::min<int64_t>(factor, int64_t(levelWidth_) - int64_t(x) * factor);
    uint64_t weight = uint64_t(columns) * uint64_t(rowsInCell_) * 255;  // 255 times the pixels averaged
    uint64_t* sum = &sums_[size_t(x) * 4];
    uint64_t under = checker(x, shownRow_) * (weight - sum[3]);
    // Adding half the weight rounds to nearest. Two opaque pixels of red 255 and two transparent
    // ones over 240 give (130050 + 122400 + 510) / 1020 = 248.
    for (int i = 0; i < 3; ++i) out[size_t(x) * 3 + i] = static_cast<uint8_t>((sum[i] + under + weight / 2) / weight);
    // Leaves the sums at zero for the next block of rows.
    std::fill(sum, sum + 4, 0);
  }
  ++shownRow_;
  rowsInCell_ = 0;
}
