// One stream read of an exact count: the import's rule for every read, and the level builder's.
#pragma once

#include "host/stream.h"

// A failure keeps the stream's code; a short count means the file ended
// early and gives kErrOutOfMemory.
inline Result readExactly(HostStream* stream, void* buffer, int32_t count) {
  int32_t countRead = 0;
  Result result = stream->table->read(stream, buffer, count, &countRead);
  if (result != kOk) return result;
  return countRead == count ? kOk : kErrOutOfMemory;
}
