// The host's stream as the codec's read-at-offset source. It seeks only when
// the stream doesn't already stand where a read starts, and keeps the host's
// code of a failing call for the import to return unchanged.
#pragma once

#include "abi/conventions.h"
#include "qdx/byte_source.h"

struct HostStream;

struct StreamSource {
  ByteSource head;
  HostStream* stream;
  int64_t at;      // where the stream stands; -1 when unknown
  Result failure;  // the host's code of the last failing call
};

// A source over `stream`, whose end is `end`.
StreamSource streamSource(HostStream* stream, int32_t end);
StreamSource* fromSource(ByteSource* source);

// Sets the stream's position unless it stands there; beyond int32 offsets is kErrBadFormat.
Result seekStream(StreamSource* source, int64_t position);
// Exactly `count` bytes at `position`: the host's code on failure, kErrOutOfMemory when the stream ends first.
Result readStreamAt(StreamSource* source, int64_t position, void* buffer, int32_t count);
