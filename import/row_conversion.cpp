// Row conversion: copies where the band holds the chosen layout, byte
// arithmetic where it doesn't.
#include "import/row_conversion.h"

#include "qdx/geometry.h"
#include "qdx/pixel_shuffle.h"

namespace {

const uint8_t* sourceRow(int32_t row, int32_t level, const uint8_t* band, const QdxHeader& header,
                         int32_t planeCount) {
  int64_t rowStride = int64_t(tileCounts(header, level).tilesAcross) * kTileSide * planeCount;
  return band + (row % kTileSide) * rowStride;
}

uint8_t subtractBlack(uint8_t ink, uint8_t black) {
  int32_t value = 255 - ink - black;
  return static_cast<uint8_t>(value < 0 ? 0 : value);
}

// CMYK to RGB. With alpha, black darkens the pixel as it does without:
// leaving it out would turn black ink white.
void cmykToRgb(const uint8_t* source, uint8_t* out, int32_t width, int32_t planeCount, bool alpha) {
  int32_t outBytes = alpha ? 4 : 3;
  for (int32_t i = 0; i < width; ++i, source += planeCount, out += outBytes) {
    out[0] = subtractBlack(source[0], source[3]);
    out[1] = subtractBlack(source[1], source[3]);
    out[2] = subtractBlack(source[2], source[3]);
    if (alpha) out[3] = source[4];
  }
}

void greyToRgb(const uint8_t* source, uint8_t* out, int32_t width, int32_t planeCount, bool alpha) {
  int32_t outBytes = alpha ? 4 : 3;
  for (int32_t i = 0; i < width; ++i, source += planeCount, out += outBytes) {
    out[0] = out[1] = out[2] = source[0];
    if (alpha) out[3] = source[1];
  }
}

}  // namespace

Result convertRgbRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                     uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  const uint8_t* source = sourceRow(row, level, band, header, planeCount);
  switch (description.pixelType) {
    case kPixelRgb:
    case kPixelRgba:
      copyBytes(rowBuffer, source, description.rowBytes);
      return kOk;
    default:
      return kErrBadFormat;
  }
}

Result convertCmykRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  const uint8_t* source = sourceRow(row, level, band, header, planeCount);
  switch (description.pixelType) {
    case kPixelCmyk:
      copyBytes(rowBuffer, source, description.rowBytes);
      return kOk;
    case kPixelRgb:
    case kPixelRgba:
      cmykToRgb(source, rowBuffer, description.width, planeCount, description.pixelType == kPixelRgba);
      return kOk;
    default:
      return kErrBadFormat;
  }
}

Result convertGreyRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount) {
  const uint8_t* source = sourceRow(row, level, band, header, planeCount);
  switch (description.pixelType) {
    case kPixelIndex:
    case kPixelIndexAlpha:
      copyBytes(rowBuffer, source, description.rowBytes);
      return kOk;
    case kPixelRgb:
    case kPixelRgba:
      greyToRgb(source, rowBuffer, description.width, planeCount, description.pixelType == kPixelRgba);
      return kOk;
    default:
      return kErrBadFormat;
  }
}
