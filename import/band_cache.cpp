// The band cache: one decoded band of one level, loaded when a row outside it
// is asked for. The band holds each tile's planes as raw records, the way the
// writer's files hold them.
#include <algorithm>

#include "host/stream.h"
#include "import/qdx_reader.h"
#include "import/row_conversion.h"
#include "import/stream_source.h"
#include "import/tile_decoder.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/pixel_shuffle.h"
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

// One band's loading. Each group is read straight into its tile's place in
// the band, and as many groups in one read as stand side by side as whole
// raw groups: the records of a file from the writer land where they belong.
// A group whose records are not all raw is put in place record by record,
// decoded into scratch planes, obtained on the first such record, from the
// bytes read for it or, past them, from the stream.
struct BandLoad {
  StreamSource source;
  HostMemory* memory;
  uint8_t* band;
  int32_t planeCount;
  int32_t groupBytes;     // planeCount raw records: a tile's place in the band
  MemoryHandle scratchBlock = nullptr;
  uint8_t* scratch = nullptr;
  int32_t firstColumn = 0;  // the tile column of offsets[0]
  int32_t offsets[kEntriesPerRead] = {};
  int32_t sortedOffsets[kEntriesPerRead] = {};
  int32_t offsetCount = 0;
};

uint8_t* placeOf(const BandLoad& load, int32_t index) {
  return load.band + int64_t(load.firstColumn + index) * load.groupBytes;
}

// Where the group at `offset` can end at most: a whole group of raw
// records, the next group of the band, or the end of the stream.
int64_t extentEnd(const BandLoad& load, int32_t offset) {
  int64_t end = std::min<int64_t>(int64_t(offset) + load.groupBytes, load.source.head.size);
  const int32_t* sortedEnd = load.sortedOffsets + load.offsetCount;
  const int32_t* next = std::upper_bound(load.sortedOffsets, sortedEnd, offset);
  if (next != sortedEnd) end = std::min<int64_t>(end, *next);
  return end;
}

Result ensureScratch(BandLoad& load) {
  if (load.scratch) return kOk;
  if (!load.scratchBlock) load.scratchBlock = load.memory->table->alloc(load.memory, load.planeCount * kPlaneBytes);
  if (load.scratchBlock) load.scratch = static_cast<uint8_t*>(load.memory->table->lock(load.memory, load.scratchBlock));
  return load.scratch ? kOk : kErrOutOfMemory;
}

// Decodes the record at `position` into scratch plane p; `held` holds the
// group's first heldBytes bytes, the group starting at `offset`.
Result decodeRecord(BandLoad& load, int64_t position, int64_t offset, const uint8_t* held, int64_t heldBytes,
                    int32_t p, int32_t* payloadLength) {
  if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
  int64_t at = position - offset;
  uint8_t kind = 0;
  Result result = kOk;
  if (at < heldBytes) {
    kind = held[at];
  } else {
    result = readStreamAt(&load.source, position, &kind, 1);
    if (result != kOk) return result;
  }
  if (!knownRecordKind(kind)) return kErrBadFormat;
  result = ensureScratch(load);
  if (result != kOk) return result;
  uint8_t* plane = load.scratch + p * kPlaneBytes;
  int64_t payloadHeld = heldBytes - at - 1;
  if (payloadHeld > 0 && decodeHeldRecord(held + at + 1, payloadHeld, kind, plane, payloadLength, &result)) {
    return result;
  }
  result = seekStream(&load.source, position + 1);
  load.source.at = -1;
  if (result == kOk) result = decodeTileRecord(load.source.stream, kind, plane, payloadLength, load.memory);
  return result;
}

// The group of tile `index`, whose first heldBytes bytes stand in its place:
// raw records where a raw group has them are in place already; from the first
// record that isn't, each is decoded, each starting where the one before it
// ended, and then moved into place.
Result settleGroup(BandLoad& load, int32_t index, int64_t heldBytes) {
  uint8_t* place = placeOf(load, index);
  int32_t first = 0;
  while (first < load.planeCount) {
    int64_t at = int64_t(first) * kRawRecordBytes;
    if (at + kRawRecordBytes > heldBytes || place[at] != kTileRaw) break;
    ++first;
  }
  int64_t offset = load.offsets[index];
  int64_t position = offset + int64_t(first) * kRawRecordBytes;
  for (int32_t p = first; p < load.planeCount; ++p) {
    int32_t payloadLength = 0;
    Result result = decodeRecord(load, position, offset, place, heldBytes, p, &payloadLength);
    if (result != kOk) return result;
    position += 1 + int64_t(payloadLength);
  }
  for (int32_t p = first; p < load.planeCount; ++p) {
    copyBytes(place + p * kRawRecordBytes + 1, load.scratch + p * kPlaneBytes, kPlaneBytes);
  }
  return kOk;
}

// Reads group `index` and the whole raw groups that follow it in the file, in
// one read; returns how many it read in `count`.
Result loadRun(BandLoad& load, int32_t index, int32_t* count) {
  int32_t start = load.offsets[index];
  if (start < 0) return kErrBadFormat;
  int64_t end = extentEnd(load, start);
  int32_t groups = 1;
  if (end - start == load.groupBytes) {
    while (index + groups < load.offsetCount) {
      int32_t next = load.offsets[index + groups];
      if (next != end || extentEnd(load, next) - next != load.groupBytes) break;
      end += load.groupBytes;
      ++groups;
    }
  }
  *count = groups;
  int64_t bytes = std::max<int64_t>(end - start, 0);  // nothing there: the record reads find out
  if (bytes > 0) {
    Result result = readStreamAt(&load.source, start, placeOf(load, index), static_cast<int32_t>(bytes));
    if (result != kOk) return result;
  }
  for (int32_t g = 0; g < groups; ++g) {
    int64_t held = g + 1 < groups ? load.groupBytes : bytes - int64_t(g) * load.groupBytes;
    Result result = settleGroup(load, index + g, held);
    if (result != kOk) return result;
  }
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
  Result result = readStreamAt(&load.source, position, entries, 4 * count);
  if (result != kOk) return result;
  for (int32_t i = 0; i < count; ++i) load.offsets[i] = readInt32(entries + 4 * i);
  std::copy_n(load.offsets, count, load.sortedOffsets);
  std::sort(load.sortedOffsets, load.sortedOffsets + count);
  load.offsetCount = count;
  load.firstColumn = firstColumn;
  return kOk;
}

}  // namespace

Result QdxReader::loadBand(const QdxHeader& header, HostStream* stream, uint8_t* bandAddress, int32_t planeCount,
                           int32_t level, int32_t band, HostMemory* memory) {
  if (planeCount < 1 || planeCount > kMaxReadPlanes) return kErrBadFormat;
  int32_t tilesAcross = tileCounts(header, level).tilesAcross;
  int32_t end = 0;
  Result result = stream->table->getEnd(stream, &end);
  BandLoad load = {streamSource(stream, end), memory, bandAddress, planeCount, planeCount * kRawRecordBytes};
  for (int32_t first = 0; result == kOk && first < tilesAcross; first += kEntriesPerRead) {
    int32_t count = std::min(kEntriesPerRead, tilesAcross - first);
    result = readEntries(load, header, level, first, band, count);
    for (int32_t i = 0; result == kOk && i < count;) {
      int32_t groups = 0;
      result = loadRun(load, i, &groups);
      i += groups;
    }
  }
  if (load.scratch) memory->table->unlock(memory, load.scratchBlock);
  if (load.scratchBlock) memory->table->free(memory, load.scratchBlock);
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
      // The header check bounds the planes of level 0, the widest, within
      // int32; with their kind bytes the widest few can't be asked for.
      int64_t bytes = rawBandBytes(header, level, planeCount);
      if (bytes > kMaxFileBytes) return kErrOutOfMemory;
      bandBuffer = memory->table->alloc(memory, static_cast<int32_t>(bytes));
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
