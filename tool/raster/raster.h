// A rectangle of a QDX file's image at a size of the caller's, read from the
// smallest of the file's levels that holds it at least that large (only the
// tiles under it), scaled by area, mirrored and turned, in colour, grey or
// black and white: for IIIF requests, thumbnails and imports of a region.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tool/formats/pixel_layout.h"
#include "tool/qdxfile/tile_reader.h"

// The most pixels one raster holds, and the most tiles one reads.
constexpr int64_t kMaxRasterPixels = int64_t(4096) * 4096;
constexpr int64_t kMaxRasterTiles = 4096;

enum class RasterTone { Color, Grey, Bitonal };

struct RasterRequest {
  // The rectangle in pixels of level 0, inside the image.
  int32_t x = 0, y = 0, width = 0, height = 0;
  // The size it is scaled to, before it is turned.
  int32_t outWidth = 0, outHeight = 0;
  bool mirror = false;  // flipped left to right before it is turned
  int32_t quarterTurns = 0;  // clockwise, 0 to 3
  RasterTone tone = RasterTone::Color;
  int64_t maxPixels = kMaxRasterPixels;
  // Asked before each tile is read; true gives up, as when the client has gone.
  std::function<bool()> abandoned;
};

struct RasterImage {
  int32_t width = 0, height = 0;
  // RGB, or grey for grey files and the grey tones; with alpha where the file has it.
  Layout layout = Layout::Rgb;
  std::vector<uint8_t> pixels;  // interleaved, rows top first
};

enum class RasterResult {
  Done,
  Refused,     // the request is outside the image or over the bounds
  Unreadable,  // a tile under the rectangle cannot be read
  Abandoned,   // given up when asked to
};

// The layout a file's rasters come in: RGB, or grey for grey files, with
// alpha where the file has it; CMYK becomes RGB.
Layout rasterLayout(const QdxTileReader& reader);

// `count` CMYK pixels, with alpha after K when `alpha`, in RGB (or RGBA):
// through the tool's one conversion, the alpha carried across.
void cmykToRgb(const uint8_t* cmyk, bool alpha, int32_t count, uint8_t* rgb);

// The level a request is read from: the smallest whose part under the
// rectangle is at least the output size, level 0 when none is.
int32_t rasterLevel(const QdxHeader& header, const RasterRequest& request);

// The tiles of that level under the rectangle: what reading it costs.
int64_t rasterTiles(const QdxHeader& header, const RasterRequest& request);

// The largest size of the rectangle that fits a box of `box` x `box` pixels
// without scaling it up.
void fitInBox(int32_t width, int32_t height, int32_t box, int32_t* outWidth, int32_t* outHeight);

RasterResult readRaster(const QdxTileReader& reader, const RasterRequest& request, RasterImage* raster,
                        std::string* error);
