// decodeTileRecord: one tile record's payload into a plane, over the host's
// stream, and the same from bytes the band cache already holds. Both decode
// through the codec and answer its findings with the import's result codes.
#pragma once

#include "abi/conventions.h"
#include "qdx/finding.h"

struct HostStream;
struct HostMemory;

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

// The import's answer to a finding of the codec: a file that ends too soon is
// kErrOutOfMemory, as every short read is; every other fault kErrBadFormat.
Result resultOf(const Finding& finding);
