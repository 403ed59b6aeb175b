#include "tool/qdxfile/import_check.h"

#include <vector>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/tile_reader.h"
#include "tool/qdxfile/finding_text.h"

namespace {

constexpr int64_t kEntriesPerRead = 16384;  // 64 KiB of directory at a time
constexpr int kJudgedSlots = 4096;          // groups remembered, so that one shared by many is walked once

bool withAlpha(Layout layout) { return layout == Layout::Rgba || layout == Layout::GreyAlpha; }

}  // namespace

int32_t planesRead(int32_t colorMode, Layout layout) { return colorComponents(colorMode) + (withAlpha(layout) ? 1 : 0); }

bool checkLevelRecords(const QdxFile& qdx, int32_t level, Layout layout, std::string* error) {
  FileSource source = qdx.source();
  int32_t planes = planesRead(qdx.header.colorMode, layout);
  TileCounts counts = tileCounts(qdx.header, level);
  int64_t tiles = int64_t(counts.tilesAcross) * counts.tilesDown;
  int64_t first = firstTile(qdx.header, level);
  std::vector<int64_t> judged(kJudgedSlots, -1);
  std::vector<uint8_t> entries;
  for (int64_t from = 0; from < tiles; from += kEntriesPerRead) {
    int64_t count = tiles - from < kEntriesPerRead ? tiles - from : kEntriesPerRead;
    entries.resize(size_t(4 * count));  // within the file: the directory fits it
    if (!qdx.file.readAt(kDirectoryOffset + 4 * (first + from), entries.data(), entries.size(), error)) return false;
    for (int64_t i = 0; i < count; ++i) {
      int64_t tile = from + i;
      int64_t offset = readInt32(entries.data() + 4 * i);
      Finding f = kNoFinding;
      if (offset < 0) {
        f = {kFindingEntryNegative, kDirectoryOffset + 4 * (first + tile), offset, -1};
      } else if (offset >= qdx.bytes()) {
        f = {kFindingEntryPastEnd, kDirectoryOffset + 4 * (first + tile), offset, -1};
      } else if (judged[size_t(offset % kJudgedSlots)] != offset) {
        f = judgeGroup(&source.head, offset, planes);
        judged[size_t(offset % kJudgedSlots)] = offset;
      }
      if (f.code) {
        *error = refusalMessage(qdx, f, tileName(level, tile % counts.tilesAcross, tile / counts.tilesAcross));
        return false;
      }
    }
  }
  return true;
}

bool findLevelFault(const QdxFile& qdx, int32_t level, Layout layout, std::string* finding) {
  if (level < 0 || level >= kLevelCount) return false;
  FileSource source = qdx.source();
  int32_t planes = planesRead(qdx.header.colorMode, layout);
  TileCounts counts = tileCounts(qdx.header, level);
  std::vector<uint8_t> decoded(size_t(planes) * kPlaneBytes);
  for (int32_t row = 0; row < counts.tilesDown; ++row) {
    for (int32_t column = 0; column < counts.tilesAcross; ++column) {
      Finding f = readTile(&source.head, qdx.header, level, column, row, planes, decoded.data());
      if (f.code == kFindingNone) continue;
      *finding = refusalMessage(qdx, f, tileName(level, column, row));
      return true;
    }
  }
  return false;
}
