// HostServices: the door through which an instance reaches every other service.
#include "abi/ids.h"
#include "refhost/permanent_slots.h"

namespace refhost {

namespace {

struct ServicesObject {
  static constexpr const char* kKind = "services";
  HostServices face;
  HostState* state;
  int32_t refs;
};

using Slots = PermanentSlots<ServicesObject, HostServices>;

ServicesObject* fromServices(HostServices* face) { return Slots::from(face); }

// Answers for the HostMemory id alone; the other services are reached through createService.
Result QDX_CALL queryInterface(HostServices* self, const Guid* interfaceId, void** out) {
  HostState* state = fromServices(self)->state;
  if (out) *out = nullptr;
  // Comes before the argument checks, so a call with null arguments is counted too and an injected
  // code wins over kErrFailed.
  Result result = state->faults().enter(HostOp::ServicesQueryInterface);
  if (result != kOk) return result;
  if (!interfaceId || !out) return kErrFailed;
  if (!sameGuid(*interfaceId, kHostMemoryId)) return kErrNoInterface;
  *out = makeMemory(state);
  return kOk;
}

Result QDX_CALL createService(HostServices* self, const Guid* classId, const Guid* interfaceId, void** out) {
  HostState* state = fromServices(self)->state;
  if (out) *out = nullptr;
  Result result = state->faults().enter(HostOp::CreateService);
  if (result != kOk) return result;
  if (!classId || !interfaceId || !out) return kErrFailed;
  // The class is checked before the interface, so a wrong class gives kErrNoClass even if the
  // interface id is also unknown.
  if (!sameGuid(*classId, kServiceClassId)) return kErrNoClass;
  // From here the interface id alone decides which service is made; an id that matches none leaves
  // the null written above in place.
  if (sameGuid(*interfaceId, kDictionaryFactoryId)) {
    *out = makeDictionaryFactory(state);
  } else if (sameGuid(*interfaceId, kFileServicesId)) {
    *out = makeFileServices(state);
  } else if (sameGuid(*interfaceId, kFormatRegistryId)) {
    *out = makeFormatRegistry(state);
  } else {
    return kErrNoInterface;
  }
  return kOk;
}

// Has no HostOp, so fault injection cannot make it fail. The cookie is the running count of
// pushes: 1 for the first, 2 for the second.
void* QDX_CALL pushResources(HostServices* self, void* moduleHandle, int32_t* cookie) {
  Host* host = fromServices(self)->state->host;
  ++host->pushCount;
  if (cookie) *cookie = host->pushCount;
  // A test that sets resourceHandle can tell whether the plug-in uses the handle returned here or
  // keeps to its own module.
  return host->resourceHandle ? host->resourceHandle : moduleHandle;
}

// Looks at neither the handle nor the cookie; a test sees whether pushes and pops balance by
// comparing pushCount with popCount.
Result QDX_CALL popResources(HostServices* self, void*, int32_t) {
  ++fromServices(self)->state->host->popCount;
  return kOk;
}

const HostServicesTable kTable = {{&queryInterface, &Slots::addReference, &Slots::release},
                                  &createService,
                                  &pushResources,
                                  &popResources};

}  // namespace

// The object starts with one reference, held for the host; freeServices deletes it whatever the
// count is.
HostServices* makeServices(HostState* state) {
  auto* object = new ServicesObject{{&kTable}, state, 1};
  return &object->face;
}

void freeServices(HostServices* services) { delete fromServices(services); }

}  // namespace refhost
