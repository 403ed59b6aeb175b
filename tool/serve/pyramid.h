// The Deep Zoom pyramid over a QDX file's levels. Deep Zoom's top level is the
// file's level 0 and the six below it are the file's reduced levels; smaller
// ones are the file's smallest level scaled down.
//
// Deep Zoom halves rounding up where the file truncates, so a Deep Zoom level
// can be one column or row wider than the file's level of the same scale (and
// can even need one more tile). The served level has Deep Zoom's size: the
// extra column or row repeats the file's last one. Pixel x of either covers
// the same pixels of the full size, so nothing shifts, and every level fills
// the image as the descriptor's Width and Height say, so no seam opens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tool/qdxfile/tile_reader.h"
#include "tool/serve/tile_image.h"

struct DeepZoomLevel {
  int32_t width;
  int32_t height;
  int32_t tilesAcross;
  int32_t tilesDown;
};

class DeepZoomPyramid {
 public:
  explicit DeepZoomPyramid(const QdxHeader& header);

  // The top level's number: the Deep Zoom levels run from 0 (1 x 1) to top().
  int32_t top() const { return top_; }
  DeepZoomLevel level(int32_t level) const;
  bool hasTile(int32_t level, int32_t column, int32_t row) const;
  // The file's level that the Deep Zoom level is read from, and how many times
  // it is halved on the way (0 for the seven levels the file holds).
  int32_t fileLevel(int32_t level) const;
  int32_t halvings(int32_t level) const;

 private:
  QdxHeader header_;
  int32_t top_ = 0;
  int32_t smallestFileLevel_ = 0;  // the smallest of the file's levels with pixels
};

// Asked between the file's tiles of one render: true gives up.
using StopCheck = std::function<bool()>;

// Renders a tile that hasTile() confirms; false with the reason when the file
// cannot give it or `abandoned` says to stop.
bool renderTile(const QdxTileReader& reader, const DeepZoomPyramid& pyramid, int32_t level, int32_t column,
                int32_t row, const StopCheck& abandoned, TileImage* image, std::string* error);
