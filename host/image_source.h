// HostImageSource: the host's image, pushed into a receptor on export.
#pragma once

#include "abi/pixel_receptor.h"

struct HostImageSource;

struct HostImageSourceTable {
  CommonSlots<HostImageSource> common;
  Result(QDX_CALL* receptorTypeCount)(HostImageSource* self, int32_t* count);
  Result(QDX_CALL* receptorType)(HostImageSource* self, int32_t index, Guid* id);
  // Negotiates, begins, puts rows 0 to height - 1 and ends; returns the first failure.
  Result(QDX_CALL* pushTo)(HostImageSource* self, PixelReceptor* receptor, const Guid* receptorId);
};

struct HostImageSource {
  const HostImageSourceTable* table;
};
