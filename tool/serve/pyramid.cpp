#include "tool/serve/pyramid.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "qdx/pixel_shuffle.h"
#include "tool/raster/raster.h"

namespace {

// ceil(size / 2^halvings): Deep Zoom's halving, which rounds up.
int32_t halveUp(int32_t size, int32_t halvings) {
  return static_cast<int32_t>((int64_t(size) + (int64_t(1) << halvings) - 1) >> halvings);
}

int32_t tilesFor(int32_t size) { return (size + kTileSide - 1) / kTileSide; }

// What one output region is made of: pixels of a file level, extended to
// `paddedWidth` x `paddedHeight` by repeating its last column and row, then
// averaged in blocks of factor x factor.
struct Region {
  int32_t sourceLevel;
  int64_t factor;
  int64_t paddedWidth, paddedHeight;
  int32_t x0, y0, width, height;  // in output pixels
};

// The padded source range [from, to) one tile of the file level serves,
// along one axis: its own pixels, and the padding when it holds the last one.
void tileSpan(int64_t from, int64_t to, int32_t tile, int32_t fileSize, int64_t* lo, int64_t* hi) {
  int64_t start = int64_t(tile) * kTileSide, end = start + kTileSide;
  *lo = std::max(from, start);
  *hi = fileSize - 1 < end ? to : std::min(to, end);
}

// The most tiles of the file that one region reads. The smallest levels of a
// very long, thin image need many; a header can claim far more than any
// image has, with every directory entry pointing at the same group.
constexpr int64_t kMaxSourceTiles = 4096;
// The most pixels a region has: a thumbnail of a whole level is one.
constexpr int64_t kMaxRegionPixels = int64_t(2048) * 2048;

// Interleaves `count` samples of each plane from `from` on into `out`.
void interleave(const uint8_t* planes, int32_t channels, size_t from, size_t count, uint8_t* out) {
  const uint8_t* each[kMaxChannels];
  for (int32_t p = 0; p < channels; ++p) each[p] = planes + size_t(p) * kPlaneBytes + from;
  joinPlanes(each, static_cast<int32_t>(count), channels, out);
}

// The span of one file tile that a region at factor 1 takes, rows [ylo, yhi)
// and columns [xlo, xhi) of the padded level, copied into the region's
// interleaved pixels: a row at a time, the padding repeating the last column.
void copySpan(const uint8_t* planes, int32_t channels, const Region& region, LevelSize file, int32_t tc, int32_t tr,
              int64_t xlo, int64_t xhi, int64_t ylo, int64_t yhi, uint8_t* pixels) {
  int64_t tileX = int64_t(tc) * kTileSide, tileY = int64_t(tr) * kTileSide;
  int64_t inside = std::max<int64_t>(xlo, std::min<int64_t>(xhi, file.width));
  for (int64_t sy = ylo; sy < yhi; ++sy) {
    size_t inRow = size_t(std::min<int64_t>(sy, file.height - 1) - tileY) * kTileSide;
    uint8_t* out = pixels + ((size_t(sy - region.y0) * region.width) + size_t(xlo - region.x0)) * channels;
    interleave(planes, channels, inRow + size_t(xlo - tileX), size_t(inside - xlo), out);
    out += size_t(inside - xlo) * channels;
    for (int64_t sx = inside; sx < xhi; ++sx, out += channels) {
      interleave(planes, channels, inRow + size_t(file.width - 1 - tileX), 1, out);
    }
  }
}

// Averages (or, at factor 1, copies) the region into `pixels`, interleaved
// in the file's channel order, reading each file tile it needs once.
bool sampleRegion(const QdxTileReader& reader, const Region& region, const StopCheck& abandoned,
                  std::vector<uint8_t>* pixels, std::string* error) {
  const int32_t channels = reader.planeCount();
  LevelSize file = levelSize(reader.header(), region.sourceLevel);
  int64_t f = region.factor;
  int64_t sx0 = int64_t(region.x0) * f, sx1 = std::min(int64_t(region.x0 + region.width) * f, region.paddedWidth);
  int64_t sy0 = int64_t(region.y0) * f, sy1 = std::min(int64_t(region.y0 + region.height) * f, region.paddedHeight);
  int32_t tc0 = static_cast<int32_t>(std::min<int64_t>(sx0, file.width - 1) / kTileSide);
  int32_t tc1 = static_cast<int32_t>(std::min<int64_t>(sx1 - 1, file.width - 1) / kTileSide);
  int32_t tr0 = static_cast<int32_t>(std::min<int64_t>(sy0, file.height - 1) / kTileSide);
  int32_t tr1 = static_cast<int32_t>(std::min<int64_t>(sy1 - 1, file.height - 1) / kTileSide);

  if (int64_t(tc1 - tc0 + 1) * (tr1 - tr0 + 1) > kMaxSourceTiles ||
      int64_t(region.width) * region.height > kMaxRegionPixels) {
    *error = "it would take " + std::to_string(int64_t(tc1 - tc0 + 1) * (tr1 - tr0 + 1)) + " tiles of level " +
             std::to_string(region.sourceLevel) + " for " + std::to_string(region.width) + " x " +
             std::to_string(region.height) + " pixels, more than one request reads";
    return false;
  }
  size_t outPixels = size_t(region.width) * size_t(region.height);
  pixels->assign(outPixels * channels, 0);
  std::vector<uint64_t> sums(f == 1 ? 0 : outPixels * channels, 0);
  std::vector<uint64_t> counts(f == 1 ? 0 : outPixels, 0);
  std::vector<uint8_t> planes(size_t(channels) * kPlaneBytes);
  // Entries that point at the group just decoded take its planes again: a
  // file whose entries share one costly group costs one decoding of it.
  int64_t decoded = -1;
  for (int32_t tr = tr0; tr <= tr1; ++tr) {
    for (int32_t tc = tc0; tc <= tc1; ++tc) {
      if ((tr != tr0 || tc != tc0) && abandoned && abandoned()) {
        *error = "the request was abandoned after " + std::to_string(int64_t(tr - tr0) * (tc1 - tc0 + 1) + tc - tc0) +
                 " tiles of the file";
        return false;
      }
      int64_t group = 0;
      if (!reader.groupOffset(region.sourceLevel, tc, tr, &group, error)) return false;
      if (group != decoded && !reader.readTile(region.sourceLevel, tc, tr, planes.data(), error)) return false;
      decoded = group;
      int64_t xlo, xhi, ylo, yhi;
      tileSpan(sx0, sx1, tc, file.width, &xlo, &xhi);
      tileSpan(sy0, sy1, tr, file.height, &ylo, &yhi);
      if (f == 1) {
        copySpan(planes.data(), channels, region, file, tc, tr, xlo, xhi, ylo, yhi, pixels->data());
        continue;
      }
      for (int64_t sy = ylo; sy < yhi; ++sy) {
        int64_t inRow = (std::min<int64_t>(sy, file.height - 1) - int64_t(tr) * kTileSide) * kTileSide;
        size_t outRow = size_t(sy / f - region.y0) * region.width;
        for (int64_t sx = xlo; sx < xhi; ++sx) {
          int64_t in = inRow + std::min<int64_t>(sx, file.width - 1) - int64_t(tc) * kTileSide;
          size_t out = outRow + size_t(sx / f - region.x0);
          for (int32_t p = 0; p < channels; ++p) {
            sums[out * channels + p] += planes[size_t(p) * kPlaneBytes + in];
          }
          ++counts[out];
        }
      }
    }
  }
  if (f != 1) {
    for (size_t i = 0; i < outPixels; ++i) {
      for (int32_t p = 0; p < channels; ++p) {
        (*pixels)[i * channels + p] = static_cast<uint8_t>((sums[i * channels + p] + counts[i] / 2) / counts[i]);
      }
    }
  }
  return true;
}

// From the file's channels to the served layout.
void toServedLayout(std::vector<uint8_t> fileOrder, const QdxTileReader& reader, TileImage* image) {
  image->layout = rasterLayout(reader);
  if (reader.header().colorMode != kColorCmyk) {
    image->pixels = std::move(fileOrder);
    return;
  }
  int32_t count = image->width * image->height;
  image->pixels.resize(size_t(count) * layoutBytes(image->layout));
  cmykToRgb(fileOrder.data(), reader.hasAlpha(), count, image->pixels.data());
}

}  // namespace

DeepZoomPyramid::DeepZoomPyramid(const QdxHeader& header) : header_(header) {
  int64_t longest = std::max(header.width, header.height);
  while ((int64_t(1) << top_) < longest) ++top_;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(header, level);
    if (size.width > 0 && size.height > 0) smallestFileLevel_ = level;
  }
}

DeepZoomLevel DeepZoomPyramid::level(int32_t level) const {
  int32_t halved = top_ - level;
  DeepZoomLevel size{halveUp(header_.width, halved), halveUp(header_.height, halved), 0, 0};
  size.tilesAcross = tilesFor(size.width);
  size.tilesDown = tilesFor(size.height);
  return size;
}

bool DeepZoomPyramid::hasTile(int32_t level, int32_t column, int32_t row) const {
  if (level < 0 || level > top_) return false;
  DeepZoomLevel size = this->level(level);
  return column >= 0 && row >= 0 && column < size.tilesAcross && row < size.tilesDown;
}

int32_t DeepZoomPyramid::fileLevel(int32_t level) const { return std::min(top_ - level, smallestFileLevel_); }

int32_t DeepZoomPyramid::halvings(int32_t level) const { return top_ - level - fileLevel(level); }

namespace {

bool render(const QdxTileReader& reader, const Region& region, const StopCheck& abandoned, TileImage* image,
            std::string* error) {
  std::vector<uint8_t> fileOrder;
  if (!sampleRegion(reader, region, abandoned, &fileOrder, error)) return false;
  image->width = region.width;
  image->height = region.height;
  toServedLayout(std::move(fileOrder), reader, image);
  return true;
}

}  // namespace

bool renderTile(const QdxTileReader& reader, const DeepZoomPyramid& pyramid, int32_t level, int32_t column,
                int32_t row, const StopCheck& abandoned, TileImage* image, std::string* error) {
  DeepZoomLevel size = pyramid.level(level);
  int32_t source = pyramid.fileLevel(level);
  int32_t x0 = column * kTileSide, y0 = row * kTileSide;
  Region region{source,
                int64_t(1) << pyramid.halvings(level),
                halveUp(reader.header().width, source),
                halveUp(reader.header().height, source),
                x0,
                y0,
                std::min(kTileSide, size.width - x0),
                std::min(kTileSide, size.height - y0)};
  return render(reader, region, abandoned, image, error);
}
