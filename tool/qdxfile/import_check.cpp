#include "tool/qdxfile/import_check.h"

#include <cstring>
#include <set>
#include <vector>

#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/tile_record.h"
#include "tool/qdxfile/walk.h"

namespace {

std::string sizeText(int64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// The bytes one record takes at `offset`, -1 for a kind no reader knows (the
// plug-in says kErrBadFormat for it, not a truncation); false when the record
// can't be read from the file.
bool recordLength(const PositionedFile& file, int64_t offset, int64_t* length) {
  uint8_t kind = 0;
  std::string ignored;
  if (!file.readAt(offset, &kind, 1, &ignored)) return false;
  if (kind == kTileRaw) {
    *length = kRawRecordBytes;
  } else if (kind == kTileSolid) {
    *length = 2;
  } else if (kind == kTileRunLength) {
    uint8_t count[4];
    if (!file.readAt(offset + 1, count, 4, &ignored)) return false;
    *length = 5 + int64_t(uint32_t(readInt32(count)));
  } else {
    *length = -1;
  }
  return true;
}

}  // namespace

int32_t planesRead(int32_t colorMode, Layout layout) {
  bool alpha = layout == Layout::Rgba || layout == Layout::GreyAlpha;
  if (colorMode == kColorCmyk) return alpha ? 5 : 4;
  if (colorMode == kColorGrey) return alpha ? 2 : 1;
  return alpha ? 4 : 3;
}

bool checkQdxFile(const std::string& path, QdxFileFacts* facts, std::string* error) {
  if (!facts->file.open(path, error)) return false;
  facts->bytes = facts->file.size();
  if (facts->bytes == 0) {
    *error = "'" + path + "' is empty (0 bytes), not a QDX file";
    return false;
  }
  uint8_t bytes[kHeaderBytes] = {};
  size_t got = facts->bytes < kHeaderBytes ? size_t(facts->bytes) : size_t(kHeaderBytes);
  if (!facts->file.readAt(0, bytes, got, error)) return false;
  size_t compared = got < size_t(kMagicBytes) ? got : size_t(kMagicBytes);
  bool signature = std::memcmp(bytes, kQdxMagic, compared) == 0;
  decodeHeader(bytes, &facts->header);
  const QdxHeader& header = facts->header;
  // The plug-in doesn't look at the signature: a file without it is still read when its version is right.
  if (!signature && (got < size_t(kHeaderBytes) || header.version != kQdxVersion)) {
    *error = "'" + path + "' is not a QDX file: it does not begin with the QDX signature";
    return false;
  }
  if (got < size_t(kHeaderBytes)) {
    *error = "'" + path + "' is truncated: it has " + sizeText(facts->bytes) + ", fewer than the " +
             sizeText(kHeaderBytes) + " of a QDX header";
    return false;
  }
  if (header.width < 0 || header.height < 0) {
    *error = "'" + path + "' is damaged: its header claims " + std::to_string(header.width) + "x" +
             std::to_string(header.height) + " pixels";
    return false;
  }
  int64_t directoryEnd = kDirectoryOffset + 4 * totalTiles(header);
  if (directoryEnd > kMaxFileBytes) {
    *error = "'" + path + "' is damaged: its header claims " + std::to_string(header.width) + "x" +
             std::to_string(header.height) + " pixels, whose tile directory alone takes " + sizeText(directoryEnd) +
             ", more than a QDX file can address";
    return false;
  }
  if (directoryEnd > facts->bytes) {
    *error = "'" + path + "' is truncated: its header claims " + std::to_string(header.width) + "x" +
             std::to_string(header.height) + " pixels, whose tile directory alone takes " +
             sizeText(directoryEnd) + " of file, and the file has " + sizeText(facts->bytes);
    return false;
  }
  return true;
}

bool checkLevelEntries(const QdxFileFacts& facts, int32_t level, std::string* error) {
  const std::string& path = facts.file.path();
  int32_t first = level < 0 ? 0 : level, last = level < 0 ? kLevelCount - 1 : level;
  std::vector<uint8_t> entries;
  for (int32_t l = first; l <= last; ++l) {
    TileCounts counts = tileCounts(facts.header, l);
    int64_t tiles = int64_t(counts.tilesAcross) * counts.tilesDown;
    if (tiles == 0) continue;
    entries.resize(size_t(counts.tilesAcross) * 4);  // one tile row at a time: within the file, checked above
    for (int32_t row = 0; row < counts.tilesDown; ++row) {
      if (!facts.file.readAt(tileEntryPosition(facts.header, l, 0, row), entries.data(), entries.size(), error)) {
        return false;
      }
      for (int32_t column = 0; column < counts.tilesAcross; ++column) {
        int64_t offset = readInt32(&entries[size_t(column) * 4]);
        if (offset >= 0 && offset + 2 <= facts.bytes) continue;  // room for one record at least
        *error = "'" + path + "' is " + (offset < 0 ? "damaged" : "truncated") + ": " + tileName(l, column, row) +
                 " is said to start at byte " + std::to_string(offset) + ", and the file has " +
                 sizeText(facts.bytes);
        return false;
      }
    }
  }
  return true;
}

bool findTruncatedGroup(const QdxFileFacts& facts, int32_t level, int32_t planes, std::string* finding) {
  if (level < 0 || level >= kLevelCount) return false;
  const std::string& path = facts.file.path();
  std::string ignored;
  TileCounts counts = tileCounts(facts.header, level);
  std::set<int64_t> walked;  // many entries may share one group
  uint8_t entry[4];
  for (int32_t row = 0; row < counts.tilesDown; ++row) {
    for (int32_t column = 0; column < counts.tilesAcross; ++column) {
      if (!facts.file.readAt(tileEntryPosition(facts.header, level, column, row), entry, 4, &ignored)) return false;
      int64_t start = readInt32(entry);
      if (start < 0 || !walked.insert(start).second) continue;
      int64_t at = start;
      for (int32_t plane = 0; plane < planes; ++plane) {
        int64_t length = 0;  // stays 0 when the record can't be read
        if (recordLength(facts.file, at, &length) && length < 0) break;
        if (length == 0 || at + length > facts.bytes) {
          *finding = "'" + path + "' is truncated: the tile group of " + tileName(level, column, row) +
                     ", from byte " + std::to_string(start) + ", runs past the end of the file (" +
                     sizeText(facts.bytes) + ")";
          return true;
        }
        at += length;
      }
    }
  }
  return false;
}
