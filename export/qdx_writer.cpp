#include "export/qdx_writer.h"

#include <cstring>

#include "host/stream.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/pixel_shuffle.h"
#include "qdx/tile_record.h"

namespace {

constexpr int32_t kResolutionScale = 1000;
constexpr uint8_t kOpaque = 255;

struct ChannelBytes {
  uint8_t flag;
  uint16_t color[4];
};

// RGB with alpha last; three-channel files use the first three.
const ChannelBytes kRgbChannels[4] = {
    {255, {255, 0, 0, 0}}, {255, {0, 255, 0, 0}}, {255, {0, 0, 255, 0}}, {0, {0, 0, 0, 0}}};
const ChannelBytes kCmykChannels[4] = {
    {255, {255, 0, 0, 0}}, {255, {0, 255, 0, 0}}, {255, {0, 0, 255, 0}}, {255, {0, 0, 0, 255}}};

void setChannels(QdxHeader* header, int32_t channelCount, int32_t colorMode, const ChannelBytes* channels) {
  header->channelCount = channelCount;
  header->colorMode = colorMode;
  for (int32_t c = 0; c < channelCount; ++c) {
    header->channelMask |= 1 << c;
    header->channelFlags[c] = channels[c].flag;
    std::memcpy(header->channelColors[c], channels[c].color, sizeof channels[c].color);
  }
}

// Everything the file and the band block will need, counted in 64 bits so
// that an image too large for int32 offsets is refused before any write.
bool fitsFile(const QdxHeader& header) {
  if (header.width <= 0 || header.height <= 0 || header.channelCount <= 0) return false;
  int64_t tiles = totalTiles(header);
  if (tiles > kMaxFileBytes / kRawRecordBytes) return false;  // keeps the products below within 64 bits
  int64_t fileBytes = kDirectoryOffset + 4 * tiles + tiles * header.channelCount * kRawRecordBytes;
  return fileBytes <= kMaxFileBytes && rawBandBytes(header, 0, header.channelCount) <= kMaxFileBytes;
}

uint8_t* lockBlock(HostMemory* memory, MemoryHandle block) {
  return static_cast<uint8_t*>(memory->table->lock(memory, block));
}

void unlockBlock(HostMemory* memory, MemoryHandle block) { memory->table->unlock(memory, block); }

Result writeBytes(HostStream* stream, const void* bytes, int32_t count) {
  int32_t written = 0;
  return stream->table->write(stream, bytes, count, &written);
}

// Allocates and clears a block; leaves it unlocked.
Result allocCleared(HostMemory* memory, int32_t bytes, MemoryHandle* block) {
  *block = memory->table->alloc(memory, bytes);
  if (!*block) return kErrOutOfMemory;
  uint8_t* address = lockBlock(memory, *block);
  if (!address) return kErrOutOfMemory;
  std::memset(address, 0, bytes);
  unlockBlock(memory, *block);
  return kOk;
}

void widenRow(const uint8_t* rgb, int32_t pixels, uint8_t* rgba) {
  for (int32_t x = 0; x < pixels; ++x) {
    rgba[4 * x] = rgb[3 * x];
    rgba[4 * x + 1] = rgb[3 * x + 1];
    rgba[4 * x + 2] = rgb[3 * x + 2];
    rgba[4 * x + 3] = kOpaque;
  }
}

// Row r of every plane of the band takes the row's samples of its tile column.
void distributeRow(const QdxHeader& header, uint8_t* band, int32_t r, const uint8_t* row) {
  int32_t channels = header.channelCount;
  int32_t across = tileCounts(header, 0).tilesAcross;
  uint8_t* planes[kMaxChannels];
  for (int32_t t = 0; t < across; ++t) {
    int32_t x0 = t * kTileSide;
    int32_t count = header.width - x0 < kTileSide ? header.width - x0 : kTileSide;
    uint8_t* group = band + int64_t(t) * channels * kRawRecordBytes;
    for (int32_t c = 0; c < channels; ++c) planes[c] = group + c * kRawRecordBytes + 1 + kTileSide * r;
    splitPixels(row + int64_t(x0) * channels, count, channels, planes);
  }
}

}  // namespace

void QdxWriter::init(const ImageDescription& description, HostMemory* memoryService, HostStream* target,
                     int32_t exportWithAlpha) {
  expandRgbToRgba = 0;
  bandBytes = 0;
  bandBlock = nullptr;
  directoryBlock = nullptr;
  memory = memoryService;
  stream = target;
  if (memory) addReference(memory);
  if (stream) addReference(stream);
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.magic, kQdxMagic, kMagicBytes);
  header.version = kQdxVersion;
  header.width = description.width;
  header.height = description.height;
  header.resolutionUnit = kResolutionPerInch;
  // Wraps like the int32 it is stored as, rather than overflowing.
  header.resolution = static_cast<int32_t>(static_cast<uint32_t>(description.secondResolution) * kResolutionScale);
  switch (description.pixelType) {
    case kPixelRgb:
      expandRgbToRgba = exportWithAlpha == 1 ? 1 : 0;
      setChannels(&header, expandRgbToRgba ? 4 : 3, kColorRgb, kRgbChannels);
      break;
    case kPixelRgba:
      setChannels(&header, 4, kColorRgb, kRgbChannels);
      break;
    case kPixelCmyk:
      setChannels(&header, 4, kColorCmyk, kCmykChannels);
      break;
    default:
      break;
  }
}

Result QdxWriter::writeHeader() {
  if (!fitsFile(header)) return kErrFailed;
  // The band is held as it goes to the file: raw records, kind bytes and all.
  bandBytes = static_cast<int32_t>(rawBandBytes(header, 0, header.channelCount));
  Result result = allocCleared(memory, bandBytes, &bandBlock);
  if (result != kOk) return result;
  uint8_t bytes[kHeaderBytes];
  encodeHeader(header, bytes);
  result = writeBytes(stream, bytes, kHeaderBytes);
  if (result != kOk) return result;
  // The provisional directory: every entry 0 until its group is written.
  int32_t directoryBytes = static_cast<int32_t>(4 * totalTiles(header));
  directoryBlock = memory->table->alloc(memory, directoryBytes);
  if (!directoryBlock) return kErrOutOfMemory;
  uint8_t* directory = lockBlock(memory, directoryBlock);
  if (!directory) return kErrOutOfMemory;
  std::memset(directory, 0, directoryBytes);
  result = writeBytes(stream, directory, directoryBytes);
  unlockBlock(memory, directoryBlock);
  return result;
}

namespace {

// Writes band b in one go, records each group's offset, clears the band.
Result flushBand(QdxWriter& writer, uint8_t* band, int32_t b) {
  uint8_t* directory = lockBlock(writer.memory, writer.directoryBlock);
  if (!directory) return kErrOutOfMemory;
  HostStream* stream = writer.stream;
  int32_t groupBytes = writer.header.channelCount * kRawRecordBytes;
  int32_t across = tileCounts(writer.header, 0).tilesAcross;
  int32_t position = 0;
  Result result = stream->table->getPosition(stream, &position);
  if (result == kOk) {
    for (int32_t t = 0; t < across; ++t) writeInt32(directory + 4 * (b * across + t), position + t * groupBytes);
    result = writeBytes(stream, band, writer.bandBytes);
  }
  // Every row of a whole band overwrites its samples up to the width, and
  // nothing writes the padding beyond: only a last band short of rows needs
  // the block cleared, for the rows that no row reaches.
  int32_t nextRow = (b + 1) * kTileSide;
  if (result == kOk && writer.header.height - nextRow < kTileSide) std::memset(band, 0, writer.bandBytes);
  unlockBlock(writer.memory, writer.directoryBlock);
  if (result == kOk) result = writer.writeDirectory();
  return result;
}

}  // namespace

Result QdxWriter::putRow(int32_t row, const uint8_t* data, int32_t byteCount) {
  // The row number addresses directory entries and the buffer is the host's:
  // neither may reach past what the image holds.
  if (row < 0 || row >= header.height) return kErrFailed;
  int32_t sourceBytes = expandRgbToRgba ? 3 : header.channelCount;
  if (byteCount < int64_t(header.width) * sourceBytes) return kErrFailed;

  Result result = kOk;
  MemoryHandle wideBlock = nullptr;
  uint8_t* wideRow = nullptr;
  if (expandRgbToRgba) {
    int64_t wideBytes = 4 * int64_t(byteCount) / 3;
    if (wideBytes <= kMaxFileBytes) wideBlock = memory->table->allocAlt(memory, static_cast<int32_t>(wideBytes));
    if (wideBlock) wideRow = lockBlock(memory, wideBlock);
    if (wideRow) {
      widenRow(data, byteCount / 3, wideRow);
      data = wideRow;
    } else {
      result = kErrOutOfMemory;
    }
  }
  uint8_t* band = nullptr;
  if (result == kOk) {
    band = lockBlock(memory, bandBlock);
    if (!band) result = kErrOutOfMemory;
  }
  if (result == kOk) {
    int32_t r = row % kTileSide;
    distributeRow(header, band, r, data);
    if (r == kTileSide - 1 || row == header.height - 1) result = flushBand(*this, band, row / kTileSide);
  }
  if (band) unlockBlock(memory, bandBlock);
  if (wideRow) unlockBlock(memory, wideBlock);
  if (wideBlock) memory->table->free(memory, wideBlock);
  return result;
}

Result QdxWriter::writeDirectory() {
  int32_t position = 0;
  Result result = stream->table->getPosition(stream, &position);
  if (result != kOk) return result;
  // The block holds the entries as the file does, little-endian.
  int32_t bytes = memory->table->getSize(memory, directoryBlock);
  const uint8_t* entries = lockBlock(memory, directoryBlock);
  if (!entries) result = kErrOutOfMemory;
  if (result == kOk) result = stream->table->setPosition(stream, kDirectoryOffset);
  if (result == kOk) result = writeBytes(stream, entries, bytes);
  if (entries) unlockBlock(memory, directoryBlock);
  // Left at 512, the next group would overwrite the directory: a failed
  // return is a failure of the whole rewrite.
  Result restored = stream->table->setPosition(stream, position);
  return result != kOk ? result : restored;
}

void QdxWriter::release() {
  if (memory) {
    if (bandBlock) memory->table->free(memory, bandBlock);
    if (directoryBlock) memory->table->free(memory, directoryBlock);
    bandBlock = nullptr;
    directoryBlock = nullptr;
    dropReference(memory);
  }
  dropReference(stream);
}
