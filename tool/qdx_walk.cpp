/*
 * Walks a whole QDX file and notes each fault it meets with the offset where it lies. walkQdxFile
 * opens the file and hands it to a Walker, which takes the header, then the directory entries in
 * order, then the group of records behind each sound entry. Two kinds of failure stay apart
 * throughout: faults in the content go to the walk's problem list and the walk goes on, while a
 * system failure fills the error text and ends it. What was found before such a failure stays in
 * the caller's FileWalk.
 */
#include "tool/qdx_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qdx/little_endian.h"
#include "qdx/tile_record.h"

namespace {

// A file read at any 64-bit offset.
class RandomFile {
 public:
  explicit RandomFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~RandomFile() {
    if (file_) std::fclose(file_);
  }
  // A copy would close the same handle twice.
  RandomFile(const RandomFile&) = delete;
  RandomFile& operator=(const RandomFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  // Moves the file position to the end, which does no harm because readAt seeks before each read.
  // Gives -1 on failure.
  int64_t size() {
    if (!seek(0, SEEK_END)) return -1;
#if defined(_WIN32)
    return _ftelli64(file_);
#else
    return ftello(file_);
#endif
  }

  // A short read counts as a failure, so callers compare offsets with the file's size first where
  // they want to report truncation.
  bool readAt(int64_t offset, void* buffer, size_t count) {
    return seek(offset, SEEK_SET) && std::fread(buffer, 1, count, file_) == count;
  }

 private:
  bool seek(int64_t offset, int whence) {
#if defined(_WIN32)
    // Plain fseek takes a long, which has 32 bits on Windows and could not reach offsets past 2
    // GiB.
    return _fseeki64(file_, offset, whence) == 0;
#else
    return fseeko(file_, static_cast<off_t>(offset), whence) == 0;
#endif
  }
  FILE* file_;
};

class Walker {
 public:
  Walker(RandomFile* file, FileWalk* walk) : file_(*file), walk_(*walk) {}

  bool run(std::string* error);

 private:
  // The count goes on rising after the list is full, so a badly damaged file still gives a true
  // total without a list that grows with it.
  void problem(int64_t offset, const std::string& text) {
    ++walk_.problemCount;
    if (walk_.problems.size() < kMaxProblemsKept) walk_.problems.push_back({offset, text});
  }
  void checkHeader();
  bool walkDirectory(std::string* error);
  // Walks the records of one group; true when all of them are sound.
  bool walkGroup(int64_t offset, const std::string& tile, std::string* error);
  // Reads and checks a run-length record's payload at `offset` (its runCount).
  bool checkRuns(int64_t offset, const std::string& record, int64_t* length, std::string* error);

  RandomFile& file_;
  FileWalk& walk_;
};

std::string tileName(int32_t level, int32_t column, int32_t row) {
  return "tile (column " + std::to_string(column) + ", row " + std::to_string(row) + ") of level " +
         std::to_string(level);
}

// False means only that the system failed. A file too short for a header is a finding, so it gives
// true with headerRead left as it was.
bool Walker::run(std::string* error) {
  int64_t bytes = file_.size();
  if (bytes < 0) {
    *error = std::string("cannot find the size: ") + std::strerror(errno);
    return false;
  }
  walk_.fileBytes = bytes;
  if (bytes < kHeaderBytes) {
    problem(0, "the file is " + std::to_string(bytes) + " bytes long, shorter than the 512-byte header");
    return true;
  }
  uint8_t header[kHeaderBytes];
  if (!file_.readAt(0, header, sizeof header)) {
    *error = std::string("cannot read the header: ") + std::strerror(errno);
    return false;
  }
  decodeHeader(header, &walk_.header);
  walk_.headerRead = true;
  checkHeader();
  return walkDirectory(error);
}

// The checks do not stop at the first fault, so one pass lists them all. The channel count is
// compared only when the colour mode is known, since the mode sets its range.
void Walker::checkHeader() {
  const QdxHeader& h = walk_.header;
  if (std::memcmp(h.magic, kQdxMagic, kMagicBytes) != 0) problem(0, "the signature is not \"PELK LARGE FORMAT\" and 0x1A");
  if (h.version != kQdxVersion) problem(kOffsetVersion, "version is " + std::to_string(h.version) + ", not 100");
  if (h.width <= 0) problem(kOffsetWidth, "width is " + std::to_string(h.width));
  if (h.height <= 0) problem(kOffsetHeight, "height is " + std::to_string(h.height));
  if (h.resolutionUnit != kResolutionPerInch && h.resolutionUnit != kResolutionPerCentimetre) {
    problem(kOffsetResolutionUnit, "resolution unit is " + std::to_string(h.resolutionUnit) + ", neither 0 nor 1");
  }
  int32_t least = 0, most = 0;
  if (!channelRange(h.colorMode, &least, &most)) {
    problem(kOffsetColorMode, "colour mode is " + std::to_string(h.colorMode) + ", not 0, 1 or 2");
  } else if (h.channelCount < least || h.channelCount > most) {
    problem(kOffsetChannelCount, "channel count is " + std::to_string(h.channelCount) + "; colour mode " +
                                     std::to_string(h.colorMode) + " has " + std::to_string(least) + " or " +
                                     std::to_string(most));
  }
  // The mask must have one low bit set for each channel: 3 channels give (1 << 3) - 1 = 0x7, and 4
  // give 0xF. The upper limit on the count keeps the shift within the width of the integer.
  if (h.channelCount >= 1 && h.channelCount < kMaxChannels &&
      h.channelMask != static_cast<int32_t>((1u << h.channelCount) - 1)) {
    char text[80];
    std::snprintf(text, sizeof text, "channel mask is 0x%X, not 0x%X for %d channels", static_cast<unsigned>(h.channelMask),
                  (1u << h.channelCount) - 1, h.channelCount);
    problem(kOffsetChannelMask, text);
  }
}

bool Walker::walkDirectory(std::string* error) {
  const QdxHeader& h = walk_.header;
  if (h.width <= 0 || h.height <= 0) return true;  // no directory follows from such a header
  walk_.totalTiles = totalTiles(h);
  walk_.directoryEnd = kDirectoryOffset + 4 * walk_.totalTiles;
  // Whole entries that the file really holds; the division drops a partial last one. If 10 bytes
  // follow kDirectoryOffset, 2 entries are read.
  int64_t present = (walk_.fileBytes - kDirectoryOffset) / 4;
  walk_.entriesRead = present < walk_.totalTiles ? present : walk_.totalTiles;
  if (walk_.directoryEnd > walk_.fileBytes) {
    problem(walk_.fileBytes, "the file ends inside the tile directory, which has " +
                                 std::to_string(walk_.totalTiles) + " entries and ends at " +
                                 std::to_string(walk_.directoryEnd));
  }
  // walkGroup loops over the channel count, so with a count out of range only the entries are
  // checked and no records.
  bool walkRecords = h.channelCount >= 1 && h.channelCount <= kMaxChannels;
  // Sized by the entries present, not by those the header claims, so an absurd width or height
  // cannot ask for more memory than the file's own length.
  std::vector<uint8_t> entries(static_cast<size_t>(walk_.entriesRead) * 4);
  if (!entries.empty() && !file_.readAt(kDirectoryOffset, entries.data(), entries.size())) {
    *error = std::string("cannot read the tile directory: ") + std::strerror(errno);
    return false;
  }
  // One index runs through all levels, because the directory lists the tiles level by level, row
  // by row and then by column. Each loop also tests entriesRead, so the walk stops where a short
  // directory ends.
  int64_t index = 0;
  for (int32_t level = 0; level < kLevelCount && index < walk_.entriesRead; ++level) {
    TileCounts counts = tileCounts(h, level);
    for (int32_t row = 0; row < counts.tilesDown && index < walk_.entriesRead; ++row) {
      for (int32_t column = 0; column < counts.tilesAcross && index < walk_.entriesRead; ++column, ++index) {
        int64_t entryAt = kDirectoryOffset + 4 * index;
        int64_t offset = readInt32(entries.data() + 4 * index);
        std::string tile = tileName(level, column, row);
        // A group must start after the directory and before the file's end. When the file ends
        // inside its directory no offset meets both conditions, so each entry read is reported.
        if (offset < walk_.directoryEnd || offset >= walk_.fileBytes) {
          problem(entryAt, "the entry of " + tile + " points at " + std::to_string(offset) +
                               ", outside the tile groups (" + std::to_string(walk_.directoryEnd) + " to " +
                               std::to_string(walk_.fileBytes) + ")");
          continue;
        }
        // walkGroup also returns false for faults it has already listed. Only a filled error text
        // means that reading failed and the walk must end.
        if (walkRecords && !walkGroup(offset, tile, error) && !error->empty()) return false;
      }
    }
  }
  return true;
}

bool Walker::walkGroup(int64_t offset, const std::string& tile, std::string* error) {
  // Records lie back to back with no index of their own, so each one's length is needed to find
  // the next: a solid record at 5000 takes 2 bytes and the next starts at 5002. After a bad record
  // the rest of the group cannot be located, so the walk leaves it.
  int64_t at = offset;
  for (int32_t channel = 0; channel < walk_.header.channelCount; ++channel) {
    std::string record = "the record of channel " + std::to_string(channel) + " of " + tile;
    uint8_t kind = 0;
    if (at >= walk_.fileBytes || !file_.readAt(at, &kind, 1)) {
      problem(at, record + " would start at the end of the file");
      return false;
    }
    int64_t length = 0;
    if (kind == kTileRaw) {
      length = kRawRecordBytes;
      ++walk_.kinds.raw;
    } else if (kind == kTileSolid) {
      length = 2;
      ++walk_.kinds.solid;
    } else if (kind == kTileRunLength) {
      if (!checkRuns(at + 1, record, &length, error)) return false;
      ++walk_.kinds.runLength;
    } else {
      problem(at, record + " has kind " + std::to_string(kind) + ", not raw (0), run-length (1) or solid (2)");
      return false;
    }
    // A record cut off here has already been counted in kinds.
    if (at + length > walk_.fileBytes) {
      problem(at, record + " needs " + std::to_string(length) + " bytes, but the file ends after " +
                      std::to_string(walk_.fileBytes - at));
      return false;
    }
    at += length;
  }
  // Reached only when all the group's records are sound. A group that several entries share is
  // walked and counted once for each of them. A negative lowestGroup stands for none so far.
  ++walk_.groupsWalked;
  if (walk_.lowestGroup < 0 || offset < walk_.lowestGroup) walk_.lowestGroup = offset;
  if (at > walk_.highestGroupEnd) walk_.highestGroupEnd = at;
  return true;
}

bool Walker::checkRuns(int64_t offset, const std::string& record, int64_t* length, std::string* error) {
  uint8_t countBytes[4];
  // The offset is that of the run count, one byte after the kind, so offset - 1 in the messages is
  // the record's start.
  if (offset + 4 > walk_.fileBytes || !file_.readAt(offset, countBytes, 4)) {
    problem(offset - 1, record + " (run-length) ends inside its run count");
    return false;
  }
  int32_t runCount = readInt32(countBytes);
  if (runCount < 0) {
    problem(offset, record + " has a negative run count, " + std::to_string(runCount));
    return false;
  }
  *length = 5 + int64_t(runCount);
  // The caller's end, at + length, is the same number: (offset - 1) + 5 + runCount. Its test
  // therefore fails exactly when this one does. Leaving before the allocation also keeps a huge
  // run count from asking for more memory than the file is long.
  if (offset + 4 + runCount > walk_.fileBytes) return true;  // the caller reports the truncation
  std::vector<uint8_t> runs(static_cast<size_t>(runCount));
  if (runCount > 0 && !file_.readAt(offset + 4, runs.data(), runs.size())) {
    *error = std::string("cannot read run data: ") + std::strerror(errno);
    return false;
  }
  int64_t produced = 0;
  size_t i = 0;
  while (i < runs.size()) {
    uint8_t control = runs[i];
    int64_t runAt = offset + 4 + int64_t(i);
    // A control below 0x80 is followed by that many literal bytes; any other is followed by one
    // byte to repeat control - 0x80 times. So 0x03 takes 4 bytes and makes 3, while 0x83 takes 2
    // and makes 3. Even a run that makes nothing takes a byte, so the loop ends.
    size_t needs = control < 0x80 ? 1 + size_t(control) : 2;
    int64_t makes = control < 0x80 ? control : control - 0x80;
    // With 10 bytes of run data, a control of 0x05 at index 7 needs 6 bytes and is reported as 3
    // beyond the data.
    if (i + needs > runs.size()) {
      problem(runAt, record + " has a run that needs " + std::to_string(i + needs - runs.size()) +
                         " bytes beyond its run data");
      return false;
    }
    if (produced + makes > kPlaneBytes) {
      problem(runAt, record + " has runs that make more than the plane's 16384 bytes");
      return false;
    }
    produced += makes;
    i += needs;
  }
  if (produced < kPlaneBytes) {
    problem(offset - 1, record + " has runs that make only " + std::to_string(produced) + " of the plane's 16384 bytes");
    return false;
  }
  return true;
}

}  // namespace

// The larger count is the one with alpha. An unknown mode leaves both outputs untouched.
bool channelRange(int32_t colorMode, int32_t* least, int32_t* most) {
  switch (colorMode) {
    case kColorRgb: *least = 3; *most = 4; return true;
    case kColorCmyk: *least = 4; *most = 5; return true;
    case kColorGrey: *least = 1; *most = 2; return true;
    default: return false;
  }
}

bool walkQdxFile(const std::string& path, FileWalk* walk, std::string* error) {
  RandomFile file(path);
  if (!file.isOpen()) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  Walker walker(&file, walk);
  std::string detail;
  if (!walker.run(&detail)) {
    *error = "cannot read '" + path + "': " + detail;
    return false;
  }
  return true;
}
