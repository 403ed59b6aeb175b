// PixelReceptor: the interface an image is pushed into, by the host's image
// source on export and by the import into the host's own receptor.
#pragma once

#include "abi/records.h"

struct PixelReceptor;

// One (height, width) pair of PixelReceptor::negotiate's sizes.
struct ImageSize {
  int32_t height;
  int32_t width;
};

struct PixelReceptorTable {
  CommonSlots<PixelReceptor> common;
  Result(QDX_CALL* init)(PixelReceptor* self, const ReceptorInit* init);
  Result(QDX_CALL* reservedOperation)(PixelReceptor* self, int32_t value);
  Result(QDX_CALL* negotiate)(PixelReceptor* self, int32_t pixelTypeCount, int32_t* pixelTypes, int32_t sizeCount,
                              ImageSize* sizes, int32_t reservedValue, int32_t modeCount, const int32_t* modes);
  Result(QDX_CALL* begin)(PixelReceptor* self, const ImageDescription* description);
  Result(QDX_CALL* putRow)(PixelReceptor* self, int32_t row, const uint8_t* data, int32_t byteCount);
  Result(QDX_CALL* end)(PixelReceptor* self);
};

struct PixelReceptor {
  const PixelReceptorTable* table;
};
