/*
 * Sizes a pixel at one byte per channel: index with alpha takes 2, code 5 gives 0.
 */
#include "abi/records.h"

int32_t pixelBytes(int32_t pixelType) {
  switch (pixelType) {
    case kPixelRgb: return 3;
    case kPixelRgba: return 4;
    case kPixelIndex: return 1;
    case kPixelIndexAlpha: return 2;
    case kPixelCmyk: return 4;
    default: return 0;
  }
}
