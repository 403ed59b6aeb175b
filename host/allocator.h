// HostAllocator: where every interface object's memory comes from.
#pragma once

#include "abi/conventions.h"

struct HostAllocator;

struct HostAllocatorTable {
  CommonSlots<HostAllocator> common;
  void*(QDX_CALL* alloc)(HostAllocator* self, int32_t bytes);
  void(QDX_CALL* free)(HostAllocator* self, void* address);
};

struct HostAllocator {
  const HostAllocatorTable* table;
};
