// Row conversion: each tile of the band holds one raw record per plane, so a
// row is put together from 128-sample pieces of those planes: joined where the
// band holds the chosen layout, with byte arithmetic where it doesn't.
#include "import/row_conversion.h"

#include <algorithm>

#include "import/qdx_reader.h"
#include "qdx/geometry.h"
#include "qdx/pixel_shuffle.h"
#include "qdx/tile_record.h"

namespace {

uint8_t subtractBlack(uint8_t ink, uint8_t black) {
  int32_t value = 255 - ink - black;
  return static_cast<uint8_t>(value < 0 ? 0 : value);
}

// One tile's piece of the row: the plane rows of its records, `count` samples each.
struct Piece {
  const uint8_t* planes[kMaxReadPlanes];
  int32_t count;
};

// A row's pieces lie a plane (16 KB) apart, too many and too far apart for the
// processor to see them coming: each is asked for this many tiles ahead, so
// that their loads overlap rather than wait one after another.
constexpr int32_t kTilesAhead = 8;

const uint8_t* pieceOf(const uint8_t* band, int32_t tile, int32_t p, int32_t r, int32_t planeCount) {
  return band + (int64_t(tile) * planeCount + p) * kRawRecordBytes + 1 + r * kTileSide;
}

// Asks for the pieces of tile t + kTilesAhead, or past the row's last tile,
// for those at the start of the next row.
void fetchAhead(const uint8_t* band, int32_t t, int32_t r, int32_t tilesAcross, int32_t planeCount) {
  int32_t tile = t + kTilesAhead;
  if (tile >= tilesAcross) {
    tile -= tilesAcross;
    ++r;
  }
  if (tile >= tilesAcross || r >= kTileSide) return;
  for (int32_t p = 0; p < planeCount; ++p) {
    const uint8_t* piece = pieceOf(band, tile, p, r, planeCount);
    // A piece starts behind its record's kind byte: it spans three lines.
    __builtin_prefetch(piece);
    __builtin_prefetch(piece + 64);
    __builtin_prefetch(piece + kTileSide - 1);
  }
}

// Calls `convert` with each tile's piece of row `row` and where its pixels go,
// `outBytes` a pixel.
template <class Convert>
void forEachPiece(int32_t row, int32_t level, int32_t width, const uint8_t* band, uint8_t* out, int32_t outBytes,
                  const QdxHeader& header, int32_t planeCount, Convert convert) {
  int32_t tilesAcross = tileCounts(header, level).tilesAcross;
  int32_t r = row % kTileSide;
  for (int32_t t = 0; t < tilesAcross && t * kTileSide < width; ++t) {
    fetchAhead(band, t, r, tilesAcross, planeCount);
    Piece piece;
    piece.count = std::min(width - t * kTileSide, kTileSide);
    for (int32_t p = 0; p < planeCount; ++p) piece.planes[p] = pieceOf(band, t, p, r, planeCount);
    convert(piece, out + int64_t(t) * kTileSide * outBytes);
  }
}

// The planes as they are, or the first `planes` of them.
void joined(const Piece& piece, int32_t planes, uint8_t* out) { joinPlanes(piece.planes, piece.count, planes, out); }

// CMYK to RGB. With alpha, black darkens the pixel as it does without:
// leaving it out would turn black ink white.
void inkToLight(const Piece& piece, bool alpha, uint8_t* out) {
  uint8_t light[3][kTileSide];
  const uint8_t* black = piece.planes[3];
  for (int32_t c = 0; c < 3; ++c) {
    const uint8_t* ink = piece.planes[c];
    for (int32_t i = 0; i < piece.count; ++i) light[c][i] = subtractBlack(ink[i], black[i]);
  }
  const uint8_t* planes[4] = {light[0], light[1], light[2], alpha ? piece.planes[4] : nullptr};
  joinPlanes(planes, piece.count, alpha ? 4 : 3, out);
}

void greyToRgb(const Piece& piece, bool alpha, uint8_t* out) {
  const uint8_t* grey = piece.planes[0];
  const uint8_t* planes[4] = {grey, grey, grey, alpha ? piece.planes[1] : nullptr};
  joinPlanes(planes, piece.count, alpha ? 4 : 3, out);
}

}  // namespace

Result convertRgbRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                     uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  int32_t bytes = pixelBytes(description.pixelType);
  switch (description.pixelType) {
    case kPixelRgb:
    case kPixelRgba:
      forEachPiece(row, level, description.width, band, rowBuffer, bytes, header, planeCount,
                   [bytes](const Piece& piece, uint8_t* out) { joined(piece, bytes, out); });
      return kOk;
    default:
      return kErrBadFormat;
  }
}

Result convertCmykRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  int32_t bytes = pixelBytes(description.pixelType);
  switch (description.pixelType) {
    case kPixelCmyk:
      forEachPiece(row, level, description.width, band, rowBuffer, bytes, header, planeCount,
                   [](const Piece& piece, uint8_t* out) { joined(piece, 4, out); });
      return kOk;
    case kPixelRgb:
    case kPixelRgba: {
      bool alpha = description.pixelType == kPixelRgba;
      forEachPiece(row, level, description.width, band, rowBuffer, bytes, header, planeCount,
                   [alpha](const Piece& piece, uint8_t* out) { inkToLight(piece, alpha, out); });
      return kOk;
    }
    default:
      return kErrBadFormat;
  }
}

Result convertGreyRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  int32_t bytes = pixelBytes(description.pixelType);
  switch (description.pixelType) {
    case kPixelIndex:
    case kPixelIndexAlpha:
      forEachPiece(row, level, description.width, band, rowBuffer, bytes, header, planeCount,
                   [bytes](const Piece& piece, uint8_t* out) { joined(piece, bytes, out); });
      return kOk;
    case kPixelRgb:
    case kPixelRgba: {
      bool alpha = description.pixelType == kPixelRgba;
      forEachPiece(row, level, description.width, band, rowBuffer, bytes, header, planeCount,
                   [alpha](const Piece& piece, uint8_t* out) { greyToRgb(piece, alpha, out); });
      return kOk;
    }
    default:
      return kErrBadFormat;
  }
}
