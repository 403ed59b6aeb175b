// HostMemory: movable blocks behind handles that are not addresses. Handles
// are never reused, and lie where no address can be (the top half of the
// address space), so a stale or dereferenced handle cannot pass unnoticed.
#include <cstdlib>
#include <cstring>

#include "refhost/host_state.h"

namespace refhost {

namespace {

constexpr uintptr_t kHandleBase = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);
constexpr uintptr_t kHandleStep = 16;
// Blocks larger than this stay put: copying them on every lock would dominate
// the run of a large image, and small blocks already show stale addresses.
constexpr int32_t kLargestMovingBlock = 4 << 20;
// What a moved-away or freed block's old storage is filled with before it goes.
constexpr uint8_t kDeadByte = 0xDD;

struct MemoryObject {
  HostMemory face;
  HostState* state;
  int32_t refs;
};

MemoryObject* fromMemory(HostMemory* face) { return reinterpret_cast<MemoryObject*>(face); }

MemoryBlock* findBlock(HostState* state, MemoryHandle handle) {
  auto found = state->memoryBlocks.find(reinterpret_cast<uintptr_t>(handle));
  return found == state->memoryBlocks.end() ? nullptr : &found->second;
}

// Only the checking profile fills, and never a block too large to move: a block
// of 2 GB that a hostile record asks for and never touches must not cost 2 GB
// of writes.
void dropStorage(const HostState* state, MemoryBlock* block) {
  if (state->profile == Profile::Checking && block->size <= kLargestMovingBlock) {
    std::memset(block->storage, kDeadByte, static_cast<size_t>(block->size));
  }
  std::free(block->storage);
  block->storage = nullptr;
}

MemoryHandle allocate(HostState* state, HostOp op, int32_t bytes) {
  if (state->faults().enter(op) != kOk) return nullptr;
  if (bytes < 0 || !state->admitMemory(bytes)) return nullptr;
  auto* storage = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes)));
  if (!storage) return nullptr;
  state->nextHandle += kHandleStep;
  uintptr_t handle = kHandleBase + state->nextHandle;
  state->memoryBlocks[handle] = MemoryBlock{bytes, storage, 0};
  Accounts& accounts = state->accounts();
  ++accounts.memoryBlocks;
  accounts.memoryBytes += bytes;
  if (accounts.memoryBytes > accounts.peakMemoryBytes) accounts.peakMemoryBytes = accounts.memoryBytes;
  return reinterpret_cast<MemoryHandle>(handle);
}

MemoryHandle QDX_CALL allocBlock(HostMemory* self, int32_t bytes) {
  return allocate(fromMemory(self)->state, HostOp::MemoryAlloc, bytes);
}

MemoryHandle QDX_CALL allocAltBlock(HostMemory* self, int32_t bytes) {
  return allocate(fromMemory(self)->state, HostOp::MemoryAllocAlt, bytes);
}

void QDX_CALL freeBlock(HostMemory* self, MemoryHandle handle) {
  HostState* state = fromMemory(self)->state;
  if (!handle) return;
  MemoryBlock* block = findBlock(state, handle);
  if (!block) {
    state->usageFault("HostMemory::free of an unknown or already freed handle");
    return;
  }
  Accounts& accounts = state->accounts();
  if (block->locks > 0) {
    state->usageFault("HostMemory::free of a locked block (" + std::to_string(block->locks) + " locks)");
    accounts.locks -= block->locks;
  }
  --accounts.memoryBlocks;
  accounts.memoryBytes -= block->size;
  dropStorage(state, block);
  state->memoryBlocks.erase(reinterpret_cast<uintptr_t>(handle));
}

int32_t QDX_CALL blockSize(HostMemory* self, MemoryHandle handle) {
  HostState* state = fromMemory(self)->state;
  MemoryBlock* block = findBlock(state, handle);
  if (!block) {
    state->usageFault("HostMemory::getSize of an unknown handle");
    return 0;
  }
  return block->size;
}

// Gives the block a new address, so that one kept from an earlier lock is dead.
bool moveBlock(const HostState* state, MemoryBlock* block) {
  auto* storage = static_cast<uint8_t*>(std::malloc(block->size == 0 ? 1 : static_cast<size_t>(block->size)));
  if (!storage) return false;
  std::memcpy(storage, block->storage, static_cast<size_t>(block->size));
  dropStorage(state, block);
  block->storage = storage;
  return true;
}

void* QDX_CALL lockBlock(HostMemory* self, MemoryHandle handle) {
  HostState* state = fromMemory(self)->state;
  if (state->faults().enter(HostOp::MemoryLock) != kOk) return nullptr;
  MemoryBlock* block = findBlock(state, handle);
  if (!block) {
    state->usageFault("HostMemory::lock of an unknown handle");
    return nullptr;
  }
  if (block->locks == 0 && state->movingBlocks && block->size <= kLargestMovingBlock && !moveBlock(state, block)) {
    return nullptr;
  }
  ++block->locks;
  ++state->accounts().locks;
  return block->storage;
}

void QDX_CALL unlockBlock(HostMemory* self, MemoryHandle handle) {
  HostState* state = fromMemory(self)->state;
  MemoryBlock* block = findBlock(state, handle);
  if (!block) {
    state->usageFault("HostMemory::unlock of an unknown handle");
    return;
  }
  if (block->locks == 0) {
    state->usageFault("HostMemory::unlock of a block that is not locked");
    return;
  }
  --block->locks;
  --state->accounts().locks;
}

void destroyMemory(MemoryObject* memory) {
  memory->state->objectGone(memory);
  delete memory;
}

using Slots = CountedSlots<MemoryObject, HostMemory, destroyMemory>;
const HostMemoryTable kTable = {Slots::slots, &allocBlock, &allocAltBlock, &freeBlock,
                                &blockSize,   &lockBlock,  &unlockBlock};

}  // namespace

HostMemory* makeMemory(HostState* state) {
  auto* memory = new MemoryObject{{&kTable}, state, 1};
  state->objectBorn("memory", memory);
  return &memory->face;
}

void freeAllMemoryBlocks(HostState* state) {
  for (auto& entry : state->memoryBlocks) std::free(entry.second.storage);
  state->memoryBlocks.clear();
}

HostMemory* Host::memory() { return makeMemory(impl_.get()); }

void Host::setMovingBlocks(bool moving) { impl_->movingBlocks = moving; }

}  // namespace refhost
