// The band cache: one decoded band of one level, loaded when a row outside it
// is asked for.
#include <algorithm>

#include "host/stream.h"
#include "import/qdx_reader.h"
#include "import/row_conversion.h"
#include "qdx/geometry.h"
#include "qdx/tile_record.h"

namespace {

RowConversion conversionFor(int32_t colorMode) {
  switch (colorMode) {
    case kColorRgb: return convertRgbRow;
    case kColorCmyk: return convertCmykRow;
    case kColorGrey: return convertGreyRow;
    default: return nullptr;
  }
}

// Channel `channel` of the plane's real columns goes into every row of the band.
void scatterPlane(const uint8_t* plane, uint8_t* band, int32_t tilesAcross, int32_t column, int32_t width,
                  int32_t planeCount, int32_t channel) {
  int32_t firstX = column * kTileSide;
  int32_t columns = std::min(width - firstX, kTileSide);
  size_t rowStride = size_t(tilesAcross) * kTileSide * planeCount;
  uint8_t* out = band + size_t(firstX) * planeCount + channel;
  for (int32_t r = 0; r < kTileSide; ++r, out += rowStride) {
    const uint8_t* in = plane + r * kTileSide;
    for (int32_t x = 0; x < columns; ++x) out[size_t(x) * planeCount] = in[x];
  }
}

// The first planeCount records of the group at `group`, each read where the
// one before it ended.
Result loadGroup(HostStream* stream, int32_t group, uint8_t* plane, uint8_t* band, int32_t tilesAcross,
                 int32_t column, int32_t width, int32_t planeCount, HostMemory* memory) {
  int64_t position = group;
  for (int32_t channel = 0; channel < planeCount; ++channel) {
    if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
    Result result = stream->table->setPosition(stream, static_cast<int32_t>(position));
    if (result != kOk) return result;
    uint8_t kind = 0;
    int32_t countRead = 0;
    result = stream->table->read(stream, &kind, 1, &countRead);
    if (result != kOk) return result;
    if (countRead != 1) return kErrOutOfMemory;
    int32_t payloadLength = 0;
    result = decodeTileRecord(stream, kind, plane, &payloadLength, memory);
    if (result != kOk) return result;
    scatterPlane(plane, band, tilesAcross, column, width, planeCount, channel);
    position += 1 + int64_t(payloadLength);
  }
  return kOk;
}

}  // namespace

Result QdxReader::loadBand(const QdxHeader& header, HostStream* stream, uint8_t* bandAddress, int32_t planeCount,
                           int32_t level, int32_t band, HostMemory* memory) {
  int32_t tilesAcross = tileCounts(header, level).tilesAcross;
  int32_t width = levelSize(header, level).width;
  MemoryHandle scratch = memory->table->alloc(memory, kPlaneBytes);
  if (!scratch) return kErrOutOfMemory;
  auto* plane = static_cast<uint8_t*>(memory->table->lock(memory, scratch));
  Result result = plane ? kOk : kErrOutOfMemory;
  for (int32_t column = 0; result == kOk && column < tilesAcross; ++column) {
    int32_t group = 0;
    result = readTileOffset(header, stream, level, column, band, &group);
    if (result == kOk) {
      result = loadGroup(stream, group, plane, bandAddress, tilesAcross, column, width, planeCount, memory);
    }
  }
  if (plane) memory->table->unlock(memory, scratch);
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
