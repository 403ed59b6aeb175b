#include "tool/qdxfile/import_check.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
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

namespace {

// The first of tiles [from, to) of the level, in the import's order, whose
// entry or records the codec refuses: its index in `fault` and the message in
// `error`; `fault` stays -1 when all are taken.
struct TileRange {
  int64_t from = 0, to = 0;
  int64_t fault = -1;
  std::string error;
};

void judgeRange(const QdxFile& qdx, int32_t level, int32_t planes, TileRange* range) {
  FileSource source = qdx.source();
  TileCounts counts = tileCounts(qdx.header, level);
  int64_t first = firstTile(qdx.header, level);
  std::vector<int64_t> judged(kJudgedSlots, -1);
  std::vector<uint8_t> entries;
  for (int64_t from = range->from; from < range->to; from += kEntriesPerRead) {
    int64_t count = range->to - from < kEntriesPerRead ? range->to - from : kEntriesPerRead;
    entries.resize(size_t(4 * count));  // within the file: the directory fits it
    if (!qdx.file.readAt(kDirectoryOffset + 4 * (first + from), entries.data(), entries.size(), &range->error)) {
      range->fault = from;
      return;
    }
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
        range->error = refusalMessage(qdx, f, tileName(level, tile % counts.tilesAcross, tile / counts.tilesAcross));
        range->fault = tile;
        return;
      }
    }
  }
}

// Judging a record costs a read of a few bytes, a system call each: a large
// level is judged in parts side by side. Under Windows the reads of one file
// take its lock in turn, so it is judged in one part.
#if defined(_WIN32)
constexpr int64_t kParts = 1;
#else
constexpr int64_t kParts = 4;
#endif
constexpr int64_t kTilesPerPart = 1024;

}  // namespace

bool checkLevelRecords(const QdxFile& qdx, int32_t level, Layout layout, std::string* error) {
  int32_t planes = planesRead(qdx.header.colorMode, layout);
  TileCounts counts = tileCounts(qdx.header, level);
  int64_t tiles = int64_t(counts.tilesAcross) * counts.tilesDown;
  int64_t parts = std::clamp<int64_t>(tiles / kTilesPerPart, 1, kParts);
  std::vector<TileRange> ranges(static_cast<size_t>(parts));
  for (int64_t p = 0; p < parts; ++p) {
    ranges[size_t(p)].from = tiles * p / parts;
    ranges[size_t(p)].to = tiles * (p + 1) / parts;
  }
  std::vector<std::thread> judges;
  try {
    for (size_t p = 1; p < ranges.size(); ++p) judges.emplace_back(judgeRange, std::cref(qdx), level, planes, &ranges[p]);
  } catch (const std::system_error&) {
    // No thread for a part: its judging stays to this one.
  }
  for (size_t p = judges.size() + 1; p < ranges.size(); ++p) judgeRange(qdx, level, planes, &ranges[p]);
  judgeRange(qdx, level, planes, &ranges[0]);
  for (std::thread& judge : judges) judge.join();
  for (const TileRange& range : ranges) {
    if (range.fault < 0) continue;
    *error = range.error;
    return false;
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
