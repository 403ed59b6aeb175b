// HostAllocator: plain heap blocks, each one counted until it is freed.
#include <cstdlib>

#include "refhost/permanent_slots.h"

namespace refhost {

namespace {

// Hands out malloc blocks and records each one's size by address in HostState, so that a free can
// be checked against what was given. allocBlock adds to the map, the byte total and the block
// count, and freeBlock takes the same three back. The byte total counts towards the ceiling
// admitMemory applies.
struct AllocatorObject {
  static constexpr const char* kKind = "allocator";
  HostAllocator face;
  HostState* state;
  int32_t refs;
};

using Slots = PermanentSlots<AllocatorObject, HostAllocator>;

AllocatorObject* fromAllocator(HostAllocator* face) { return Slots::from(face); }

void* QDX_CALL allocBlock(HostAllocator* self, int32_t bytes) {
  HostState* state = fromAllocator(self)->state;
  if (state->faults().enter(HostOp::AllocatorAlloc) != kOk) return nullptr;
  if (bytes < 0 || !state->admitMemory(bytes)) return nullptr;
  // malloc(0) may return null, which would read as a failure, so a zero-byte request takes one
  // byte and is recorded as 0.
  void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (!block) return nullptr;
  state->allocatorBlocks[block] = bytes;
  state->allocatorBytes += bytes;
  ++state->accounts().allocatorBlocks;
  return block;
}

void QDX_CALL freeBlock(HostAllocator* self, void* address) {
  HostState* state = fromAllocator(self)->state;
  if (!address) return;
  auto found = state->allocatorBlocks.find(address);
  // An unknown address is reported and never reaches std::free.
  if (found == state->allocatorBlocks.end()) {
    state->usageFault("HostAllocator::free of an address it did not give (or gave and took back)");
    return;
  }
  state->allocatorBytes -= found->second;
  state->allocatorBlocks.erase(found);
  --state->accounts().allocatorBlocks;
  std::free(address);
}

const HostAllocatorTable kTable = {{&Slots::noInterface, &Slots::addReference, &Slots::release}, &allocBlock,
                                   &freeBlock};

}  // namespace

HostAllocator* makeAllocator(HostState* state) {
  auto* object = new AllocatorObject{{&kTable}, state, 1};
  return &object->face;
}

void freeAllocator(HostAllocator* allocator) { delete fromAllocator(allocator); }

}  // namespace refhost
