// Component instances: sized by the plug-in, counted by the host, asked for
// interface objects through DllGetInterface.
#include <cstdlib>
#include <cstring>

#include "abi/ids.h"
#include "refhost/host_state.h"

namespace refhost {

namespace {

// Creates plug-in component instances and counts their references. newInstance asks the plug-in
// for the size and the init and term procedures, allocates the block, fills the host's fields and
// runs init. The count lives in the host state's instances map, not in the instance, and the
// table's functions find that state through hostWord1. The release that brings the count to zero
// runs the term procedure and frees the block.
HostState* stateOf(ComponentInstance* instance) { return static_cast<HostState*>(instance->hostWord1); }

Result QDX_CALL instanceQueryInterface(ComponentInstance* self, const Guid* interfaceId, void** out) {
  HostState* state = stateOf(self);
  Result result = state->faults().enter(HostOp::InstanceQueryInterface);
  if (result != kOk) {
    // The caller's pointer is cleared here because the plug-in, which would otherwise fill it, is
    // not called.
    if (out) *out = nullptr;
    return result;
  }
  return state->host->plugin().getInterface(self, &kClassId, interfaceId, out);
}

int32_t QDX_CALL instanceAddReference(ComponentInstance* self) {
  HostState* state = stateOf(self);
  ++state->accounts().instanceRefs;
  return ++state->instances[self];
}

int32_t QDX_CALL instanceRelease(ComponentInstance* self) {
  HostState* state = stateOf(self);
  auto found = state->instances.find(self);
  if (found == state->instances.end() || found->second <= 0) {
    state->usageFault("release of an instance that has no references");
    return 0;
  }
  --state->accounts().instanceRefs;
  int32_t count = --found->second;
  if (count == 0) {
    // The term procedure still needs the instance's memory, so it runs before the entry is erased
    // and the block freed.
    if (state->termInstance) state->termInstance(self);
    state->instances.erase(found);
    --state->accounts().liveInstances;
    std::free(self);
  }
  return count;
}

const ComponentInstanceTable kInstanceTable = {{&instanceQueryInterface, &instanceAddReference, &instanceRelease}};

}  // namespace

ComponentInstance* Host::newInstance() {
  if (!plugin_.getClassForm) return nullptr;
  int32_t size = 0;
  InitInstanceProc init = nullptr;
  TermInstanceProc term = nullptr;
  if (plugin_.getClassForm(&kClassId, &size, &init, &term) != kOk) return nullptr;
  // The host writes its six-word head; a smaller instance cannot hold it.
  if (size < static_cast<int32_t>(offsetof(ComponentInstance, exportWithAlpha))) return nullptr;
  // Zeroed memory means that the plug-in's own fields beyond the head start as zero when init sees
  // them.
  auto* instance = static_cast<ComponentInstance*>(std::calloc(1, static_cast<size_t>(size)));
  if (!instance) return nullptr;
  instance->table = &kInstanceTable;
  // The table functions depend on this word, so it must be set before init can call back through
  // them.
  instance->hostWord1 = impl_.get();
  instance->services = impl_->services;
  instance->allocator = impl_->allocator;
  // Nothing has been counted yet, so a failed init needs only the free, and term is not run.
  if (init && init(instance) != kOk) {
    std::free(instance);
    return nullptr;
  }
  impl_->termInstance = term;
  impl_->instances[instance] = 1;
  ++accounts_.liveInstances;
  ++accounts_.instanceRefs;
  return instance;
}

void Host::releaseInstance(ComponentInstance* instance) {
  if (instance) instance->table->common.release(instance);
}

int32_t Host::instanceReferences(ComponentInstance* instance) const {
  // The pointer serves only as a map key and is not dereferenced, so asking about an instance
  // already freed gives 0.
  auto found = impl_->instances.find(instance);
  return found == impl_->instances.end() ? 0 : found->second;
}

const Guid& Host::kClassIdRef() { return kClassId; }

}  // namespace refhost
