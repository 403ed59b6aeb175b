// ImportAgent: the table the host reads QDX files through. Import has no
// options of its own; it answers with empty dictionaries.
#include "abi/import_agent.h"

#include "abi/ids.h"
#include "frame/class_table.h"
#include "host/new_dictionary.h"
#include "import/import_agent_object.h"
#include "host/dictionary.h"

namespace {

Result QDX_CALL receptorTypeCount(ImportAgent*, int32_t* count) {
  *count = 1;
  return kOk;
}

// The index must be below the count that receptorTypeCount reports, so 0 is the one index
// answered.
Result QDX_CALL receptorType(ImportAgent*, int32_t index, Guid* id) {
  if (index != 0) return kErrFailed;
  *id = kPixelReceptorId;
  return kOk;
}

// The reference taken here lasts until the next setSource or the agent's destruction. A null
// dataObject leaves the agent without a source, and importTo then fails in openSourceStream.
Result QDX_CALL setSource(ImportAgent* self, void* dataObject) {
  ImportAgentObject* agent = fromImportAgent(self);
  dropReference(agent->importSource);
  agent->importSource = static_cast<HostDataObject*>(dataObject);
  if (agent->importSource) addReference(agent->importSource);
  return kOk;
}

Result QDX_CALL setOptions(ImportAgent*, HostDictionary*) { return kOk; }

// Nothing passed to setOptions is kept, so this asks for a new empty dictionary on each call,
// through the table's newDefaultOptions slot.
Result QDX_CALL getOptions(ImportAgent* self, HostDictionary** out) {
  return self->table->newDefaultOptions(self, out);
}

Result QDX_CALL newDefaultOptions(ImportAgent* self, HostDictionary** out) {
  return newEmptyDictionary(fromImportAgent(self)->head.instance->services, out);
}

// Import offers no dialog. A dictionary already in the place is not ours to release.
Result QDX_CALL showOptions(ImportAgent*, void*, HostDictionary** place) {
  *place = nullptr;
  return kErrFailed;
}

Result QDX_CALL reserved10(ImportAgent*, uintptr_t, uintptr_t) { return kOk; }

Result QDX_CALL reserved11(ImportAgent*, int32_t* out) {
  *out = 0;
  return kErrFailed;
}

// text needs room for at least the terminating zero, which is written even though the call fails.
Result QDX_CALL reserved12(ImportAgent*, uintptr_t, char* text, int32_t* out) {
  text[0] = '\0';
  *out = 0;
  return kErrFailed;
}

Result QDX_CALL reserved13(ImportAgent*, uintptr_t) { return kErrFailed; }

// Gives up only the source the agent holds; the object's memory is not freed here.
void destroyImportAgent(InterfaceObject* object) {
  dropReference(reinterpret_cast<ImportAgentObject*>(object)->importSource);
}

using ImportCommon = CommonOperations<ImportAgent, destroyImportAgent>;
// The entries fill the slots by position, so their order must match ImportAgentTable, the reserved
// ones included.
const ImportAgentTable kImportAgentTable = {
    ImportCommon::slots, receptorTypeCount, receptorType, setSource,  setOptions,  getOptions,
    newDefaultOptions,   showOptions,       reserved10,   reserved11, reserved12, reserved13,
    importTo,
};

// importSource must be null before the first setSource, which drops whatever the field holds.
Result constructImportAgent(InterfaceObject* object) {
  object->table = &kImportAgentTable;
  reinterpret_cast<ImportAgentObject*>(object)->importSource = nullptr;
  return kOk;
}

}  // namespace

Result createImportAgent(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(ImportAgentObject), constructImportAgent, destroyImportAgent, out);
}
