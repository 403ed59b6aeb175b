// ImportAgent: reads a QDX file into the host's PixelReceptor.
#pragma once

#include "abi/pixel_receptor.h"

// The host's side of the boundary, reached only through pointers here.
struct HostDictionary;

// Declared ahead because the table's slots take a pointer to the object while the object holds a
// pointer to the table.
struct ImportAgent;

// Position is the contract here, and the reserved names carry their slot index: after the three
// common slots receptorTypeCount is 3, reserved10 is 10 and importTo is 14.
struct ImportAgentTable {
  CommonSlots<ImportAgent> common;
  Result(QDX_CALL* receptorTypeCount)(ImportAgent* self, int32_t* count);
  Result(QDX_CALL* receptorType)(ImportAgent* self, int32_t index, Guid* id);
  Result(QDX_CALL* setSource)(ImportAgent* self, void* dataObject);
  Result(QDX_CALL* setOptions)(ImportAgent* self, HostDictionary* options);
  Result(QDX_CALL* getOptions)(ImportAgent* self, HostDictionary** out);
  Result(QDX_CALL* newDefaultOptions)(ImportAgent* self, HostDictionary** out);
  Result(QDX_CALL* showOptions)(ImportAgent* self, void* ownerWindow, HostDictionary** place);
  Result(QDX_CALL* reserved10)(ImportAgent* self, uintptr_t first, uintptr_t second);
  Result(QDX_CALL* reserved11)(ImportAgent* self, int32_t* out);
  Result(QDX_CALL* reserved12)(ImportAgent* self, uintptr_t value, char* text, int32_t* out);
  Result(QDX_CALL* reserved13)(ImportAgent* self, uintptr_t value);
  Result(QDX_CALL* importTo)(ImportAgent* self, PixelReceptor* receptor, const Guid* receptorId);
};

// The table pointer has to stay the first member, since the host and the addReference and release
// templates reach the slots through it.
struct ImportAgent {
  const ImportAgentTable* table;
};
