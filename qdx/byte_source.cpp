/*
 * Serves reads from memory through a one-function table, copying from `bytes` without owning them,
 * so they must outlive the source.
 */
#include "qdx/byte_source.h"

#include <cstring>

namespace {

HeldBytes* fromSource(ByteSource* source) { return reinterpret_cast<HeldBytes*>(source); }

int64_t readHeld(ByteSource* source, int64_t offset, void* buffer, int64_t count) {
  HeldBytes* held = fromSource(source);
  if (offset < 0 || count < 0) return -1;
  // With 100 bytes held, 20 asked at offset 90 give 10, and at offset 100 give 0.
  if (offset >= held->head.size) return 0;
  int64_t available = held->head.size - offset;
  int64_t n = count < available ? count : available;
  std::memcpy(buffer, held->bytes + offset, static_cast<size_t>(n));
  return n;
}

const ByteSourceTable kHeldBytesTable = {readHeld};

}  // namespace

HeldBytes heldBytes(const uint8_t* bytes, int64_t size) { return {{&kHeldBytesTable, size}, bytes}; }
