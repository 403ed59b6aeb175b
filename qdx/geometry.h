// The geometry reader and writer share: level sizes, tile grids, and where a
// tile's entry stands in the tile directory.
#pragma once

#include <cstdint>

#include "qdx/header.h"

constexpr int32_t kLevelCount = 7;
constexpr int32_t kTileSide = 128;
constexpr int32_t kPlaneBytes = kTileSide * kTileSide;
constexpr int32_t kDirectoryOffset = kHeaderBytes;
constexpr int64_t kMaxFileBytes = 0x7FFFFFFF;  // file offsets are int32

struct LevelSize {
  int32_t width;
  int32_t height;
};

struct TileCounts {
  int32_t tilesAcross;
  int32_t tilesDown;
};

LevelSize levelSize(const QdxHeader& header, int32_t level);
TileCounts tileCounts(const QdxHeader& header, int32_t level);

// Tiles of all levels below `level`: the directory index of its first tile.
// Counted in 64 bits, since a header's sizes are not to be trusted.
int64_t firstTile(const QdxHeader& header, int32_t level);
int64_t totalTiles(const QdxHeader& header);
// The byte behind the tile directory: where the first tile group may start.
int64_t directoryEnd(const QdxHeader& header);

// File position of the directory entry of tile (column, row) of level.
int64_t tileEntryPosition(const QdxHeader& header, int32_t level, int32_t column, int32_t row);

// Bytes of one band of level held as planeCount raw records per tile, the way
// the writer's files and the plug-in's band buffers hold it.
int64_t rawBandBytes(const QdxHeader& header, int32_t level, int32_t planeCount);
