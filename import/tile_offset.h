// readTileOffset: a tile's directory entry, read through the host's stream.
#pragma once

#include "abi/conventions.h"
#include "qdx/header.h"

struct HostStream;

// Reads the group offset of tile (column, row) of level from the directory in
// the stream; the stream is left behind the entry. An entry beyond what an
// int32 offset addresses gives kErrBadFormat; a short read kErrOutOfMemory.
Result readTileOffset(const QdxHeader& header, HostStream* stream, int32_t level, int32_t column, int32_t row,
                      int32_t* offset);
