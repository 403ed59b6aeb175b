#include "tool/qdxfile/tile_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qdx/little_endian.h"
#include "qdx/tile_record.h"
#include "tool/qdxfile/walk.h"

namespace {

constexpr uint8_t kRepeatFlag = 0x80;
constexpr int32_t kRunChunkBytes = 64 * 1024;  // run data is read in pieces, whatever its count claims

// Expands run data that arrives in pieces: a run may begin in one piece and
// end in the next. Every run is checked against the plane's end before it is
// written.
class RunExpander {
 public:
  explicit RunExpander(uint8_t* plane) : plane_(plane) {}

  bool take(const uint8_t* data, int32_t count, std::string* error) {
    int32_t i = 0;
    while (i < count) {
      if (literalLeft_ > 0) {
        int32_t n = std::min(literalLeft_, count - i);
        std::memcpy(plane_ + out_, data + i, n);
        out_ += n;
        literalLeft_ -= n;
        i += n;
      } else if (repeatLength_ >= 0) {
        std::memset(plane_ + out_, data[i++], repeatLength_);
        out_ += repeatLength_;
        repeatLength_ = -1;
      } else {
        uint8_t control = data[i++];
        int32_t length = control < kRepeatFlag ? control : control - kRepeatFlag;
        if (length > kPlaneBytes - out_) {
          *error = "its runs produce more than the plane's 16384 bytes";
          return false;
        }
        if (control < kRepeatFlag) {
          literalLeft_ = length;
        } else {
          repeatLength_ = length;
        }
      }
    }
    return true;
  }

  // The last run must be complete; a plane the runs leave short is 0 behind them.
  bool finish(std::string* error) {
    if (literalLeft_ > 0 || repeatLength_ >= 0) {
      *error = "its last run needs bytes beyond the run data";
      return false;
    }
    std::memset(plane_ + out_, 0, kPlaneBytes - out_);
    return true;
  }

 private:
  uint8_t* plane_;
  int32_t out_ = 0;
  int32_t literalLeft_ = 0;
  int32_t repeatLength_ = -1;  // a repeat run waiting for its value byte
};

}  // namespace

bool QdxTileReader::open(const std::string& path, std::string* error) {
  if (!file_.open(path, error)) return false;
  uint8_t bytes[kHeaderBytes];
  if (file_.size() < kHeaderBytes) {
    *error = "'" + path + "' is " + std::to_string(file_.size()) + " bytes long, shorter than a QDX header";
    return false;
  }
  if (!file_.readAt(0, bytes, sizeof bytes, error)) return false;
  decodeHeader(bytes, &header_);
  const QdxHeader& h = header_;
  std::string fault;
  int32_t least = 0, most = 0;
  if (h.version != kQdxVersion) {
    fault = "version " + std::to_string(h.version) + ", not 100";
  } else if (!channelRange(h.colorMode, &least, &most)) {
    fault = "colour mode " + std::to_string(h.colorMode) + ", not 0, 1 or 2";
  } else if (h.channelCount < least || h.channelCount > kMaxChannels) {
    fault = std::to_string(h.channelCount) + " channels, where its colour mode needs " + std::to_string(least);
  } else if (h.width < 1 || h.height < 1) {
    fault = "a size of " + std::to_string(h.width) + " x " + std::to_string(h.height);
  } else if (kDirectoryOffset + 4 * totalTiles(h) > file_.size()) {
    fault = "a tile directory of " + std::to_string(totalTiles(h)) + " entries that the file is too short to hold";
  }
  if (!fault.empty()) {
    *error = "'" + path + "' is not a QDX file this reader takes: its header gives " + fault;
    return false;
  }
  hasAlpha_ = h.channelCount >= most;
  planeCount_ = hasAlpha_ ? most : least;
  return true;
}

bool QdxTileReader::readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) const {
  if (level < 0 || level >= kLevelCount) {
    *error = "there is no level " + std::to_string(level);
    return false;
  }
  TileCounts counts = tileCounts(header_, level);
  std::string tile = tileName(level, column, row);
  if (column < 0 || row < 0 || column >= counts.tilesAcross || row >= counts.tilesDown) {
    *error = "there is no " + tile;
    return false;
  }
  uint8_t entry[4];
  if (!file_.readAt(tileEntryPosition(header_, level, column, row), entry, 4, error)) return false;
  int64_t at = readInt32(entry);
  int64_t directoryEnd = kDirectoryOffset + 4 * totalTiles(header_);
  if (at < directoryEnd || at >= file_.size()) {
    *error = "the directory entry of " + tile + " points at " + std::to_string(at) + ", outside the tile groups";
    return false;
  }
  ReadAhead ahead;
  ahead.start = at;
  ahead.bytes.resize(static_cast<size_t>(std::min<int64_t>(int64_t(planeCount_) * kRawRecordBytes, file_.size() - at)));
  if (!file_.readAt(at, ahead.bytes.data(), ahead.bytes.size(), error)) return false;
  for (int32_t channel = 0; channel < planeCount_; ++channel) {
    std::string fault;
    if (!readRecord(ahead, &at, planes + size_t(channel) * kPlaneBytes, &fault)) {
      *error = "the record of channel " + std::to_string(channel) + " of " + tile + ": " + fault;
      return false;
    }
  }
  return true;
}

const uint8_t* QdxTileReader::bytesAt(const ReadAhead& ahead, int64_t at, int32_t count, std::vector<uint8_t>* scratch,
                                      std::string* error) const {
  if (at >= ahead.start && at + count <= ahead.start + int64_t(ahead.bytes.size())) {
    return ahead.bytes.data() + (at - ahead.start);
  }
  scratch->resize(static_cast<size_t>(count));
  return file_.readAt(at, scratch->data(), scratch->size(), error) ? scratch->data() : nullptr;
}

// Reads the record at *at and moves *at behind it.
bool QdxTileReader::readRecord(const ReadAhead& ahead, int64_t* at, uint8_t* plane, std::string* error) const {
  int64_t left = file_.size() - *at;
  if (left < 1) {
    *error = "it would start at the end of the file";
    return false;
  }
  std::vector<uint8_t> scratch;
  const uint8_t* kindByte = bytesAt(ahead, *at, 1, &scratch, error);
  if (!kindByte) return false;
  uint8_t kind = *kindByte;
  int64_t payload = *at + 1;
  const uint8_t* bytes = nullptr;
  switch (kind) {
    case kTileRaw:
      if (left < kRawRecordBytes) {
        *error = "the file ends inside its raw plane";
        return false;
      }
      if (!(bytes = bytesAt(ahead, payload, kPlaneBytes, &scratch, error))) return false;
      std::memcpy(plane, bytes, kPlaneBytes);
      *at = payload + kPlaneBytes;
      return true;
    case kTileSolid:
      if (left < 2) {
        *error = "the file ends before its value byte";
        return false;
      }
      if (!(bytes = bytesAt(ahead, payload, 1, &scratch, error))) return false;
      std::memset(plane, bytes[0], kPlaneBytes);
      *at = payload + 1;
      return true;
    case kTileRunLength: {
      if (left < 5) {
        *error = "the file ends inside its run count";
        return false;
      }
      if (!(bytes = bytesAt(ahead, payload, 4, &scratch, error))) return false;
      int32_t runCount = readInt32(bytes);
      if (runCount < 0 || runCount > left - 5) {
        *error = "its run count " + std::to_string(runCount) + " reaches beyond the file";
        return false;
      }
      if (!readRuns(ahead, payload + 4, runCount, plane, error)) return false;
      *at = payload + 4 + runCount;
      return true;
    }
    default:
      *error = "kind " + std::to_string(kind) + " is not raw (0), run-length (1) or solid (2)";
      return false;
  }
}

bool QdxTileReader::readRuns(const ReadAhead& ahead, int64_t at, int32_t runCount, uint8_t* plane,
                             std::string* error) const {
  std::vector<uint8_t> scratch;
  RunExpander expander(plane);
  for (int32_t done = 0; done < runCount;) {
    int32_t count = std::min(runCount - done, kRunChunkBytes);
    const uint8_t* runs = bytesAt(ahead, at + done, count, &scratch, error);
    if (!runs || !expander.take(runs, count, error)) return false;
    done += count;
  }
  return expander.finish(error);
}
