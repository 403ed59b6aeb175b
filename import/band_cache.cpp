// The band cache: one decoded band of one level, loaded when a row outside it
// is asked for.
#include <algorithm>

#include "host/stream.h"
#include "import/qdx_reader.h"
#include "import/row_conversion.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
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

// Interleaves the planes of one tile into the band: every band row that the
// tile covers is written once, left to right. The plane count is a constant for
// the common cases, so that the compiler can unroll the inner loop.
template <int32_t kPlanes>
void interleaveRows(const uint8_t* planes, uint8_t* out, size_t rowStride, int32_t columns, int32_t planeCount) {
  int32_t count = kPlanes ? kPlanes : planeCount;
  for (int32_t r = 0; r < kTileSide; ++r, out += rowStride) {
    const uint8_t* in = planes + r * kTileSide;
    for (int32_t x = 0; x < columns; ++x) {
      for (int32_t p = 0; p < count; ++p) out[x * count + p] = in[p * kPlaneBytes + x];
    }
  }
}

// The real columns of tile `column` (not its padding) go into all 128 rows of the band.
void interleaveTile(const uint8_t* planes, uint8_t* band, int32_t tilesAcross, int32_t column, int32_t width,
                    int32_t planeCount) {
  int32_t firstX = column * kTileSide;
  int32_t columns = std::min(width - firstX, kTileSide);
  size_t rowStride = size_t(tilesAcross) * kTileSide * planeCount;
  uint8_t* out = band + size_t(firstX) * planeCount;
  switch (planeCount) {
    case 3: return interleaveRows<3>(planes, out, rowStride, columns, planeCount);
    case 4: return interleaveRows<4>(planes, out, rowStride, columns, planeCount);
    default: return interleaveRows<0>(planes, out, rowStride, columns, planeCount);
  }
}

// Decodes the first planeCount records of the group at `group` into the
// scratch planes, each record read where the one before it ended.
Result loadGroup(HostStream* stream, int32_t group, uint8_t* planes, int32_t planeCount, HostMemory* memory) {
  int64_t position = group;
  for (int32_t channel = 0; channel < planeCount; ++channel) {
    if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
    Result result = stream->table->setPosition(stream, static_cast<int32_t>(position));
    if (result != kOk) return result;
    uint8_t kind = 0;
    result = readExactly(stream, &kind, 1);
    if (result != kOk) return result;
    int32_t payloadLength = 0;
    result = decodeTileRecord(stream, kind, planes + channel * kPlaneBytes, &payloadLength, memory);
    if (result != kOk) return result;
    position += 1 + int64_t(payloadLength);
  }
  return kOk;
}

// The directory entries of a band's tiles stand side by side, so they are read
// a run at a time: a seek and a read per tile would pull the stream away from
// the groups, which follow one another in the file, for every tile.
Result readEntries(const QdxHeader& header, HostStream* stream, int32_t level, int32_t firstColumn, int32_t band,
                   int32_t count, uint8_t* entries) {
  int64_t position = tileEntryPosition(header, level, firstColumn, band);
  if (position + 4 * count > kMaxFileBytes) return kErrBadFormat;
  Result result = stream->table->setPosition(stream, static_cast<int32_t>(position));
  if (result != kOk) return result;
  return readExactly(stream, entries, 4 * count);
}

}  // namespace

Result QdxReader::loadBand(const QdxHeader& header, HostStream* stream, uint8_t* bandAddress, int32_t planeCount,
                           int32_t level, int32_t band, HostMemory* memory) {
  int32_t tilesAcross = tileCounts(header, level).tilesAcross;
  int32_t width = levelSize(header, level).width;
  // One scratch plane per channel read: a tile is interleaved once all its planes are decoded.
  MemoryHandle scratch = memory->table->alloc(memory, planeCount * kPlaneBytes);
  if (!scratch) return kErrOutOfMemory;
  auto* planes = static_cast<uint8_t*>(memory->table->lock(memory, scratch));
  Result result = planes ? kOk : kErrOutOfMemory;
  uint8_t entries[4 * kEntriesPerRead];
  for (int32_t first = 0; result == kOk && first < tilesAcross; first += kEntriesPerRead) {
    int32_t count = std::min(kEntriesPerRead, tilesAcross - first);
    result = readEntries(header, stream, level, first, band, count, entries);
    for (int32_t i = 0; result == kOk && i < count; ++i) {
      result = loadGroup(stream, readInt32(entries + 4 * i), planes, planeCount, memory);
      if (result == kOk) interleaveTile(planes, bandAddress, tilesAcross, first + i, width, planeCount);
    }
  }
  if (planes) memory->table->unlock(memory, scratch);
  memory->table->free(memory, scratch);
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
