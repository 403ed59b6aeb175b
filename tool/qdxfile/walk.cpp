#include "tool/qdxfile/walk.h"

#include <algorithm>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/run_length.h"
#include "qdx/tile_reader.h"
#include "qdx/tile_record.h"
#include "tool/qdxfile/finding_text.h"
#include "tool/qdxfile/qdx_file.h"

namespace {

constexpr int64_t kEntriesPerChunk = 16384;    // 64 KiB of directory at a time
constexpr int64_t kRunBytesPerChunk = 65536;   // run data read at a time
constexpr int kMaxRecordCacheShift = 16;  // 65536 slots, 1.5 MiB

// What walking one record found; a record's soundness depends on its bytes
// alone, not on the group or channel that reached it.
struct RecordVerdict {
  int64_t length = 0;
  bool readable = false;
  // A fault first met behind the records readers read, reported as a warning:
  // met again within them, the record is walked again for its error.
  bool warned = false;
};

// The verdicts of recently walked records by offset, so that a record many
// entries point at is read and reported once. A slot holds one offset; a
// colliding offset replaces it, which keeps the memory bounded.
class RecordCache {
 public:
  RecordCache() { reserve(0); }
  // As many slots as the file may have records, up to a fixed bound.
  void reserve(int64_t records) {
    int shift = 4;
    while (shift < kMaxRecordCacheShift && (int64_t(1) << shift) < records) ++shift;
    slots_.assign(size_t(1) << shift, Slot());
    shift_ = 64 - shift;
  }
  bool find(int64_t offset, RecordVerdict* verdict) const {
    const Slot& slot = slots_[slotOf(offset)];
    if (slot.offset != offset) return false;
    *verdict = slot.verdict;
    return true;
  }
  void keep(int64_t offset, const RecordVerdict& verdict) { slots_[slotOf(offset)] = {offset, verdict}; }

 private:
  struct Slot {
    int64_t offset = -1;
    RecordVerdict verdict;
  };
  size_t slotOf(int64_t offset) const {
    return static_cast<size_t>((static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::vector<Slot> slots_;
  int shift_ = 0;
};

// Where in the tile grids a directory entry stands; empty levels are skipped.
class TileCursor {
 public:
  explicit TileCursor(const QdxHeader& header) {
    for (int32_t level = 0; level < kLevelCount; ++level) counts_[level] = tileCounts(header, level);
    skipEmptyLevels();
  }
  void advance() {
    if (level_ >= kLevelCount) return;
    if (++column_ < counts_[level_].tilesAcross) return;
    column_ = 0;
    if (++row_ < counts_[level_].tilesDown) return;
    row_ = 0;
    ++level_;
    skipEmptyLevels();
  }
  std::string name() const { return tileName(level_, column_, row_); }

 private:
  void skipEmptyLevels() {
    while (level_ < kLevelCount && int64_t(counts_[level_].tilesAcross) * counts_[level_].tilesDown == 0) ++level_;
  }
  TileCounts counts_[kLevelCount];
  int32_t level_ = 0, column_ = 0, row_ = 0;
};

class Walker {
 public:
  Walker(const QdxFile& qdx, FileWalk* walk) : qdx_(qdx), walk_(*walk) {}

  bool run(std::string* error);

 private:
  // Texts are made only for the problems kept: a hostile file may have billions.
  template <typename Text>
  void problem(int64_t offset, bool warning, Text text) {
    ++walk_.problemCount;
    if (warning) ++walk_.warningCount;
    if (walk_.problems.size() < kMaxProblemsKept) walk_.problems.push_back({offset, warning, text()});
  }
  void found(const Finding& f, const TileCursor* tile, bool warning) {
    problem(f.where, warning, [&] {
      return findingText(f, {&walk_.header, walk_.fileBytes, tile ? tile->name() : std::string()});
    });
  }
  void judgeHeader();
  bool walkDirectory(std::string* error);
  // Walks the records of the group at `offset` one after the other.
  bool walkGroup(int64_t offset, const TileCursor& tile, std::string* error);
  bool walkRecord(int64_t at, int32_t channel, const TileCursor& tile, RecordVerdict* verdict, std::string* error);
  // Judges the run data of the record; false only when the file cannot be read, and
  // *judged false once the run budget is spent.
  bool judgeRuns(const RecordHead& head, int32_t channel, const TileCursor& tile, Finding* finding, bool* judged,
                 std::string* error);

  const QdxFile& qdx_;
  FileWalk& walk_;
  RecordCache cache_;
  int32_t readPlanes_ = 0;  // records of a group that readers read; a fault behind them is a warning
  // Records may overlap, and walking each one's run data in full would then
  // cost the square of the file's size; past this much run data the walk stops.
  int64_t runBudget_ = 0;
  bool runBudgetSpent_ = false;
};

bool Walker::run(std::string* error) {
  walk_.fileBytes = qdx_.bytes();
  walk_.header = qdx_.header;
  int64_t addressable = walk_.fileBytes < kMaxFileBytes ? walk_.fileBytes : kMaxFileBytes;
  runBudget_ = 2 * addressable + (int64_t(16) << 20);
  Finding refusal = fileRefusal(walk_.header, walk_.fileBytes);
  if (refusal.code) walk_.refused = refusalMessage(qdx_, refusal);
  if (walk_.fileBytes < kHeaderBytes) {
    found(refusal, nullptr, false);
    return true;
  }
  walk_.headerRead = true;
  judgeHeader();
  return walkDirectory(error);
}

// Every header finding, in file order, then whether the directory fits the file.
void Walker::judgeHeader() {
  const QdxHeader& h = walk_.header;
  Finding findings[kMaxHeaderFindings];
  int32_t count = ::judgeHeader(h, findings);
  std::stable_sort(findings, findings + count, [](const Finding& a, const Finding& b) { return a.where < b.where; });
  for (int32_t i = 0; i < count; ++i) found(findings[i], nullptr, !refuses(findings[i].code));
  readPlanes_ = colorComponents(h.colorMode) == 0 ? storedChannels(h) : fullPlaneCount(h);
  if (h.width <= 0 || h.height <= 0) return;
  walk_.totalTiles = totalTiles(h);
  walk_.directoryEnd = directoryEnd(h);
  if (walk_.directoryEnd <= kMaxFileBytes) {
    Finding size = sizeRefusal(h, walk_.fileBytes);
    if (size.code) found(size, nullptr, false);
  }
}

bool Walker::walkDirectory(std::string* error) {
  const QdxHeader& h = walk_.header;
  if (h.width <= 0 || h.height <= 0 || walk_.directoryEnd > kMaxFileBytes) return true;  // no entry could be read
  int64_t present = (walk_.fileBytes - kDirectoryOffset) / 4;
  int64_t entries = present < walk_.totalTiles ? present : walk_.totalTiles;
  bool walkRecords = h.channelCount >= 1 && h.channelCount <= kMaxChannels;
  // A record takes 2 bytes at least: no file has more distinct ones than half its bytes.
  if (walkRecords) cache_.reserve(std::min(entries * h.channelCount, walk_.fileBytes / 2));
  std::vector<uint8_t> chunk(static_cast<size_t>(4 * (entries < kEntriesPerChunk ? entries : kEntriesPerChunk)));
  TileCursor tile(h);
  for (int64_t first = 0; first < entries; first += kEntriesPerChunk) {
    int64_t count = entries - first < kEntriesPerChunk ? entries - first : kEntriesPerChunk;
    if (!qdx_.file.readAt(kDirectoryOffset + 4 * first, chunk.data(), static_cast<size_t>(4 * count), error)) {
      return false;
    }
    walk_.entriesRead += count;
    for (int64_t i = 0; i < count; ++i) {
      int64_t offset = readInt32(chunk.data() + 4 * i);
      int64_t where = kDirectoryOffset + 4 * (first + i);
      if (offset < 0) {
        found({kFindingEntryNegative, where, offset, -1}, &tile, false);
      } else if (offset >= walk_.fileBytes) {
        found({kFindingEntryPastEnd, where, offset, -1}, &tile, false);
      } else {
        // A group inside the header or directory is read like any other.
        if (offset < walk_.directoryEnd) found({kFindingEntryInsideDirectory, where, offset, -1}, &tile, true);
        if (walkRecords && !walkGroup(offset, tile, error)) return false;
      }
      // The tile is named only in the texts of problems kept; once no more are, the cursor may rest.
      if (walk_.problems.size() < kMaxProblemsKept) tile.advance();
    }
  }
  return true;
}

bool Walker::walkGroup(int64_t offset, const TileCursor& tile, std::string* error) {
  int64_t at = offset;
  for (int32_t channel = 0; channel < walk_.header.channelCount; ++channel) {
    RecordVerdict verdict;
    bool known = cache_.find(at, &verdict);
    if (!known || (verdict.warned && channel < readPlanes_)) {
      if (!walkRecord(at, channel, tile, &verdict, error)) return false;
      cache_.keep(at, verdict);
    }
    if (!verdict.readable) return true;
    at += verdict.length;
  }
  ++walk_.groupsWalked;
  if (walk_.lowestGroup < 0 || offset < walk_.lowestGroup) walk_.lowestGroup = offset;
  if (at > walk_.highestGroupEnd) walk_.highestGroupEnd = at;
  return true;
}

bool Walker::walkRecord(int64_t at, int32_t channel, const TileCursor& tile, RecordVerdict* verdict,
                        std::string* error) {
  ++walk_.recordsWalked;
  verdict->readable = false;
  FileSource source = qdx_.source();
  RecordHead head;
  Finding fault = readRecordHead(&source.head, at, channel, &head);
  if (fault.code == kFindingSourceFailed) {
    *error = refusalMessage(qdx_, fault);
    return false;
  }
  bool judged = true;
  if (!fault.code && head.kind == kTileRunLength && !judgeRuns(head, channel, tile, &fault, &judged, error)) {
    return false;
  }
  // A fault behind the records that readers read is theirs to skip.
  bool beyondReads = channel >= readPlanes_;
  if (fault.code) found(fault, &tile, beyondReads || fault.code == kFindingRunsShort);
  if (!judged || (fault.code && fault.code != kFindingRunsShort)) {
    verdict->warned = beyondReads;
    return true;
  }
  verdict->readable = true;
  verdict->length = head.end - at;
  if (head.kind == kTileRaw) ++walk_.kinds.raw;
  if (head.kind == kTileSolid) ++walk_.kinds.solid;
  if (head.kind == kTileRunLength) ++walk_.kinds.runLength;
  return true;
}

bool Walker::judgeRuns(const RecordHead& head, int32_t channel, const TileCursor& tile, Finding* finding,
                       bool* judged, std::string* error) {
  int64_t data = head.payload + 4;
  *judged = !runBudgetSpent_;
  if (runBudgetSpent_) return true;  // reported once, when it ran out
  RunExpansion expansion;
  startRuns(&expansion, nullptr);  // only control bytes matter: what a run copies or repeats is any byte
  std::vector<uint8_t> chunk;
  for (int64_t done = 0; done < head.runCount;) {
    int64_t count = head.runCount - done < kRunBytesPerChunk ? head.runCount - done : kRunBytesPerChunk;
    if (count > runBudget_) {
      runBudgetSpent_ = true;
      *judged = false;
      problem(data + done, false, [&] {
        return "stopped at the record of channel " + std::to_string(channel) + " of " + tile.name() +
               ": the run-length records overlap so much that checking them would read more than twice the file";
      });
      return true;
    }
    runBudget_ -= count;
    walk_.runBytesRead += count;
    chunk.resize(static_cast<size_t>(count));
    if (!qdx_.file.readAt(data + done, chunk.data(), chunk.size(), error)) return false;
    int64_t control = 0;
    FindingCode code = takeRuns(&expansion, chunk.data(), count, &control);
    if (code) {
      *finding = {code, data + control, head.runCount, channel};
      return true;
    }
    done += count;
  }
  if (finishRuns(&expansion) == kFindingRunPastData) {
    *finding = {kFindingRunPastData, data + expansion.control, runBytesMissing(expansion), channel};
  } else if (expansion.produced < kPlaneBytes) {
    *finding = {kFindingRunsShort, head.payload - 1, expansion.produced, channel};
  }
  return true;
}

}  // namespace

bool walkQdxFile(const std::string& path, FileWalk* walk, std::string* error) {
  QdxFile qdx;
  if (!readQdxHeader(path, &qdx, error)) return false;
  Walker walker(qdx, walk);
  return walker.run(error);
}
