// Tile records: one kind byte, then a payload whose form the kind gives. A
// record's length follows from its kind (and a run-length record's runCount)
// alone: the next record of a group starts at the byte behind it.
#pragma once

#include <cstdint>

#include "qdx/geometry.h"

enum TileRecordKind : uint8_t {
  kTileRaw = 0,        // the 16384-byte plane itself
  kTileRunLength = 1,  // int32 runCount, then that many bytes of run data
  kTileSolid = 2,      // one byte that fills the plane
};

constexpr int32_t kRawRecordBytes = 1 + kPlaneBytes;
constexpr int32_t kSolidRecordBytes = 2;
constexpr int32_t kRunHeadBytes = 5;  // the kind byte and runCount

inline bool knownRecordKind(uint8_t kind) { return kind <= kTileSolid; }

// A runCount no int32 file position can hold is malformed, whatever the file's size.
inline bool runCountFits(int32_t runCount) { return runCount >= 0 && runCount <= kMaxFileBytes - 4; }

// Bytes of the record's payload: 16384, 4 + runCount or 1; -1 for an unknown
// kind. runCount is read only for run-length records.
inline int64_t payloadBytes(uint8_t kind, int32_t runCount) {
  switch (kind) {
    case kTileRaw: return kPlaneBytes;
    case kTileRunLength: return 4 + int64_t(runCount);
    case kTileSolid: return 1;
    default: return -1;
  }
}
