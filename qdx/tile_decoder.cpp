// decodeTileRecord: one tile record's payload into a plane.
#include <cstring>

#include "abi/memory.h"
#include "abi/stream.h"
#include "qdx/little_endian.h"
#include "qdx/read_exactly.h"
#include "qdx/tile_record.h"

namespace {

constexpr uint8_t kRepeatFlag = 0x80;

// Expands run data into the plane. Every run is checked against both ends, so
// hostile run data reaches nothing outside the plane or the data; a plane the
// runs leave short is 0 behind them, never an earlier tile's bytes.
Result expandRuns(const uint8_t* runs, int32_t runCount, uint8_t* plane) {
  int32_t in = 0;
  int32_t out = 0;
  while (in < runCount) {
    uint8_t control = runs[in];
    if (control < kRepeatFlag) {
      int32_t length = control;
      // Both limits are compared by subtraction, so no sum can overflow. With 5 bytes of run data
      // and the control byte at 2, two bytes remain and a literal of 3 is refused.
      if (length > runCount - in - 1 || length > kPlaneBytes - out) return kErrBadFormat;
      std::memcpy(plane + out, runs + in + 1, length);
      in += 1 + length;
      out += length;
    } else {
      int32_t length = control - kRepeatFlag;
      // A repeat needs its control and value bytes even when its length is 0.
      if (runCount - in < 2 || length > kPlaneBytes - out) return kErrBadFormat;
      std::memset(plane + out, runs[in + 1], length);
      in += 2;
      out += length;
    }
  }
  std::memset(plane + out, 0, kPlaneBytes - out);
  return kOk;
}

// A count no stream position can hold is malformed, whatever the file's size.
bool runCountFits(int32_t runCount) { return runCount >= 0 && runCount <= kMaxFileBytes - 4; }

Result decodeRunLength(HostStream* stream, uint8_t* plane, int32_t* payloadLength, HostMemory* memory) {
  uint8_t countBytes[4];
  // The payload is a 4-byte count followed by that many bytes of run data, which pass through a
  // temporary block of host memory.
  Result result = readExactly(stream, countBytes, 4);
  if (result != kOk) return result;
  int32_t runCount = readInt32(countBytes);
  // Checked before allocating, so a negative or oversized count never reaches the allocator.
  if (!runCountFits(runCount)) return kErrBadFormat;

  MemoryHandle block = memory->table->alloc(memory, runCount);
  if (!block) return kErrOutOfMemory;
  auto* runs = static_cast<uint8_t*>(memory->table->lock(memory, block));
  if (!runs) {
    // A failed lock skips the unlock but still goes on to free the block.
    result = kErrOutOfMemory;
  } else {
    result = readExactly(stream, runs, runCount);
    if (result == kOk) result = expandRuns(runs, runCount, plane);
    memory->table->unlock(memory, block);
  }
  memory->table->free(memory, block);
  // Set on success only; the bound on runCount keeps the sum within kMaxFileBytes.
  if (result == kOk) *payloadLength = 4 + runCount;
  return result;
}

}  // namespace

bool decodeHeldRecord(const uint8_t* payload, int64_t held, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                      Result* result) {
  // False means more bytes must be held before the record can be decoded, with plane and outputs
  // untouched. True means the matter is settled and *result tells how, though a bad run may leave
  // the plane partly written.
  switch (kind) {
    case kTileRaw:
      if (held < kPlaneBytes) return false;
      std::memcpy(plane, payload, kPlaneBytes);
      *payloadLength = kPlaneBytes;
      *result = kOk;
      return true;
    case kTileRunLength: {
      if (held < 4) return false;
      int32_t runCount = readInt32(payload);
      if (!runCountFits(runCount)) {
        *result = kErrBadFormat;
        // Settled as an error at once, since holding more bytes would not mend the count.
        return true;
      }
      // held is at least 4 here, and subtracting from it avoids adding to a file-supplied number.
      if (held - 4 < runCount) return false;
      *result = expandRuns(payload + 4, runCount, plane);
      if (*result == kOk) *payloadLength = 4 + runCount;
      return true;
    }
    case kTileSolid:
      if (held < 1) return false;
      std::memset(plane, payload[0], kPlaneBytes);
      *payloadLength = 1;
      *result = kOk;
      return true;
    default:
      *result = kErrBadFormat;
      // An unknown kind has no known length, so waiting for more data could not help.
      return true;
  }
}

Result decodeTileRecord(HostStream* stream, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                        HostMemory* memory) {
  switch (kind) {
    case kTileRaw: {
      // Raw samples go straight into the plane, without a temporary block.
      Result result = readExactly(stream, plane, kPlaneBytes);
      if (result == kOk) *payloadLength = kPlaneBytes;
      return result;
    }
    case kTileRunLength:
      return decodeRunLength(stream, plane, payloadLength, memory);
    case kTileSolid: {
      // The plane's first byte serves as the buffer for the single value, which is then spread
      // over the whole plane.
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
