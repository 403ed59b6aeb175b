// ComponentInstance: the host-allocated instance of the class. The host owns
// its six-word head; the plug-in owns the two variables behind it.
#pragma once

#include "abi/conventions.h"

struct HostServices;
struct HostAllocator;
struct ComponentInstance;

struct ComponentInstanceTable {
  CommonSlots<ComponentInstance> common;
};

struct ComponentInstance {
  const ComponentInstanceTable* table;
  void* hostWord1;
  HostServices* services;
  HostAllocator* allocator;
  void* hostWord4;
  void* hostWord5;
  int32_t exportWithAlpha;  // 1 with alpha, 0 without, -1 not decided
  int32_t optionsSet;       // 1 once the ExportAgent was handed options
};

constexpr int32_t kInstanceSize = static_cast<int32_t>(sizeof(ComponentInstance));

static_assert(offsetof(ComponentInstance, exportWithAlpha) == 6 * sizeof(void*));
static_assert(sizeof(ComponentInstance) == (kPointerIs32Bit ? 32 : 56));
static_assert(!kPointerIs32Bit || (offsetof(ComponentInstance, services) == 8 &&
                                   offsetof(ComponentInstance, allocator) == 12 &&
                                   offsetof(ComponentInstance, exportWithAlpha) == 24 &&
                                   offsetof(ComponentInstance, optionsSet) == 28));
