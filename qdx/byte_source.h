// A read-at-offset source: where the codec's readers get a file's bytes. The
// plug-in adapts the host's stream to it, the tool its positioned file, other
// programs their own file objects. A source whose read keeps no shared
// position may be read by many threads at once.
#pragma once

#include <cstdint>

struct ByteSource;

struct ByteSourceTable {
  // Reads `count` bytes at `offset` into `buffer`: the count read, fewer only
  // where the source ends, or a negative failure code of the source's own.
  int64_t (*read)(ByteSource* source, int64_t offset, void* buffer, int64_t count);
};

// The head of every source: an adapter is a struct whose first member is this.
struct ByteSource {
  const ByteSourceTable* table;
  int64_t size;  // bytes the source holds
};

// A source over bytes held in memory: for tests, fuzzing and readers that map files.
struct HeldBytes {
  ByteSource head;
  const uint8_t* bytes;
};

HeldBytes heldBytes(const uint8_t* bytes, int64_t size);
