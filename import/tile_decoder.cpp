// decodeTileRecord: one tile record's payload into a plane.
#include "import/tile_decoder.h"

#include <cstring>

#include "host/memory.h"
#include "host/stream.h"
#include "host/read_exactly.h"
#include "qdx/little_endian.h"
#include "qdx/run_length.h"
#include "qdx/tile_record.h"

namespace {

Result expandInto(const uint8_t* runs, int32_t runCount, uint8_t* plane) {
  RunExpansion expansion;
  startRuns(&expansion, plane);
  return expandRuns(&expansion, runs, runCount) == kFindingNone ? kOk : kErrBadFormat;
}

// Reads a 4-byte count and then that many bytes of run data through a temporary block, which is
// freed on success and failure alike.
Result decodeRunLength(HostStream* stream, uint8_t* plane, int32_t* payloadLength, HostMemory* memory) {
  uint8_t countBytes[4];
  Result result = readExactly(stream, countBytes, 4);
  if (result != kOk) return result;
  int32_t runCount = readInt32(countBytes);
  // The count comes from the file, so it is checked before it sizes an allocation.
  if (!runCountFits(runCount)) return kErrBadFormat;

  MemoryHandle block = memory->table->alloc(memory, runCount);
  if (!block) return kErrOutOfMemory;
  auto* runs = static_cast<uint8_t*>(memory->table->lock(memory, block));
  if (!runs) {
    result = kErrOutOfMemory;
  } else {
    result = readExactly(stream, runs, runCount);
    if (result == kOk) result = expandInto(runs, runCount, plane);
    memory->table->unlock(memory, block);
  }
  memory->table->free(memory, block);
  // The length includes the count's own four bytes: a runCount of 100 gives 104. On failure the
  // caller's value stays as it was.
  if (result == kOk) *payloadLength = 4 + runCount;
  return result;
}

}  // namespace

Result resultOf(const Finding& finding) {
  switch (finding.code) {
    case kFindingNone: return kOk;
    case kFindingShortHeader:
    case kFindingDirectoryPastEnd:
    case kFindingEntryPastEnd:
    case kFindingRecordPastEnd: return kErrOutOfMemory;
    default: return kErrBadFormat;
  }
}

bool decodeHeldRecord(const uint8_t* payload, int64_t held, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                      Result* result) {
  switch (kind) {
    case kTileRaw:
      // A raw payload has a fixed size: 16383 held bytes give false, 16384 are enough.
      if (held < kPlaneBytes) return false;
      std::memcpy(plane, payload, kPlaneBytes);
      break;
    case kTileRunLength: {
      if (held < 4) return false;
      int32_t runCount = readInt32(payload);
      // Judged before asking whether the runs are held, so a bad count is an error at once, not a
      // call for more bytes.
      if (!runCountFits(runCount)) {
        *result = kErrBadFormat;
        return true;
      }
      // Worked in 64 bits, where 4 + runCount in int32 could overflow. A runCount of 100 needs 104
      // held bytes: with 103, 99 < 100 gives false.
      if (held - 4 < runCount) return false;
      *result = expandInto(payload + 4, runCount, plane);
      if (*result == kOk) *payloadLength = static_cast<int32_t>(payloadBytes(kind, runCount));
      return true;
    }
    case kTileSolid:
      if (held < 1) return false;
      std::memset(plane, payload[0], kPlaneBytes);
      break;
    default:
      *result = kErrBadFormat;
      // An unknown kind is a final answer: more held bytes wouldn't make it readable.
      return true;
  }
  *payloadLength = static_cast<int32_t>(payloadBytes(kind, 0));
  *result = kOk;
  return true;
}

Result decodeTileRecord(HostStream* stream, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                        HostMemory* memory) {
  switch (kind) {
    case kTileRaw: {
      // Raw bytes go straight into the plane, so a failed read may leave it partly overwritten.
      Result result = readExactly(stream, plane, kPlaneBytes);
      if (result == kOk) *payloadLength = kPlaneBytes;
      return result;
    }
    case kTileRunLength:
      return decodeRunLength(stream, plane, payloadLength, memory);
    case kTileSolid: {
      // The plane's first byte serves as the read buffer; memset takes the value as an argument
      // before it overwrites that byte.
      Result result = readExactly(stream, plane, 1);
      if (result != kOk) return result;
      std::memset(plane, plane[0], kPlaneBytes);
      *payloadLength = 1;
      return kOk;
    }
    default:
      return kErrBadFormat;
  }
}
