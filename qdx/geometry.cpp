/*
 * Derives every position from the header's width and height. Level sizes give tile grids, the
 * grids of lower levels add up to a level's first directory index, and entries within a level run
 * row by row.
 */
#include "qdx/geometry.h"

#include "qdx/tile_record.h"

namespace {

// Rounds up without adding 127 first, which could overflow: 300 pixels give 2 + 1 = 3 tiles.
int32_t tilesFor(int32_t pixels) { return pixels / kTileSide + (pixels % kTileSide != 0 ? 1 : 0); }

int64_t tilesOf(const QdxHeader& header, int32_t level) {
  TileCounts counts = tileCounts(header, level);
  return int64_t(counts.tilesAcross) * counts.tilesDown;
}

}  // namespace

LevelSize levelSize(const QdxHeader& header, int32_t level) {
  LevelSize size = {header.width, header.height};
  for (int32_t i = 0; i < level; ++i) {
    // Each halving rounds down, so a side of 5 becomes 2, 1, then 0, and a level with a zero side
    // has no tiles.
    size.width /= 2;
    size.height /= 2;
  }
  return size;
}

TileCounts tileCounts(const QdxHeader& header, int32_t level) {
  LevelSize size = levelSize(header, level);
  return {tilesFor(size.width), tilesFor(size.height)};
}

int64_t firstTile(const QdxHeader& header, int32_t level) {
  int64_t tiles = 0;
  for (int32_t l = 0; l < level; ++l) tiles += tilesOf(header, l);
  return tiles;
}

int64_t totalTiles(const QdxHeader& header) { return firstTile(header, kLevelCount); }

int64_t directoryEnd(const QdxHeader& header) { return kDirectoryOffset + 4 * totalTiles(header); }

int64_t tileEntryPosition(const QdxHeader& header, int32_t level, int32_t column, int32_t row) {
  // For a 300 by 200 image, level 0 has 3 * 2 = 6 tiles, so tile (1, 0) of level 1 has index 7 and
  // position 512 + 28 = 540.
  int64_t index = firstTile(header, level) + int64_t(row) * tileCounts(header, level).tilesAcross + column;
  return kDirectoryOffset + 4 * index;
}

int64_t rawBandBytes(const QdxHeader& header, int32_t level, int32_t planeCount) {
  return int64_t(planeCount) * tileCounts(header, level).tilesAcross * kRawRecordBytes;
}
