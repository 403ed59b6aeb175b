// HostRegistry: the host's registry of plug-in entries.
#pragma once

#include "host/dictionary.h"

struct HostRegistry;

struct HostRegistryTable {
  CommonSlots<HostRegistry> common;
  // The dictionary is borrowed: the caller neither adds a reference nor releases it.
  Result(QDX_CALL* entryDictionary)(HostRegistry* self, void* context, const Guid* classId,
                                    const Guid* interfaceId, HostDictionary** out);
};

struct HostRegistry {
  const HostRegistryTable* table;
};
