// Levels 1 to 6: each tile averages 2 x 2 blocks of the level above, read
// back from the file a plane at a time, so no level is held in memory.
#include <algorithm>
#include <cstring>

#include "export/qdx_writer.h"
#include "host/stream.h"
#include "qdx/geometry.h"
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

struct LevelWork {
  QdxWriter& writer;
  int32_t level;
  uint8_t* destination;
  uint8_t* source;
  int32_t* directory;
};

// Channel c of a raw-record group lies 16385 c + 1 bytes behind the group.
Result loadSourcePlane(LevelWork& work, int32_t column, int32_t row, int32_t channel) {
  HostStream* stream = work.writer.stream;
  int32_t group = 0;
  Result result = readTileOffset(work.writer.header, stream, work.level - 1, column, row, &group);
  if (result != kOk) return result;
  int64_t plane = int64_t(group) + int64_t(kRawRecordBytes) * channel + 1;
  result = stream->table->setPosition(stream, static_cast<int32_t>(plane));
  if (result != kOk) return result;
  int32_t countRead = 0;
  return stream->table->read(stream, work.source, kPlaneBytes, &countRead);
}

// Sample (r, j) of the quadrant is the truncated mean of source rows 2r, 2r + 1
// and columns 2j, 2j + 1, counted from the quadrant's corner.
void averageQuadrant(const uint8_t* source, uint8_t* destination, Quadrant q, int32_t rows, int32_t columns) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* upper = source + 2 * r * kTileSide;
    const uint8_t* lower = upper + kTileSide;
    uint8_t* out = destination + (q.dy * kHalf + r) * kTileSide + q.dx * kHalf;
    for (int32_t j = 0; j < columns; ++j) {
      out[j] = static_cast<uint8_t>((upper[2 * j] + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1]) >> 2);
    }
  }
}

// rw and rh: the level's columns and rows from the tile's corner on.
Result buildPlane(LevelWork& work, int32_t t, int32_t u, int32_t channel, int32_t rw, int32_t rh) {
  std::memset(work.destination, 0, kPlaneBytes);
  for (Quadrant q : kQuadrants) {
    int32_t columns = std::min(rw - q.dx * kHalf, kHalf);
    int32_t rows = std::min(rh - q.dy * kHalf, kHalf);
    if (columns <= 0 || rows <= 0) continue;
    Result result = loadSourcePlane(work, 2 * t + q.dx, 2 * u + q.dy, channel);
    if (result != kOk) return result;
    averageQuadrant(work.source, work.destination, q, rows, columns);
  }
  return kOk;
}

Result appendTile(LevelWork& work, int32_t t, int32_t u, int32_t entry, LevelSize size) {
  HostStream* stream = work.writer.stream;
  Result result = stream->table->getEnd(stream, &work.directory[entry]);
  for (int32_t c = 0; c < work.writer.header.channelCount && result == kOk; ++c) {
    int32_t end = 0;
    result = stream->table->getEnd(stream, &end);
    if (result == kOk) result = buildPlane(work, t, u, c, size.width - t * kTileSide, size.height - u * kTileSide);
    if (result == kOk) result = stream->table->setPosition(stream, end);
    if (result == kOk) result = writeRawRecord(stream, work.destination);
  }
  return result;
}

Result appendLevel(LevelWork& work) {
  TileCounts counts = tileCounts(work.writer.header, work.level);
  LevelSize size = levelSize(work.writer.header, work.level);
  int32_t first = static_cast<int32_t>(firstTile(work.writer.header, work.level));
  Result result = kOk;
  for (int32_t u = 0; u < counts.tilesDown && result == kOk; ++u) {
    for (int32_t t = 0; t < counts.tilesAcross && result == kOk; ++t) {
      result = appendTile(work, t, u, first + u * counts.tilesAcross + t, size);
    }
  }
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
  MemoryHandle destinationBlock = memory->table->alloc(memory, kPlaneBytes);
  MemoryHandle sourceBlock = memory->table->alloc(memory, kPlaneBytes);
  void* destination = destinationBlock ? memory->table->lock(memory, destinationBlock) : nullptr;
  void* source = sourceBlock ? memory->table->lock(memory, sourceBlock) : nullptr;
  void* directory = nullptr;
  Result result = destination && source ? kOk : kErrOutOfMemory;
  if (result == kOk) {
    directory = memory->table->lock(memory, directoryBlock);
    if (!directory) result = kErrOutOfMemory;
  }
  if (result == kOk) {
    LevelWork work = {*this, level, static_cast<uint8_t*>(destination), static_cast<uint8_t*>(source),
                      static_cast<int32_t*>(directory)};
    result = appendLevel(work);
  }
  if (directory) memory->table->unlock(memory, directoryBlock);
  if (source) memory->table->unlock(memory, sourceBlock);
  if (destination) memory->table->unlock(memory, destinationBlock);
  if (sourceBlock) memory->table->free(memory, sourceBlock);
  if (destinationBlock) memory->table->free(memory, destinationBlock);
  return result;
}
