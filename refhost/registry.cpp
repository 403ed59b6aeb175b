// HostRegistry: one kept dictionary per (class, interface) entry.
#include "refhost/permanent_slots.h"

namespace refhost {

namespace {

struct RegistryObject {
  static constexpr const char* kKind = "registry";
  HostRegistry face;
  HostState* state;
  int32_t refs;
};

using Slots = PermanentSlots<RegistryObject, HostRegistry>;

RegistryObject* fromRegistry(HostRegistry* face) { return Slots::from(face); }

// Finds the dictionary for a class and interface pair, making it on first request; later requests
// for the same pair get the same dictionary and see what was put there.
Result QDX_CALL entryDictionary(HostRegistry* self, void*, const Guid* classId, const Guid* interfaceId,
                                HostDictionary** out) {
  HostState* state = fromRegistry(self)->state;
  // Cleared first, so that a caller who ignores a failure finds null and not an old pointer.
  if (out) *out = nullptr;
  Result result = state->faults().enter(HostOp::RegistryEntry);
  if (result != kOk) return result;
  if (!classId || !interfaceId || !out) return kErrFailed;
  std::pair<std::string, std::string> key = {guidText(*classId), guidText(*interfaceId)};
  // Must be a reference: indexing adds a null entry for a new key, and the assignment below then
  // stores the new dictionary in the map itself.
  DictionaryObject*& entry = state->registryEntries[key];
  if (!entry) entry = makeEntryDictionary(state, interfaceName(*interfaceId));
  *out = faceOf(entry);
  return kOk;
}

const HostRegistryTable kTable = {{&Slots::noInterface, &Slots::addReference, &Slots::release}, &entryDictionary};

}  // namespace

HostRegistry* makeRegistry(HostState* state) {
  auto* object = new RegistryObject{{&kTable}, state, 1};
  return &object->face;
}

void freeRegistry(HostRegistry* registry) { delete fromRegistry(registry); }

std::vector<std::string> Host::registryLog() const { return impl_->registryLog; }

}  // namespace refhost
