// The band cache: one decoded band of one level, loaded when a row outside it
// is asked for.
#include <algorithm>

#include "host/stream.h"
#include "import/qdx_reader.h"
#include "import/row_conversion.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/pixel_shuffle.h"
#include "qdx/read_exactly.h"
#include "qdx/tile_record.h"

namespace {

constexpr int32_t kEntriesPerRead = 256;

RowConversion conversionFor(int32_t colorMode) {
  switch (colorMode) {
    case kColorRgb: return convertRgbRow;
    case kColorCmyk: return convertCmykRow;
    case kColorGrey: return convertGreyRow;
    default: return nullptr;
  }
}

constexpr int32_t kStagedRecords = 4;  // raw records the staging block holds at least

// The real columns of tile `column` (not its padding) go into all 128 rows of the band.
void joinTile(const uint8_t* const* planes, uint8_t* band, int32_t tilesAcross, int32_t column, int32_t width,
              int32_t planeCount) {
  int32_t firstX = column * kTileSide;
  int32_t columns = std::min(width - firstX, kTileSide);
  size_t rowStride = size_t(tilesAcross) * kTileSide * planeCount;
  uint8_t* out = band + size_t(firstX) * planeCount;
  const uint8_t* rows[kMaxReadPlanes];
  for (int32_t r = 0; r < kTileSide; ++r, out += rowStride) {
    for (int32_t p = 0; p < planeCount; ++p) rows[p] = planes[p] + r * kTileSide;
    joinPlanes(rows, columns, planeCount, out);
  }
}

// One band's loading: groups are read into the staging block as many at a
// time as stand side by side and fit, and their records decoded from there.
// Raw records are used where they lie; others are decoded into scratch
// planes, obtained on the first such record. A record that the staged bytes
// don't hold whole is read from the stream on its own.
struct BandLoad {
  HostStream* stream;
  HostMemory* memory;
  int32_t planeCount;
  int32_t streamEnd = 0;
  uint8_t* staged = nullptr;
  int32_t stagedCapacity = 0;
  int64_t stagedStart = 0;
  int32_t stagedLength = 0;
  int64_t streamAt = -1;  // where the stream stands; -1 when unknown
  MemoryHandle scratchBlock = nullptr;
  uint8_t* scratch = nullptr;
  int32_t offsets[kEntriesPerRead] = {};
  int32_t sortedOffsets[kEntriesPerRead] = {};
  int32_t offsetCount = 0;
};

bool holds(const BandLoad& load, int64_t position) {
  return position >= load.stagedStart && position < load.stagedStart + load.stagedLength;
}

Result seekTo(BandLoad& load, int64_t position) {
  if (position == load.streamAt) return kOk;
  if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
  load.streamAt = -1;
  Result result = load.stream->table->setPosition(load.stream, static_cast<int32_t>(position));
  if (result == kOk) load.streamAt = position;
  return result;
}

Result readAt(BandLoad& load, int64_t position, uint8_t* buffer, int32_t count) {
  Result result = seekTo(load, position);
  if (result != kOk) return result;
  load.streamAt = -1;
  result = readExactly(load.stream, buffer, count);
  if (result == kOk) load.streamAt = position + count;
  return result;
}

// Where the group at `offset` can end at most: a whole group of raw
// records, the next group of the band, or the end of the stream.
int64_t extentEnd(const BandLoad& load, int32_t offset) {
  int64_t end = std::min<int64_t>(int64_t(offset) + int64_t(load.planeCount) * kRawRecordBytes, load.streamEnd);
  const int32_t* sortedEnd = load.sortedOffsets + load.offsetCount;
  const int32_t* next = std::upper_bound(load.sortedOffsets, sortedEnd, offset);
  if (next != sortedEnd) end = std::min<int64_t>(end, *next);
  return end;
}

// Reads the group of tile `index` and those behind it in the file, as many as fit.
Result stage(BandLoad& load, int32_t index) {
  int32_t start = load.offsets[index];
  if (start < 0) return kErrBadFormat;
  int64_t end = extentEnd(load, start);
  for (int32_t next = index + 1; next < load.offsetCount && load.offsets[next] == end; ++next) {
    int64_t nextEnd = extentEnd(load, load.offsets[next]);
    if (nextEnd - start > load.stagedCapacity) break;
    end = nextEnd;
  }
  load.stagedStart = start;
  load.stagedLength = 0;
  if (end <= start) return kOk;  // nothing there: the record reads below find out
  int32_t bytes = static_cast<int32_t>(end - start);
  Result result = readAt(load, start, load.staged, bytes);
  if (result == kOk) load.stagedLength = bytes;
  return result;
}

Result ensureScratch(BandLoad& load) {
  if (load.scratch) return kOk;
  if (!load.scratchBlock) load.scratchBlock = load.memory->table->alloc(load.memory, load.planeCount * kPlaneBytes);
  if (load.scratchBlock) load.scratch = static_cast<uint8_t*>(load.memory->table->lock(load.memory, load.scratchBlock));
  return load.scratch ? kOk : kErrOutOfMemory;
}

// Record p of a group, at `position`: its plane, where it lies or decoded.
Result readRecord(BandLoad& load, int64_t position, int32_t p, const uint8_t** plane, int32_t* payloadLength) {
  if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
  uint8_t kind = 0;
  Result result = kOk;
  if (holds(load, position)) {
    kind = load.staged[position - load.stagedStart];
  } else {
    result = readAt(load, position, &kind, 1);
    if (result != kOk) return result;
  }
  if (kind != kTileRaw && kind != kTileRunLength && kind != kTileSolid) return kErrBadFormat;
  int64_t held = holds(load, position + 1) ? load.stagedStart + load.stagedLength - (position + 1) : 0;
  const uint8_t* payload = held ? load.staged + (position + 1 - load.stagedStart) : nullptr;
  if (kind == kTileRaw && held >= kPlaneBytes) {
    *plane = payload;
    *payloadLength = kPlaneBytes;
    return kOk;
  }
  result = ensureScratch(load);
  if (result != kOk) return result;
  uint8_t* out = load.scratch + p * kPlaneBytes;
  *plane = out;
  if (decodeHeldRecord(payload, held, kind, out, payloadLength, &result)) return result;
  result = seekTo(load, position + 1);
  load.streamAt = -1;
  if (result == kOk) result = decodeTileRecord(load.stream, kind, out, payloadLength, load.memory);
  return result;
}

// Decodes the first planeCount records of group `index`, each record read
// where the one before it ended, and joins them into the band.
Result loadGroup(BandLoad& load, int32_t index, uint8_t* band, int32_t tilesAcross, int32_t column, int32_t width) {
  int64_t position = load.offsets[index];
  if (!holds(load, position)) {
    Result result = stage(load, index);
    if (result != kOk) return result;
  }
  const uint8_t* planes[kMaxReadPlanes];
  for (int32_t p = 0; p < load.planeCount; ++p) {
    int32_t payloadLength = 0;
    Result result = readRecord(load, position, p, &planes[p], &payloadLength);
    if (result != kOk) return result;
    position += 1 + int64_t(payloadLength);
  }
  joinTile(planes, band, tilesAcross, column, width, load.planeCount);
  return kOk;
}

// The directory entries of a band's tiles stand side by side, so they are read
// a run at a time: a seek and a read per tile would pull the stream away from
// the groups, which follow one another in the file, for every tile.
Result readEntries(BandLoad& load, const QdxHeader& header, int32_t level, int32_t firstColumn, int32_t band,
                   int32_t count) {
  int64_t position = tileEntryPosition(header, level, firstColumn, band);
  if (position + 4 * count > kMaxFileBytes) return kErrBadFormat;
  uint8_t entries[4 * kEntriesPerRead];
  Result result = readAt(load, position, entries, 4 * count);
  if (result != kOk) return result;
  for (int32_t i = 0; i < count; ++i) load.offsets[i] = readInt32(entries + 4 * i);
  std::copy_n(load.offsets, count, load.sortedOffsets);
  std::sort(load.sortedOffsets, load.sortedOffsets + count);
  load.offsetCount = count;
  return kOk;
}

}  // namespace

Result QdxReader::loadBand(const QdxHeader& header, HostStream* stream, uint8_t* bandAddress, int32_t planeCount,
                           int32_t level, int32_t band, HostMemory* memory) {
  if (planeCount < 1 || planeCount > kMaxReadPlanes) return kErrBadFormat;
  int32_t tilesAcross = tileCounts(header, level).tilesAcross;
  int32_t width = levelSize(header, level).width;
  BandLoad load = {stream, memory, planeCount};
  load.stagedCapacity = std::max(planeCount, kStagedRecords) * kRawRecordBytes;
  MemoryHandle stagingBlock = memory->table->alloc(memory, load.stagedCapacity);
  if (!stagingBlock) return kErrOutOfMemory;
  load.staged = static_cast<uint8_t*>(memory->table->lock(memory, stagingBlock));
  Result result = load.staged ? kOk : kErrOutOfMemory;
  if (result == kOk) result = stream->table->getEnd(stream, &load.streamEnd);
  for (int32_t first = 0; result == kOk && first < tilesAcross; first += kEntriesPerRead) {
    int32_t count = std::min(kEntriesPerRead, tilesAcross - first);
    result = readEntries(load, header, level, first, band, count);
    for (int32_t i = 0; result == kOk && i < count; ++i) {
      result = loadGroup(load, i, bandAddress, tilesAcross, first + i, width);
    }
  }
  if (load.scratch) memory->table->unlock(memory, load.scratchBlock);
  if (load.scratchBlock) memory->table->free(memory, load.scratchBlock);
  if (load.staged) memory->table->unlock(memory, stagingBlock);
  memory->table->free(memory, stagingBlock);
  return result;
}

Result QdxReader::getRow(int32_t row, int32_t level, const ImageDescription& description, uint8_t* rowBuffer) {
  int32_t band = row / kTileSide;
  int32_t planeCount = 0;
  Result result = fileChannels(header, description, &planeCount);
  if (result != kOk) return result;

  if (level != cachedLevel || band != cachedBand || !bandBuffer) {
    if (level != cachedLevel || !bandBuffer) {
      if (bandBuffer) memory->table->free(memory, bandBuffer);
      cachedLevel = -1;
      cachedBand = -1;
      // The header check bounds this for level 0, the widest.
      int32_t bytes = planeCount * tileCounts(header, level).tilesAcross * kPlaneBytes;
      bandBuffer = memory->table->alloc(memory, bytes);
      if (!bandBuffer) return kErrOutOfMemory;
    }
    auto* address = static_cast<uint8_t*>(memory->table->lock(memory, bandBuffer));
    if (!address) return kErrOutOfMemory;
    result = loadBand(header, stream, address, planeCount, level, band, memory);
    memory->table->unlock(memory, bandBuffer);
    // After a failed load the buffer holds no band, whatever the key said before.
    cachedLevel = result == kOk ? level : -1;
    cachedBand = result == kOk ? band : -1;
    if (result != kOk) return result;
  }

  RowConversion convert = conversionFor(header.colorMode);
  if (!convert) return kErrBadFormat;
  auto* address = static_cast<const uint8_t*>(memory->table->lock(memory, bandBuffer));
  if (!address) return kErrOutOfMemory;
  result = convert(row, level, description, address, rowBuffer, header, planeCount);
  memory->table->unlock(memory, bandBuffer);
  return result;
}
