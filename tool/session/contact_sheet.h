// The contact sheet: every level of a file side by side, largest first,
// aligned on their bottom edges, for a person to look at. No side of it is
// over kMaxSheetSide: levels too large for that are shown scaled down by a
// whole factor (each shown pixel the average of a block of the level's), so
// its memory does not grow with the image. Levels come one at a time, their
// rows as they arrive.
#pragma once

#include <vector>

#include "qdx/geometry.h"
#include "tool/formats/image_info.h"

constexpr int32_t kMaxSheetSide = 8192;

class ContactSheet {
 public:
  struct Place {
    int32_t left = 0, top = 0;     // on the sheet
    int32_t width = 0, height = 0;  // as shown; 0 for a level of no pixels, which takes no room
    int32_t factor = 1;             // level pixels per shown pixel, across and down
  };

  // Lays out levels of these sizes; false when none has pixels.
  bool layOut(const std::vector<LevelSize>& levels);
  // An RGB image; levels with alpha are shown over a checkerboard.
  ImageInfo info() const {
    ImageInfo info;
    info.width = width_;
    info.height = height_;
    return info;
  }
  const Place& place(int32_t level) const { return places_[size_t(level)]; }

  // The rows of one level, top first, in its own layout and at its laid-out size.
  void beginLevel(int32_t level, Layout layout);
  void putRow(const uint8_t* row);
  void endLevel();

  const uint8_t* row(int32_t y) const { return pixels_.data() + size_t(y) * size_t(width_) * 3; }

 private:
  void flushShownRow();

  int32_t width_ = 0, height_ = 0;
  std::vector<Place> places_;
  std::vector<LevelSize> levels_;
  std::vector<uint8_t> pixels_;
  // The level being placed.
  Place current_;
  int32_t levelWidth_ = 0;
  Layout layout_ = Layout::Rgb;
  int32_t shownRow_ = 0, rowsInCell_ = 0;
  std::vector<uint8_t> rgba_;     // one level row
  std::vector<uint64_t> sums_;    // per shown pixel: red, green, blue weighted by alpha, and alpha
};
