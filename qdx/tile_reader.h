// The bounded tile reader: the planes of one tile from a source, for every
// reader but the plug-in's band cache. The bytes read and decoded are at most
// proportional to the tile's own pixels, however the file is made: a reader
// may call it for tiles of one file from many threads, with one source whose
// read keeps no shared position.
#pragma once

#include <cstdint>

#include "qdx/byte_source.h"
#include "qdx/finding.h"
#include "qdx/header.h"

// Run data longer than this is refused (kFindingWorkBound): no coding of a
// plane needs more than 2 bytes a sample, the bound allows twice that, and
// longer data only makes a reader work for nothing.
constexpr int64_t kMaxRunBytes = 4 * int64_t(16384);

// A record's kind and where it lies.
struct RecordHead {
  uint8_t kind = 0;
  int32_t runCount = 0;  // of a run-length record
  int64_t payload = 0;   // where the payload starts
  int64_t end = 0;       // the byte behind the record
};

// The kind and length of the record of `channel` at `at`, judged as every
// reader judges them: where it starts, its kind, its runCount, the end of the
// source, then the work bound, which only the plug-in goes without.
Finding readRecordHead(ByteSource* source, int64_t at, int32_t channel, RecordHead* head);

// The directory entry of tile (column, row) of level: the offset of its group.
Finding readTileEntry(ByteSource* source, const QdxHeader& header, int32_t level, int32_t column, int32_t row,
                      int64_t* offset);

// Decodes the first planeCount records of the tile's group into `planes`,
// planeCount planes of 16384 bytes. The header must have passed headerRefusal
// and sizeRefusal; planeCount lies from 1 to fullPlaneCount(header). A tile
// outside the level's grid, a damaged file, the work bound or a failing
// source give the finding; the planes are then partly written.
Finding readTile(ByteSource* source, const QdxHeader& header, int32_t level, int32_t column, int32_t row,
                 int32_t planeCount, uint8_t* planes);

// The first planeCount records of the group at `offset` walked without
// decoding: kinds, lengths, the work bound and the end of the source, as
// readTile meets them. What an import checks before it starts.
Finding judgeGroup(ByteSource* source, int64_t offset, int32_t planeCount);
