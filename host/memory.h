// HostMemory: movable blocks of image data. A handle is not an address; an
// address is valid only between lock and unlock.
#pragma once

#include "abi/conventions.h"

struct HostMemory;
using MemoryHandle = void*;

struct HostMemoryTable {
  CommonSlots<HostMemory> common;
  MemoryHandle(QDX_CALL* alloc)(HostMemory* self, int32_t bytes);
  MemoryHandle(QDX_CALL* allocAlt)(HostMemory* self, int32_t bytes);
  void(QDX_CALL* free)(HostMemory* self, MemoryHandle handle);
  int32_t(QDX_CALL* getSize)(HostMemory* self, MemoryHandle handle);
  void*(QDX_CALL* lock)(HostMemory* self, MemoryHandle handle);
  void(QDX_CALL* unlock)(HostMemory* self, MemoryHandle handle);
};

struct HostMemory {
  const HostMemoryTable* table;
};
