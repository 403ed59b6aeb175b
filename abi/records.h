// The records with which an image crosses the boundary in either direction.
#pragma once

#include "abi/conventions.h"

struct HostStream;

// Layout of one pixel in a row; channels are interleaved bytes.
enum PixelType : int32_t {
  kPixelRgb = 0,        // red, green, blue
  kPixelRgba = 1,       // red, green, blue, alpha
  kPixelIndex = 2,      // palette index (grey level through the grey ramp)
  kPixelIndexAlpha = 3, // palette index, alpha
  kPixelCmyk = 4,       // cyan, magenta, yellow, black
};

// Bytes per pixel of a PixelType, or 0 for a code that has none.
int32_t pixelBytes(int32_t pixelType);

struct PaletteEntry {
  int16_t reserved;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

constexpr int32_t kPaletteCapacity = 256;

struct ImageDescription {
  int32_t height;
  int32_t width;
  int32_t firstResolution;   // whole pixels per inch
  int32_t secondResolution;  // whole pixels per inch; the one the writer stores
  int32_t rowBytes;
  int32_t pixelType;
  int16_t channelsPerPixel;
  int16_t bitsPerChannel;
  int16_t reservedWord;
  int32_t paletteCount;
  int32_t paletteCapacity;
  PaletteEntry palette[kPaletteCapacity];
};

// The argument of PixelReceptor::init; only the third word is used.
struct ReceptorInit {
  uintptr_t first;
  uintptr_t second;
  HostStream* stream;
};

static_assert(sizeof(PaletteEntry) == 8 && offsetof(PaletteEntry, red) == 2 && offsetof(PaletteEntry, blue) == 6);
static_assert(sizeof(ImageDescription) == 2088);
static_assert(offsetof(ImageDescription, secondResolution) == 12 && offsetof(ImageDescription, pixelType) == 20 &&
              offsetof(ImageDescription, channelsPerPixel) == 24 && offsetof(ImageDescription, reservedWord) == 28 &&
              offsetof(ImageDescription, paletteCount) == 32 && offsetof(ImageDescription, paletteCapacity) == 36 &&
              offsetof(ImageDescription, palette) == 40);
static_assert(!kPointerIs32Bit || (sizeof(ReceptorInit) == 12 && offsetof(ReceptorInit, stream) == 8));
