#include "tool/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qdx/pixel_shuffle.h"
#include "tool/raster/area_filter.h"
#include "tool/raster/orientation.h"

namespace {

// The part of the rectangle level `level` holds, along one axis, in that
// level's pixels: a pixel of level L covers 2^L pixels of level 0, and a
// level drops the last pixels that do not fill a whole one.
struct Span {
  double from, to;
};

Span levelSpan(int32_t start, int32_t length, int32_t levelLength, int32_t level) {
  double scale = std::ldexp(1.0, -level);
  return {start * scale, std::min((int64_t(start) + length) * scale, double(levelLength))};
}

// `count` samples of each of `channels` planes, the planes kPlaneBytes apart,
// interleaved into `out`.
void interleavePlanes(const uint8_t* planes, int32_t channels, int32_t count, uint8_t* out) {
  const uint8_t* each[kMaxChannels];
  for (int32_t p = 0; p < channels; ++p) each[p] = planes + size_t(p) * kPlaneBytes;
  joinPlanes(each, count, channels, out);
}

// Rows of columns [c0, c1) of a level in the working layout, a band of tiles
// decoded at a time: rows are asked top to bottom.
class LevelRows {
 public:
  LevelRows(const QdxTileReader& reader, const std::function<bool()>& abandoned, int32_t level, int32_t c0, int32_t c1)
      : reader_(reader), abandoned_(abandoned), level_(level), c0_(c0), c1_(c1), layout_(rasterLayout(reader)) {
    tc0_ = c0 / kTileSide;
    int32_t tiles = (c1 - 1) / kTileSide - tc0_ + 1;
    // Not cleared: a tile read in full writes all its planes, and one that
    // fails ends the request.
    planes_.reset(new uint8_t[size_t(tiles) * reader.planeCount() * kPlaneBytes]);
    fileRow_.resize(size_t(c1 - c0) * reader.planeCount());
    workRow_.resize(size_t(c1 - c0) * layoutBytes(layout_));
  }

  // Whether the last failure was being told to give up.
  bool gaveUp() const { return gaveUp_; }

  const uint8_t* row(int32_t y, std::string* error) {
    if (y / kTileSide != band_ && !readBand(y / kTileSide, error)) return nullptr;
    int32_t channels = reader_.planeCount();
    size_t tileBytes = size_t(channels) * kPlaneBytes;
    size_t inRow = size_t(y % kTileSide) * kTileSide;
    // A tile's part of the row at a time.
    for (int32_t x = c0_; x < c1_;) {
      int32_t tc = x / kTileSide, end = std::min(c1_, (tc + 1) * kTileSide);
      const uint8_t* tile = planes_.get() + size_t(tc - tc0_) * tileBytes + inRow + x % kTileSide;
      interleavePlanes(tile, channels, end - x, fileRow_.data() + size_t(x - c0_) * channels);
      x = end;
    }
    if (reader_.header().colorMode != kColorCmyk) return fileRow_.data();
    cmykToRgb(fileRow_.data(), reader_.hasAlpha(), c1_ - c0_, workRow_.data());
    return workRow_.data();
  }

 private:
  bool readBand(int32_t band, std::string* error) {
    size_t tileBytes = size_t(reader_.planeCount()) * kPlaneBytes;
    for (int32_t tc = tc0_; tc <= (c1_ - 1) / kTileSide; ++tc) {
      if (abandoned_ && abandoned_()) {
        gaveUp_ = true;
        *error = "abandoned";
        return false;
      }
      if (!reader_.readTile(level_, tc, band, planes_.get() + size_t(tc - tc0_) * tileBytes, error)) return false;
    }
    band_ = band;
    return true;
  }

  const QdxTileReader& reader_;
  const std::function<bool()>& abandoned_;
  int32_t level_, c0_, c1_, tc0_ = 0;
  Layout layout_;
  int32_t band_ = -1;
  bool gaveUp_ = false;
  std::unique_ptr<uint8_t[]> planes_;
  std::vector<uint8_t> fileRow_, workRow_;
};

// Scales rows by area in two passes: each source row across into floats,
// then the rows under each output row down. With alpha, colour is weighted
// by it, so that what is transparent lends no colour to its neighbours.
// The working layouts have 1 to 4 channels, alpha in those of 2 and 4.
class AreaScaler {
 public:
  AreaScaler(LevelRows* rows, int32_t c0, int32_t channels, AreaTaps across, AreaTaps down)
      : rows_(rows), c0_(c0), channels_(channels), across_(std::move(across)), down_(std::move(down)) {
    for (auto& row : cache_) row.values.resize(across_.first.size() * channels);
    sums_.resize(across_.first.size() * channels);
    padTaps();
  }

  bool row(int32_t r, uint8_t* out, std::string* error) {
    // The first tap's products are the sums so far: adding them to zeros
    // would give the same, as no product is below zero.
    float* sums = sums_.data();
    size_t count = sums_.size();
    if (down_.start[r] == down_.start[r + 1]) std::fill(sums_.begin(), sums_.end(), 0.0f);
    for (int32_t t = down_.start[r]; t < down_.start[r + 1]; ++t) {
      const float* across = acrossRow(down_.first[r] + (t - down_.start[r]), error);
      if (!across) return false;
      float w = down_.weights[t];
      if (t == down_.start[r]) {
        for (size_t i = 0; i < count; ++i) sums[i] = w * across[i];
      } else {
        for (size_t i = 0; i < count; ++i) sums[i] += w * across[i];
      }
    }
    switch (channels_) {
      case 1: toBytes<1>(out); break;
      case 2: toBytes<2>(out); break;
      case 3: toBytes<3>(out); break;
      default: toBytes<4>(out); break;
    }
    return true;
  }

 private:
  struct CachedRow {
    int32_t y = -1;
    std::vector<float> values;
  };

  static uint8_t toByte(float v) {
    float rounded = v + 0.5f;
    rounded = rounded > 0.0f ? rounded : 0.0f;
    rounded = rounded < 255.0f ? rounded : 255.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(rounded));
  }

  template <int kChannels>
  void toBytes(uint8_t* out) const {
    size_t pixels = across_.first.size();
    const float* sums = sums_.data();
    // With no alpha every sum is a byte of its own: one loop over them all,
    // which the compiler turns into vector steps.
    if (kChannels % 2 == 1) {
      size_t count = pixels * kChannels, i = 0;
#if defined(__SSE2__)
      // The same rounding, clamping and truncation, sixteen at a time.
      const __m128 half = _mm_set1_ps(0.5f), low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f);
      auto word = [&](size_t at) {
        __m128 v = _mm_add_ps(_mm_loadu_ps(sums + at), half);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, low), high));
      };
      for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_packs_epi32(word(i), word(i + 4)), b = _mm_packs_epi32(word(i + 8), word(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
      }
#endif
      for (; i < count; ++i) out[i] = toByte(sums[i]);
      return;
    }
    for (size_t i = 0; i < pixels; ++i) {
      const float* s = sums + i * kChannels;
      uint8_t* o = out + i * kChannels;
      float a = s[kChannels - 1];
      for (int c = 0; c + 1 < kChannels; ++c) o[c] = a > 0 ? toByte(s[c] / a) : 0;
      o[kChannels - 1] = toByte(a);
    }
  }

  // One output pixel from `taps` taps at p, weights w, in the taps' order.
  template <int kChannels>
  static void sumTaps(const uint8_t* p, const float* w, int32_t taps, float* out) {
    // As down the rows, the first tap's products start the sums.
    float v[kChannels] = {};
    for (int32_t t = 0; t < taps; ++t, p += kChannels) {
      if (kChannels % 2 == 1) {
        for (int c = 0; c < kChannels; ++c) v[c] = t == 0 ? w[t] * p[c] : v[c] + w[t] * p[c];
        continue;
      }
      float wa = w[t] * p[kChannels - 1];
      for (int c = 0; c + 1 < kChannels; ++c) v[c] = t == 0 ? wa * p[c] : v[c] + wa * p[c];
      v[kChannels - 1] = t == 0 ? wa : v[kChannels - 1] + wa;
    }
    for (int c = 0; c < kChannels; ++c) out[c] = v[c];
  }

  // Most rows have the same small number of taps per pixel: with that number
  // fixed, the loop over them unrolls. Pixels with fewer taps get weights of 0
  // behind theirs, which add nothing, so the sums are those of their own taps.
  void padTaps() {
    int32_t widest = 0;
    size_t pixels = across_.first.size();
    for (size_t i = 0; i < pixels; ++i) widest = std::max(widest, across_.start[i + 1] - across_.start[i]);
    if (widest > kMaxFixedTaps) return;
    fixedTaps_ = widest;
    // A padded tap may not reach past the row: the pixels where it would
    // are left to the loop over their own taps.
    while (fixedPixels_ < pixels && across_.first[fixedPixels_] + widest <= across_.sourceCount) ++fixedPixels_;
    padded_.assign(fixedPixels_ * widest, 0.0f);
    for (size_t i = 0; i < fixedPixels_; ++i) {
      for (int32_t t = across_.start[i]; t < across_.start[i + 1]; ++t) {
        padded_[i * widest + (t - across_.start[i])] = across_.weights[t];
      }
    }
    spreadTaps();
  }

  // Where each output pixel's taps start one source pixel after the last
  // one's, as when the scale is near 1, and there is no alpha, the sums are
  // loops over whole rows of samples, each sample with its own pixel's
  // weight: the same products, added in the same order.
  void spreadTaps() {
    if (channels_ % 2 == 0 || fixedPixels_ == 0) return;
    for (size_t i = 1; i < fixedPixels_; ++i) {
      if (across_.first[i] != across_.first[0] + int32_t(i)) return;
    }
    size_t values = fixedPixels_ * channels_;
    spread_.resize(values * fixedTaps_);
    for (int32_t t = 0; t < fixedTaps_; ++t) {
      for (size_t v = 0; v < values; ++v) spread_[t * values + v] = padded_[(v / channels_) * fixedTaps_ + t];
    }
    samples_.resize(values + size_t(fixedTaps_ - 1) * channels_);
  }

  static void toFloats(const uint8_t* bytes, size_t count, float* out) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
      __m128i low = _mm_unpacklo_epi8(b, zero), high = _mm_unpackhi_epi8(b, zero);
      _mm_storeu_ps(out + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
      _mm_storeu_ps(out + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
      _mm_storeu_ps(out + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
      _mm_storeu_ps(out + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
#endif
    for (; k < count; ++k) out[k] = bytes[k];
  }

  template <int kChannels>
  void scaleSpread(const uint8_t* source, float* values) {
    size_t count = fixedPixels_ * kChannels;
    const uint8_t* from = source + size_t(across_.first[0] - c0_) * kChannels;
    float* samples = samples_.data();
    toFloats(from, samples_.size(), samples);
    const float* w = spread_.data();
    for (size_t k = 0; k < count; ++k) values[k] = w[k] * samples[k];
    for (int32_t t = 1; t < fixedTaps_; ++t) {
      const float* wt = w + t * count;
      const float* st = samples + t * kChannels;
      for (size_t k = 0; k < count; ++k) values[k] += wt[k] * st[k];
    }
  }

  template <int kChannels, int kTaps>
  void scaleFixed(const uint8_t* source, float* values) const {
    const int32_t* first = across_.first.data();
    const float* weights = padded_.data();
    for (size_t i = 0; i < fixedPixels_; ++i) {
      sumTaps<kChannels>(source + size_t(first[i] - c0_) * kChannels, weights + i * kTaps, kTaps,
                         values + i * kChannels);
    }
  }

  template <int kChannels>
  void scaleAcross(const uint8_t* source, float* values) {
    if (!spread_.empty()) {
      scaleSpread<kChannels>(source, values);
    } else {
      scaleFixedTaps<kChannels>(source, values);
    }
    const int32_t* first = across_.first.data();
    const int32_t* start = across_.start.data();
    for (size_t i = fixedPixels_; i < across_.first.size(); ++i) {
      sumTaps<kChannels>(source + size_t(first[i] - c0_) * kChannels, across_.weights.data() + start[i],
                         start[i + 1] - start[i], values + i * kChannels);
    }
  }

  template <int kChannels>
  void scaleFixedTaps(const uint8_t* source, float* values) const {
    switch (fixedTaps_) {
      case 1: scaleFixed<kChannels, 1>(source, values); break;
      case 2: scaleFixed<kChannels, 2>(source, values); break;
      case 3: scaleFixed<kChannels, 3>(source, values); break;
      case 4: scaleFixed<kChannels, 4>(source, values); break;
      default: break;
    }
  }

  // Source row y scaled across; the last two are kept, as neighbouring
  // output rows share a source row.
  const float* acrossRow(int32_t y, std::string* error) {
    for (const auto& row : cache_) {
      if (row.y == y) return row.values.data();
    }
    CachedRow& row = cache_[next_];
    next_ ^= 1;
    row.y = -1;
    const uint8_t* source = rows_->row(y, error);
    if (!source) return nullptr;
    switch (channels_) {
      case 1: scaleAcross<1>(source, row.values.data()); break;
      case 2: scaleAcross<2>(source, row.values.data()); break;
      case 3: scaleAcross<3>(source, row.values.data()); break;
      default: scaleAcross<4>(source, row.values.data()); break;
    }
    row.y = y;
    return row.values.data();
  }

  LevelRows* rows_;
  int32_t c0_, channels_;
  AreaTaps across_, down_;
  CachedRow cache_[2];
  int next_ = 0;
  std::vector<float> sums_;
  static constexpr int32_t kMaxFixedTaps = 4;
  int32_t fixedTaps_ = 0;  // taps of each of the first fixedPixels_ output pixels, padded
  size_t fixedPixels_ = 0;
  std::vector<float> padded_;
  std::vector<float> spread_;   // per tap, the weight of each sample of the first fixedPixels_ pixels
  std::vector<float> samples_;  // the source samples those taps reach, as floats
};

bool whole(double v) { return v == std::floor(v); }

// Grey as the weighted sum of red, green and blue that video uses; black and
// white by that grey's half-way mark.
void applyTone(RasterTone tone, RasterImage* raster) {
  if (tone == RasterTone::Color) return;
  bool alpha = raster->layout == Layout::Rgba || raster->layout == Layout::GreyAlpha;
  if (raster->layout == Layout::Rgb || raster->layout == Layout::Rgba) {
    Layout grey = alpha ? Layout::GreyAlpha : Layout::Grey;
    int32_t from = layoutBytes(raster->layout), to = layoutBytes(grey);
    size_t count = size_t(raster->width) * raster->height;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = &raster->pixels[i * from];
      raster->pixels[i * to] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
      if (alpha) raster->pixels[i * to + 1] = p[3];
    }
    raster->pixels.resize(count * to);
    raster->layout = grey;
  }
  if (tone == RasterTone::Bitonal) {
    int32_t step = layoutBytes(raster->layout);
    for (size_t i = 0; i < raster->pixels.size(); i += step) raster->pixels[i] = raster->pixels[i] >= 128 ? 255 : 0;
  }
}

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

bool checkRequest(const QdxHeader& h, const RasterRequest& q, std::string* error) {
  if (q.width < 1 || q.height < 1 || q.x < 0 || q.y < 0 || int64_t(q.x) + q.width > h.width ||
      int64_t(q.y) + q.height > h.height) {
    *error = "the rectangle " + sizeText(q.width, q.height) + " at " + std::to_string(q.x) + ", " +
             std::to_string(q.y) + " is not inside the image of " + sizeText(h.width, h.height);
    return false;
  }
  if (q.outWidth < 1 || q.outHeight < 1 || int64_t(q.outWidth) * q.outHeight > q.maxPixels) {
    *error = "a size of " + sizeText(q.outWidth, q.outHeight) + " is not between 1 pixel and " +
             std::to_string(q.maxPixels) + " pixels";
    return false;
  }
  if (q.quarterTurns < 0 || q.quarterTurns > 3) {
    *error = "a turn of " + std::to_string(q.quarterTurns) + " quarters is not 0 to 3";
    return false;
  }
  return true;
}

// What a request reads: its level, the span of that level under the
// rectangle, and the level's columns and rows it touches.
struct Source {
  int32_t level;
  Span across, down;
  int32_t c0, c1, r0, r1;

  int64_t tiles() const {
    return int64_t((c1 - 1) / kTileSide - c0 / kTileSide + 1) * ((r1 - 1) / kTileSide - r0 / kTileSide + 1);
  }
};

Source sourceOf(const QdxHeader& h, const RasterRequest& request) {
  Source s;
  s.level = rasterLevel(h, request);
  LevelSize size = levelSize(h, s.level);
  s.across = levelSpan(request.x, request.width, size.width, s.level);
  s.down = levelSpan(request.y, request.height, size.height, s.level);
  s.c0 = static_cast<int32_t>(s.across.from), s.c1 = static_cast<int32_t>(std::ceil(s.across.to));
  s.r0 = static_cast<int32_t>(s.down.from), s.r1 = static_cast<int32_t>(std::ceil(s.down.to));
  return s;
}


}  // namespace

Layout rasterLayout(const QdxTileReader& reader) {
  if (reader.header().colorMode == kColorGrey) return reader.hasAlpha() ? Layout::GreyAlpha : Layout::Grey;
  return reader.hasAlpha() ? Layout::Rgba : Layout::Rgb;
}

void cmykToRgb(const uint8_t* cmyk, bool alpha, int32_t count, uint8_t* rgb) {
  if (!alpha) return convertRow(cmyk, Layout::Cmyk, rgb, Layout::Rgb, count);
  for (int32_t i = 0; i < count; ++i) {
    convertRow(&cmyk[size_t(i) * 5], Layout::Cmyk, &rgb[size_t(i) * 4], Layout::Rgb, 1);
    rgb[size_t(i) * 4 + 3] = cmyk[size_t(i) * 5 + 4];
  }
}

int32_t rasterLevel(const QdxHeader& header, const RasterRequest& request) {
  for (int32_t level = kLevelCount - 1; level > 0; --level) {
    LevelSize size = levelSize(header, level);
    Span across = levelSpan(request.x, request.width, size.width, level);
    Span down = levelSpan(request.y, request.height, size.height, level);
    if (across.to - across.from >= request.outWidth && down.to - down.from >= request.outHeight) return level;
  }
  return 0;
}

void fitInBox(int32_t width, int32_t height, int32_t box, int32_t* outWidth, int32_t* outHeight) {
  *outWidth = width;
  *outHeight = height;
  if (width <= box && height <= box) return;
  if (width >= height) {
    *outWidth = box;
    *outHeight = static_cast<int32_t>(std::max<int64_t>(1, (int64_t(height) * box + width / 2) / width));
  } else {
    *outHeight = box;
    *outWidth = static_cast<int32_t>(std::max<int64_t>(1, (int64_t(width) * box + height / 2) / height));
  }
}

int64_t rasterTiles(const QdxHeader& header, const RasterRequest& request) {
  return sourceOf(header, request).tiles();
}

RasterResult readRaster(const QdxTileReader& reader, const RasterRequest& request, RasterImage* raster,
                        std::string* error) {
  const QdxHeader& h = reader.header();
  if (!checkRequest(h, request, error)) return RasterResult::Refused;
  const Source source = sourceOf(h, request);
  const Span& across = source.across;
  const Span& down = source.down;
  const int32_t level = source.level, c0 = source.c0, c1 = source.c1, r0 = source.r0, r1 = source.r1;
  if (source.tiles() > kMaxRasterTiles) {
    *error = "it would read " + std::to_string(source.tiles()) + " tiles of level " + std::to_string(level) +
             ", more than " + std::to_string(kMaxRasterTiles);
    return RasterResult::Refused;
  }

  raster->layout = rasterLayout(reader);
  raster->width = request.outWidth;
  raster->height = request.outHeight;
  int32_t channels = layoutBytes(raster->layout);
  size_t rowBytes = size_t(raster->width) * channels;
  raster->pixels.resize(rowBytes * raster->height);
  LevelRows rows(reader, request.abandoned, level, c0, c1);
  // A rectangle of whole pixels at its own size is copied: no arithmetic
  // touches the colour of a pixel, however transparent it is.
  bool copy = whole(across.from) && whole(across.to) && whole(down.from) && whole(down.to) &&
              c1 - c0 == request.outWidth && r1 - r0 == request.outHeight;
  if (copy) {
    for (int32_t r = 0; r < raster->height; ++r) {
      const uint8_t* row = rows.row(r0 + r, error);
      if (!row) return rows.gaveUp() ? RasterResult::Abandoned : RasterResult::Unreadable;
      std::memcpy(raster->pixels.data() + r * rowBytes, row, rowBytes);
    }
  } else {
    AreaScaler scaler(&rows, c0, channels, areaTaps(across.from, across.to, request.outWidth),
                      areaTaps(down.from, down.to, request.outHeight));
    for (int32_t r = 0; r < raster->height; ++r) {
      if (!scaler.row(r, raster->pixels.data() + r * rowBytes, error)) {
        return rows.gaveUp() ? RasterResult::Abandoned : RasterResult::Unreadable;
      }
    }
  }
  applyTone(request.tone, raster);
  orient(request.mirror, request.quarterTurns, raster);
  return RasterResult::Done;
}
