// The ImportAgent object: its head and the data it reads.
#pragma once

#include "abi/import_agent.h"
#include "frame/interface_object.h"
#include "host/stream.h"

// A host data object, known only by its common slots.
struct HostDataObject;

struct HostDataObjectTable {
  CommonSlots<HostDataObject> common;
};

struct HostDataObject {
  const HostDataObjectTable* table;
};

struct ImportAgentObject {
  InterfaceObject head;
  HostDataObject* importSource;  // with a reference of the agent's own
};

inline ImportAgentObject* fromImportAgent(ImportAgent* self) { return reinterpret_cast<ImportAgentObject*>(self); }

// The import of the agent's source into the host's receptor.
Result QDX_CALL importTo(ImportAgent* self, PixelReceptor* receptor, const Guid* receptorId);
// The agent's source as a stream opened for reading, with one reference for the caller.
Result openSourceStream(ImportAgentObject* agent, HostStream** out);
