#include "tool/qdxfile/walk.h"

#include <cstdio>
#include <cstring>

#include "qdx/little_endian.h"
#include "qdx/tile_record.h"
#include "tool/qdxfile/positioned_file.h"

namespace {

constexpr int64_t kEntriesPerChunk = 16384;    // 64 KiB of directory at a time
constexpr int64_t kRunBytesPerChunk = 65536;   // run data read at a time
constexpr int kMaxRecordCacheShift = 16;  // 65536 slots, 1.5 MiB

// What walking one record found; a record's soundness depends on its bytes
// alone, not on the group or channel that reached it.
struct RecordVerdict {
  int64_t length = 0;
  bool sound = false;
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
  Walker(const PositionedFile& file, FileWalk* walk) : file_(file), walk_(*walk) {}

  bool run(std::string* error);

 private:
  // Texts are made only for the problems kept: a hostile file may have billions.
  template <typename Text>
  void problem(int64_t offset, Text text) {
    ++walk_.problemCount;
    if (walk_.problems.size() < kMaxProblemsKept) walk_.problems.push_back({offset, text()});
  }
  void notQdx(int64_t offset, const std::string& why) {
    if (walk_.notQdx.empty()) walk_.notQdx = why;
    problem(offset, [&] { return why; });
  }
  void checkHeader();
  void checkDirectoryPlace();
  bool walkDirectory(std::string* error);
  // Walks the records of the group at `offset` one after the other.
  bool walkGroup(int64_t offset, const TileCursor& tile, std::string* error);
  bool walkRecord(int64_t at, int32_t channel, const TileCursor& tile, RecordVerdict* verdict, std::string* error);
  // Checks the `runCount` bytes of run data at `dataAt`; false only when the file cannot be read.
  bool checkRuns(int64_t dataAt, int64_t runCount, const std::string& record, bool* sound, std::string* error);

  const PositionedFile& file_;
  FileWalk& walk_;
  RecordCache cache_;
  // Records may overlap, and walking each one's run data in full would then
  // cost the square of the file's size; past this much run data the walk stops.
  int64_t runBudget_ = 0;
  bool runBudgetSpent_ = false;
};

std::string recordName(int32_t channel, const TileCursor& tile) {
  return "the record of channel " + std::to_string(channel) + " of " + tile.name();
}

bool Walker::run(std::string* error) {
  walk_.fileBytes = file_.size();
  int64_t addressable = walk_.fileBytes < kMaxFileBytes ? walk_.fileBytes : kMaxFileBytes;
  runBudget_ = 2 * addressable + (int64_t(16) << 20);
  if (walk_.fileBytes < kHeaderBytes) {
    notQdx(0, "the file is " + std::to_string(walk_.fileBytes) + " bytes long, shorter than the 512-byte header");
    return true;
  }
  uint8_t header[kHeaderBytes];
  if (!file_.readAt(0, header, sizeof header, error)) return false;
  decodeHeader(header, &walk_.header);
  walk_.headerRead = true;
  checkHeader();
  checkDirectoryPlace();
  return walkDirectory(error);
}

void Walker::checkHeader() {
  const QdxHeader& h = walk_.header;
  if (std::memcmp(h.magic, kQdxMagic, kMagicBytes) != 0) {
    notQdx(0, "the signature is not \"PELK LARGE FORMAT\" and 0x1A");
  }
  if (h.version != kQdxVersion) notQdx(kOffsetVersion, "version is " + std::to_string(h.version) + ", not 100");
  if (h.width <= 0) notQdx(kOffsetWidth, "width is " + std::to_string(h.width));
  if (h.height <= 0) notQdx(kOffsetHeight, "height is " + std::to_string(h.height));
  if (h.resolutionUnit != kResolutionPerInch && h.resolutionUnit != kResolutionPerCentimetre) {
    problem(kOffsetResolutionUnit,
            [&] { return "resolution unit is " + std::to_string(h.resolutionUnit) + ", neither 0 nor 1"; });
  }
  // A resolution past what the field holds once wrapped negative here; no image has one.
  if (h.resolution < 0) {
    problem(kOffsetResolution, [&] { return "resolution is " + std::to_string(h.resolution) + ", below 0"; });
  }
  int32_t least = 0, most = 0;
  if (!channelRange(h.colorMode, &least, &most)) {
    problem(kOffsetColorMode, [&] { return "colour mode is " + std::to_string(h.colorMode) + ", not 0, 1 or 2"; });
  } else if (h.channelCount < least || h.channelCount > most) {
    problem(kOffsetChannelCount, [&] {
      return "channel count is " + std::to_string(h.channelCount) + "; colour mode " + std::to_string(h.colorMode) +
             " has " + std::to_string(least) + " or " + std::to_string(most);
    });
  }
  if (h.channelCount >= 1 && h.channelCount < kMaxChannels &&
      h.channelMask != static_cast<int32_t>((1u << h.channelCount) - 1)) {
    problem(kOffsetChannelMask, [&] {
      char text[80];
      std::snprintf(text, sizeof text, "channel mask is 0x%X, not 0x%X for %d channels",
                    static_cast<unsigned>(h.channelMask), (1u << h.channelCount) - 1, h.channelCount);
      return std::string(text);
    });
  }
}

// The directory the header's size implies must lie where offsets reach, and in the file.
void Walker::checkDirectoryPlace() {
  const QdxHeader& h = walk_.header;
  if (h.width <= 0 || h.height <= 0) return;
  walk_.totalTiles = totalTiles(h);
  walk_.directoryEnd = kDirectoryOffset + 4 * walk_.totalTiles;
  std::string claim = "the header's " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                      " image has a tile directory of " + std::to_string(walk_.totalTiles) +
                      " entries, which ends at " + std::to_string(walk_.directoryEnd);
  if (walk_.directoryEnd > kMaxFileBytes) {
    notQdx(kOffsetWidth, claim + ", beyond the 2147483647 bytes that QDX offsets reach");
  } else if (walk_.directoryEnd > walk_.fileBytes) {
    notQdx(walk_.fileBytes, "the file ends inside the tile directory: " + claim + ", but the file is " +
                                std::to_string(walk_.fileBytes) + " bytes long");
  }
}

bool Walker::walkDirectory(std::string* error) {
  const QdxHeader& h = walk_.header;
  if (h.width <= 0 || h.height <= 0 || walk_.directoryEnd > kMaxFileBytes) return true;  // no entry could be sound
  int64_t present = (walk_.fileBytes - kDirectoryOffset) / 4;
  int64_t entries = present < walk_.totalTiles ? present : walk_.totalTiles;
  bool walkRecords = h.channelCount >= 1 && h.channelCount <= kMaxChannels;
  if (walkRecords) cache_.reserve(entries * h.channelCount);
  std::vector<uint8_t> chunk(static_cast<size_t>(4 * (entries < kEntriesPerChunk ? entries : kEntriesPerChunk)));
  TileCursor tile(h);
  for (int64_t first = 0; first < entries; first += kEntriesPerChunk) {
    int64_t count = entries - first < kEntriesPerChunk ? entries - first : kEntriesPerChunk;
    if (!file_.readAt(kDirectoryOffset + 4 * first, chunk.data(), static_cast<size_t>(4 * count), error)) return false;
    walk_.entriesRead += count;
    for (int64_t i = 0; i < count; ++i) {
      int64_t offset = readInt32(chunk.data() + 4 * i);
      if (offset < walk_.directoryEnd || offset >= walk_.fileBytes) {
        problem(kDirectoryOffset + 4 * (first + i), [&] {
          return "the entry of " + tile.name() + " points at " + std::to_string(offset) +
                 ", outside the tile groups (" + std::to_string(walk_.directoryEnd) + " to " +
                 std::to_string(walk_.fileBytes) + ")";
        });
      } else if (walkRecords && !walkGroup(offset, tile, error)) {
        return false;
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
    if (!cache_.find(at, &verdict)) {
      if (!walkRecord(at, channel, tile, &verdict, error)) return false;
      cache_.keep(at, verdict);
    }
    if (!verdict.sound) return true;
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
  verdict->sound = false;
  if (at >= walk_.fileBytes) {
    problem(at, [&] { return recordName(channel, tile) + " would start at the end of the file"; });
    return true;
  }
  uint8_t head[5];  // the kind byte, and a run-length record's runCount
  int64_t left = walk_.fileBytes - at;
  size_t headBytes = left < 5 ? static_cast<size_t>(left) : 5;
  if (!file_.readAt(at, head, headBytes, error)) return false;
  uint8_t kind = head[0];
  if (kind == kTileRaw) {
    verdict->length = kRawRecordBytes;
  } else if (kind == kTileSolid) {
    verdict->length = 2;
  } else if (kind == kTileRunLength) {
    if (headBytes < 5) {
      problem(at, [&] { return recordName(channel, tile) + " (run-length) ends inside its run count"; });
      return true;
    }
    int32_t runCount = readInt32(head + 1);
    if (runCount < 0) {
      problem(at + 1, [&] {
        return recordName(channel, tile) + " has a negative run count, " + std::to_string(runCount);
      });
      return true;
    }
    verdict->length = 5 + int64_t(runCount);
  } else {
    problem(at, [&] {
      return recordName(channel, tile) + " has kind " + std::to_string(kind) +
             ", not raw (0), run-length (1) or solid (2)";
    });
    return true;
  }
  if (verdict->length > left) {
    problem(at, [&] {
      return recordName(channel, tile) + " needs " + std::to_string(verdict->length) +
             " bytes, but the file ends after " + std::to_string(left);
    });
    return true;
  }
  bool sound = true;
  if (kind == kTileRunLength && !checkRuns(at + 5, verdict->length - 5, recordName(channel, tile), &sound, error)) {
    return false;
  }
  verdict->sound = sound;
  if (!sound) return true;
  if (kind == kTileRaw) ++walk_.kinds.raw;
  if (kind == kTileSolid) ++walk_.kinds.solid;
  if (kind == kTileRunLength) ++walk_.kinds.runLength;
  return true;
}

bool Walker::checkRuns(int64_t dataAt, int64_t runCount, const std::string& record, bool* sound,
                       std::string* error) {
  *sound = false;
  if (runBudgetSpent_) return true;  // reported once, when it ran out
  std::vector<uint8_t> chunk;
  int64_t chunkFrom = 0, chunkEnd = 0;  // the run data in `chunk`, as indices into the run data
  int64_t produced = 0;
  int64_t i = 0;
  while (i < runCount) {
    if (i >= chunkEnd) {
      int64_t count = runCount - i < kRunBytesPerChunk ? runCount - i : kRunBytesPerChunk;
      if (count > runBudget_) {
        runBudgetSpent_ = true;
        problem(dataAt + i, [&] {
          return "stopped at " + record + ": the run-length records overlap so much that checking them would read " +
                 "more than twice the file";
        });
        return true;
      }
      runBudget_ -= count;
      walk_.runBytesRead += count;
      chunk.resize(static_cast<size_t>(count));
      if (!file_.readAt(dataAt + i, chunk.data(), chunk.size(), error)) return false;
      chunkFrom = i;
      chunkEnd = i + count;
    }
    // Only control bytes matter: what a run copies or repeats is any byte.
    uint8_t control = chunk[static_cast<size_t>(i - chunkFrom)];
    int64_t needs = control < 0x80 ? 1 + int64_t(control) : 2;
    int64_t makes = control < 0x80 ? control : control - 0x80;
    if (i + needs > runCount) {
      problem(dataAt + i, [&] {
        return record + " has a run that needs " + std::to_string(i + needs - runCount) + " bytes beyond its run data";
      });
      return true;
    }
    if (produced + makes > kPlaneBytes) {
      problem(dataAt + i, [&] { return record + " has runs that make more than the plane's 16384 bytes"; });
      return true;
    }
    produced += makes;
    i += needs;
  }
  if (produced < kPlaneBytes) {
    problem(dataAt - 5, [&] {
      return record + " has runs that make only " + std::to_string(produced) + " of the plane's 16384 bytes";
    });
    return true;
  }
  *sound = true;
  return true;
}

}  // namespace

const char* colorModeName(int32_t colorMode) {
  switch (colorMode) {
    case kColorRgb: return "RGB";
    case kColorCmyk: return "CMYK";
    case kColorGrey: return "grey";
    default: return "unknown";
  }
}

namespace {

// A number with at most `decimals` places and no trailing zeros: "72", "72.5".
std::string decimalText(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) out.pop_back();
  return out == "-0" ? "0" : out;
}

}  // namespace

std::string describeResolution(const QdxHeader& header) {
  std::string value = decimalText(header.resolution / 1000.0, 3);
  if (header.resolutionUnit == kResolutionPerInch) return value + " pixels per inch";
  if (header.resolutionUnit == kResolutionPerCentimetre) {
    return value + " pixels per centimetre (" + decimalText(header.resolution * 2.54 / 1000, 2) + " pixels per inch)";
  }
  return value + " pixels per unit " + std::to_string(header.resolutionUnit) + ", which is not inch or centimetre";
}

std::string tileName(int32_t level, int64_t column, int64_t row) {
  return "tile (column " + std::to_string(column) + ", row " + std::to_string(row) + ") of level " +
         std::to_string(level);
}

bool channelRange(int32_t colorMode, int32_t* least, int32_t* most) {
  switch (colorMode) {
    case kColorRgb: *least = 3; *most = 4; return true;
    case kColorCmyk: *least = 4; *most = 5; return true;
    case kColorGrey: *least = 1; *most = 2; return true;
    default: return false;
  }
}

int32_t storedChannels(const QdxHeader& h) {
  return h.channelCount < 0 ? 0 : h.channelCount > kMaxChannels ? kMaxChannels : h.channelCount;
}

bool walkQdxFile(const std::string& path, FileWalk* walk, std::string* error) {
  PositionedFile file;
  if (!file.open(path, error)) return false;
  Walker walker(file, walk);
  return walker.run(error);
}
