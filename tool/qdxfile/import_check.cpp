/*
 * Checks the tile groups of one level before their pixels are used. A LevelJudge goes through the
 * level row by row on its own thread, ahead of the reader, and `judged` holds the reader back
 * until its row has been taken or a fault refused. If no thread can be started, `judged` does the
 * same work itself. The row counter, entry buffer and remembered groups belong to whichever thread
 * does the judging; the results pass through the mutex and the atomic row count. findLevelFault
 * stands apart and decodes each tile in turn on the caller's thread.
 */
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

// A layout without alpha leaves the file's alpha record out: CMYK gives 4 planes, or 5 when the
// layout has alpha.
int32_t planesRead(int32_t colorMode, Layout layout) { return colorComponents(colorMode) + (withAlpha(layout) ? 1 : 0); }

LevelJudge::LevelJudge(const QdxFile& qdx, int32_t level, Layout layout)
    : qdx_(qdx),
      level_(level),
      planes_(planesRead(qdx.header.colorMode, layout)),
      counts_(tileCounts(qdx.header, level)),
      firstTile_(firstTile(qdx.header, level)),
      source_(qdx.source()),
      judgedGroups_(kJudgedSlots, -1) {
  try {
    thread_ = std::thread(&LevelJudge::judgeAhead, this);
  } catch (const std::system_error&) {
    // No thread: `judged` judges each row when it is asked for.
  }
}

LevelJudge::~LevelJudge() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The thread uses this object's members, so it must end first. It looks at stopping_ after each
  // row, so the wait lasts no longer than the row in hand.
  thread_.join();
}

bool LevelJudge::judged(int32_t tileRow, std::string* error) {
  // A row past the level's end is answered as its last row.
  tileRow = std::min(tileRow, counts_.tilesDown - 1);
  // The usual way out, without the lock. The acquire pairs with the release that follows each
  // judged row.
  if (rowsTaken_.load(std::memory_order_acquire) > tileRow) return true;
  if (!thread_.joinable()) {
    while (nextRow_ <= tileRow) {
      if (!judgeRow(error)) return false;
      rowsTaken_.store(nextRow_, std::memory_order_release);
    }
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return refused_ || rowsTaken_.load(std::memory_order_relaxed) > tileRow; });
  // Asked before the refusal is given, so a fault further down does not spoil earlier rows: with
  // row 5 refused, row 4 still gives true.
  if (rowsTaken_.load(std::memory_order_relaxed) > tileRow) return true;
  *error = refusal_;
  return false;
}

void LevelJudge::judgeAhead() {
  std::string refusal;
  while (nextRow_ < counts_.tilesDown) {
    bool taken = judgeRow(&refusal);
    // The results change under the lock, so a waiter cannot miss the notice between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken) {
      rowsTaken_.store(nextRow_, std::memory_order_release);
    } else {
      refused_ = true;
      refusal_ = refusal;
    }
    changed_.notify_all();
    if (!taken || stopping_) return;
  }
}

bool LevelJudge::judgeRow(std::string* refusal) {
  // Tile numbers within the level: with 10 tiles across, row 3 covers 30 to 39. Adding firstTile_
  // gives the place in the whole directory.
  int64_t from = int64_t(nextRow_) * counts_.tilesAcross, to = from + counts_.tilesAcross;
  // A row of 20000 tiles takes two reads, of 16384 and 3616 entries.
  for (; from < to; from += kEntriesPerRead) {
    int64_t count = std::min(to - from, kEntriesPerRead);
    entries_.resize(size_t(4 * count));  // within the file: the directory fits it
    if (!qdx_.file.readAt(kDirectoryOffset + 4 * (firstTile_ + from), entries_.data(), entries_.size(), refusal)) {
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      int64_t tile = from + i;
      int64_t offset = readInt32(entries_.data() + 4 * i);
      Finding f = kNoFinding;
      if (offset < 0) {
        f = {kFindingEntryNegative, kDirectoryOffset + 4 * (firstTile_ + tile), offset, -1};
      } else if (offset >= qdx_.bytes()) {
        // Each slot remembers one offset, and the starting -1 matches none. Offsets 5000 and 9096
        // share slot 904 and push each other out, which costs only a repeated judgement.
        f = {kFindingEntryPastEnd, kDirectoryOffset + 4 * (firstTile_ + tile), offset, -1};
      } else if (judgedGroups_[size_t(offset % kJudgedSlots)] != offset) {
        f = judgeGroup(&source_.head, offset, planes_);
        judgedGroups_[size_t(offset % kJudgedSlots)] = offset;
      }
      if (f.code) {
        *refusal = refusalMessage(qdx_, f, tileName(level_, tile % counts_.tilesAcross, tile / counts_.tilesAcross));
        return false;
      }
    }
  }
  ++nextRow_;
  return true;
}

bool checkLevelRecords(const QdxFile& qdx, int32_t level, Layout layout, std::string* error) {
  LevelJudge judge(qdx, level, layout);
  return judge.judged(tileCounts(qdx.header, level).tilesDown - 1, error);
}

// True means a fault was found, the opposite sense to checkLevelRecords. A level that does not
// exist gives false, like a sound one.
bool findLevelFault(const QdxFile& qdx, int32_t level, Layout layout, std::string* finding) {
  if (level < 0 || level >= kLevelCount) return false;
  FileSource source = qdx.source();
  int32_t planes = planesRead(qdx.header.colorMode, layout);
  TileCounts counts = tileCounts(qdx.header, level);
  // Scratch space that each tile overwrites; only the finding is kept.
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
