// Tile records: one kind byte, then a payload whose form the kind gives.
#pragma once

#include "abi/conventions.h"
#include "qdx/geometry.h"

struct HostStream;
struct HostMemory;

enum TileRecordKind : uint8_t {
  kTileRaw = 0,        // the 16384-byte plane itself
  kTileRunLength = 1,  // int32 runCount, then that many bytes of run data
  kTileSolid = 2,      // one byte that fills the plane
};

constexpr int32_t kRawRecordBytes = 1 + kPlaneBytes;

// Reads one record's payload (the stream stands just behind the kind byte)
// into a 16384-byte plane. Malformed run data gives kErrBadFormat and never
// reaches outside the plane or the run data.
Result decodeTileRecord(HostStream* stream, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                        HostMemory* memory);

// The same from bytes already in memory, `held` of them from the payload's
// start: false, with nothing written, when the payload runs past them;
// otherwise true with the result of decoding it.
bool decodeHeldRecord(const uint8_t* payload, int64_t held, uint8_t kind, uint8_t* plane, int32_t* payloadLength,
                      Result* result);
