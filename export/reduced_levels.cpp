// Levels 1 to 6: each tile averages 2 x 2 blocks of the level above, read
// back from the file, so no level is held in memory. The source groups of a
// tile row stand side by side in the file and are read a run at a time into
// the band block, which level 0 no longer needs, and the new groups wait
// there to be written several at a time; the offsets come from the directory
// block, which holds what the file's directory says.
#include <algorithm>
#include <cstring>

#include "host/stream.h"
#include "export/qdx_writer.h"
#include "host/read_exactly.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/pixel_shuffle.h"
#include "qdx/tile_record.h"

namespace {

constexpr int32_t kHalf = kTileSide / 2;

// A quadrant of the new tile and the source tile it comes from, in the order
// they are loaded: top left, top right, bottom right, bottom left.
struct Quadrant {
  int32_t dx;
  int32_t dy;
};
const Quadrant kQuadrants[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Consecutive source groups of one tile row of the level above, as read.
struct SourceRun {
  uint8_t* base;
  int32_t row;
  int32_t first;
  int32_t count;
};

struct LevelWork {
  QdxWriter& writer;
  int32_t level;
  int32_t groupBytes;
  uint8_t* directory;  // little-endian entries
  // Even source rows go to runs[0], odd ones to runs[1].
  SourceRun runs[2] = {};
  int32_t runCapacity = 0;    // groups per run
  bool runsShared = false;    // a band block of one group serves both runs in turn
  int32_t sourceColumns = 0;  // source tile columns that the level reaches
  // New groups, raw records with their kind bytes, wait here to be written together.
  uint8_t* output = nullptr;
  int32_t outputCapacity = 0;
  int32_t outputCount = 0;
  int32_t end = 0;       // where the next write goes
  bool atEnd = false;    // the stream stands at `end`
};

constexpr int32_t kFewestSharedGroups = 10;  // below this the band block holds only source runs

// Whether writeLevel needs a block of one group of its own for the new groups.
bool needsSingleGroup(const QdxWriter& writer, int32_t groupBytes) {
  return writer.bandBytes / groupBytes < kFewestSharedGroups;
}

// Shares the band block between the source runs and, when it is wide enough,
// the new groups: enough of them that a write is large, and two runs of at
// least two groups. A narrower block leaves the new groups to `single`, a
// block of one group.
void planBlocks(LevelWork& work, uint8_t* band, uint8_t* single) {
  int32_t bandGroups = work.writer.bandBytes / work.groupBytes;
  int32_t sourceGroups = bandGroups;
  if (needsSingleGroup(work.writer, work.groupBytes)) {
    work.outputCapacity = 1;
    work.output = single;
  } else {
    work.outputCapacity = std::max(2, bandGroups / 5);
    sourceGroups = bandGroups - work.outputCapacity;
    work.output = band + int64_t(sourceGroups) * work.groupBytes;
  }
  work.runsShared = sourceGroups < 2;
  // Runs of an even count start at an even column, so the two source columns
  // of a new tile never fall into two runs.
  int32_t half = sourceGroups / 2;
  work.runCapacity = half >= 2 ? half & ~1 : 1;
  work.runs[0] = {band, -1, 0, 0};
  work.runs[1] = {work.runsShared ? band : band + int64_t(work.runCapacity) * work.groupBytes, -1, 0, 0};
}

int32_t entryOf(const LevelWork& work, int32_t column, int32_t row) {
  int64_t position = tileEntryPosition(work.writer.header, work.level - 1, column, row);
  return readInt32(work.directory + (position - kDirectoryOffset));
}

// Reads a run of source groups from (column, row) on: as many as the run
// holds, stand side by side in the file and the level reaches.
Result loadRun(LevelWork& work, SourceRun& run, int32_t column, int32_t row) {
  if (work.runCapacity > 1) column &= ~1;
  int32_t limit = std::min(work.runCapacity, work.sourceColumns - column);
  int32_t offset = entryOf(work, column, row);
  int32_t count = 1;
  while (count < limit && entryOf(work, column + count, row) == offset + int64_t(count) * work.groupBytes) ++count;
  int64_t bytes = int64_t(count) * work.groupBytes;
  if (offset <= 0 || offset + bytes > kMaxFileBytes) return kErrFailed;
  if (work.runsShared) work.runs[0].row = work.runs[1].row = -1;
  run.row = -1;
  HostStream* stream = work.writer.stream;
  work.atEnd = false;
  Result result = stream->table->setPosition(stream, offset);
  if (result == kOk) result = readExactly(stream, run.base, static_cast<int32_t>(bytes));
  if (result != kOk) return result;
  run.row = row;
  run.first = column;
  run.count = count;
  return kOk;
}

// The group of source tile (column, row), read if no run holds it.
Result sourceGroup(LevelWork& work, int32_t column, int32_t row, const uint8_t** group) {
  SourceRun& run = work.runs[row & 1];
  if (run.row != row || column < run.first || column >= run.first + run.count) {
    Result result = loadRun(work, run, column, row);
    if (result != kOk) return result;
  }
  *group = run.base + int64_t(column - run.first) * work.groupBytes;
  return kOk;
}

// Sample (r, j) of the quadrant is the truncated mean of source rows 2r, 2r + 1
// and columns 2j, 2j + 1, counted from the quadrant's corner.
void averageQuadrant(const uint8_t* source, uint8_t* destination, Quadrant q, int32_t rows, int32_t columns) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* upper = source + 2 * r * kTileSide;
    averageBlocks(upper, upper + kTileSide, columns, destination + (q.dy * kHalf + r) * kTileSide + q.dx * kHalf);
  }
}

// rw and rh: the level's columns and rows from the tile's corner on.
Result buildGroup(LevelWork& work, uint8_t* group, int32_t t, int32_t u, int32_t rw, int32_t rh) {
  // The quadrants of a tile inside the level cover every sample; a tile at
  // its edge has padding samples, which are 0. Kind bytes are 0: raw.
  if (rw < kTileSide || rh < kTileSide) {
    std::memset(group, 0, work.groupBytes);
  } else {
    for (int32_t c = 0; c < work.writer.header.channelCount; ++c) group[c * kRawRecordBytes] = kTileRaw;
  }
  for (Quadrant q : kQuadrants) {
    int32_t columns = std::min(rw - q.dx * kHalf, kHalf);
    int32_t rows = std::min(rh - q.dy * kHalf, kHalf);
    if (columns <= 0 || rows <= 0) continue;
    const uint8_t* source = nullptr;
    Result result = sourceGroup(work, 2 * t + q.dx, 2 * u + q.dy, &source);
    if (result != kOk) return result;
    for (int32_t c = 0; c < work.writer.header.channelCount; ++c) {
      int32_t plane = c * kRawRecordBytes + 1;
      averageQuadrant(source + plane, group + plane, q, rows, columns);
    }
  }
  return kOk;
}

// The waiting groups go to the end of the stream, in one write.
Result writeOutput(LevelWork& work) {
  if (work.outputCount == 0) return kOk;
  HostStream* stream = work.writer.stream;
  if (!work.atEnd) {
    Result result = stream->table->setPosition(stream, work.end);
    if (result != kOk) return result;
    work.atEnd = true;
  }
  int32_t bytes = work.outputCount * work.groupBytes;
  int32_t written = 0;
  Result result = stream->table->write(stream, work.output, bytes, &written);
  if (result != kOk) return result;
  work.end += bytes;
  work.outputCount = 0;
  return kOk;
}

// Builds tile (t, u) into the next waiting place and enters where it will stand.
Result appendTile(LevelWork& work, int32_t t, int32_t u, int32_t entry, LevelSize size) {
  uint8_t* group = work.output + int64_t(work.outputCount) * work.groupBytes;
  Result result = buildGroup(work, group, t, u, size.width - t * kTileSide, size.height - u * kTileSide);
  if (result != kOk) return result;
  writeInt32(work.directory + 4 * int64_t(entry), work.end + work.outputCount * work.groupBytes);
  ++work.outputCount;
  return work.outputCount == work.outputCapacity ? writeOutput(work) : kOk;
}

Result appendLevel(LevelWork& work) {
  const QdxHeader& header = work.writer.header;
  TileCounts counts = tileCounts(header, work.level);
  LevelSize size = levelSize(header, work.level);
  int32_t first = static_cast<int32_t>(firstTile(header, work.level));
  if (counts.tilesAcross == 0 || counts.tilesDown == 0) return kOk;
  work.sourceColumns = (2 * size.width - 1) / kTileSide + 1;
  HostStream* stream = work.writer.stream;
  Result result = stream->table->getEnd(stream, &work.end);
  work.atEnd = false;
  for (int32_t u = 0; u < counts.tilesDown && result == kOk; ++u) {
    for (int32_t t = 0; t < counts.tilesAcross && result == kOk; ++t) {
      result = appendTile(work, t, u, first + u * counts.tilesAcross + t, size);
    }
  }
  if (result == kOk) result = writeOutput(work);
  return result;
}

}  // namespace

Result QdxWriter::finish() {
  for (int32_t level = 1; level < kLevelCount; ++level) {
    Result result = writeLevel(level);
    if (result == kOk) result = writeDirectory();
    if (result != kOk) return result;
  }
  return kOk;
}

Result QdxWriter::writeLevel(int32_t level) {
  int32_t groupBytes = header.channelCount * kRawRecordBytes;
  MemoryHandle groupBlock = nullptr;
  void* group = nullptr;
  Result result = kOk;
  if (needsSingleGroup(*this, groupBytes)) {
    groupBlock = memory->table->alloc(memory, groupBytes);
    if (groupBlock) group = memory->table->lock(memory, groupBlock);
    if (!group) result = kErrOutOfMemory;
  }
  void* band = nullptr;
  void* directory = nullptr;
  if (result == kOk) {
    band = memory->table->lock(memory, bandBlock);
    if (band) directory = memory->table->lock(memory, directoryBlock);
    if (!directory) result = kErrOutOfMemory;
  }
  if (result == kOk) {
    LevelWork work = {*this, level, groupBytes, static_cast<uint8_t*>(directory)};
    planBlocks(work, static_cast<uint8_t*>(band), static_cast<uint8_t*>(group));
    result = appendLevel(work);
  }
  if (directory) memory->table->unlock(memory, directoryBlock);
  if (band) memory->table->unlock(memory, bandBlock);
  if (group) memory->table->unlock(memory, groupBlock);
  if (groupBlock) memory->table->free(memory, groupBlock);
  return result;
}
