#include "tool/formats/turned_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the spooled strips may hold at once: a strip of whole columns, and a
// band of rows while they are spooled.
constexpr uint64_t kPieceBytes = uint64_t(4) << 20;

struct OrientationEntry {
  int32_t orientation;
  const char* turn;
  bool transposed;   // displayed rows are stored columns
  bool mirrorAcross; // displayed x runs against the stored one (columns: against the stored rows)
  bool mirrorDown;   // displayed y runs against the stored one (columns: against the stored columns)
};

// Displayed (x, y) comes from stored (x, y), or from (y, x) when transposed,
// each coordinate mirrored as marked.
const OrientationEntry kOrientations[] = {
    {1, "as stored", false, false, false},
    {2, "mirrored left to right", false, true, false},
    {3, "turned 180 degrees", false, true, true},
    {4, "mirrored top to bottom", false, false, true},
    {5, "mirrored along the diagonal", true, false, false},
    {6, "turned 90 degrees clockwise", true, true, false},
    {7, "mirrored along the other diagonal", true, true, true},
    {8, "turned 90 degrees anticlockwise", true, false, true},
};

const OrientationEntry& entryOf(int32_t orientation) {
  for (const OrientationEntry& entry : kOrientations) {
    if (entry.orientation == orientation) return entry;
  }
  return kOrientations[0];
}

// An unnamed file in the temporary folder: nothing is left of it however the tool ends.
int openScratch(std::string* error) {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/qdx-turn-XXXXXX";  // a file system without O_TMPFILE
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(name.c_str());
    return fd;
  }
  *error = "cannot make a temporary file in '" + dir + "' to turn the image: " + std::strerror(errno);
  return -1;
}

// pread or pwrite until all `count` bytes are moved: either may move fewer at a time.
template <typename Move>
bool moveAll(Move move, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t moved = move(done, count - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += size_t(moved);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t count, uint64_t at) {
  return moveAll([&](size_t done, size_t left) { return pwrite(fd, bytes + done, left, off_t(at + done)); }, count);
}

bool readAll(int fd, uint8_t* bytes, size_t count, uint64_t at) {
  return moveAll([&](size_t done, size_t left) { return pread(fd, bytes + done, left, off_t(at + done)); }, count);
}

void mirrorRow(uint8_t* row, int32_t width, size_t pixelBytes) {
  for (int32_t left = 0, right = width - 1; left < right; ++left, --right) {
    std::swap_ranges(row + size_t(left) * pixelBytes, row + size_t(left + 1) * pixelBytes, row + size_t(right) * pixelBytes);
  }
}

// The stored image in the scratch file as vertical strips of `stripWidth`
// columns, each strip its rows top first; with one strip as wide as the
// image, that is the image row by row.
class TurnedReader : public ImageReader {
 public:
  TurnedReader(std::unique_ptr<ImageReader> stored, const OrientationEntry& turn, int32_t stripWidth)
      : stored_(std::move(stored)), turn_(turn), stripWidth_(stripWidth) {
    info_ = stored_->info();
    info_.orientation = 1;
    if (turn_.transposed) std::swap(info_.width, info_.height);
    pixelBytes_ = size_t(layoutBytes(info_.layout));
  }
  ~TurnedReader() override {
    if (fd_ >= 0) close(fd_);
  }

  bool readRow(uint8_t* row, std::string* error) override {
    if (failed_) {
      *error = "cannot turn the image after an error";
      return false;
    }
    bool ok = spooled_ || (spooled_ = spool(error));
    if (ok) ok = turn_.transposed ? columnAsRow(row, error) : storedRow(row, error);
    ++nextRow_;
    failed_ = !ok;
    return ok;
  }

 private:
  int32_t storedWidth() const { return stored_->info().width; }
  int32_t storedHeight() const { return stored_->info().height; }
  int32_t stripCount() const { return (storedWidth() + stripWidth_ - 1) / stripWidth_; }
  int32_t widthOfStrip(int32_t strip) const { return std::min(stripWidth_, storedWidth() - strip * stripWidth_); }
  uint64_t stripStart(int32_t strip) const {
    return uint64_t(strip) * uint64_t(stripWidth_) * uint64_t(storedHeight()) * pixelBytes_;
  }

  bool fail(const std::string& what, std::string* error) {
    *error = what + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }

  // Every stored row into the scratch file, a band of stripWidth_ rows at a time.
  bool spool(std::string* error) {
    if ((fd_ = openScratch(error)) < 0) return false;
    size_t rowBytes = size_t(storedWidth()) * pixelBytes_;
    int32_t bandRows = turn_.transposed ? stripWidth_ : 1;
    std::vector<uint8_t> band(rowBytes * size_t(bandRows));
    std::vector<uint8_t> piece;
    for (int32_t top = 0; top < storedHeight(); top += bandRows) {
      int32_t rows = std::min(bandRows, storedHeight() - top);
      for (int32_t r = 0; r < rows; ++r) {
        if (!stored_->readRow(band.data() + size_t(r) * rowBytes, error)) return false;
      }
      for (int32_t strip = 0; strip < stripCount(); ++strip) {
        size_t pieceRow = size_t(widthOfStrip(strip)) * pixelBytes_;
        piece.resize(pieceRow * size_t(rows));
        for (int32_t r = 0; r < rows; ++r) {
          const uint8_t* from = band.data() + size_t(r) * rowBytes + size_t(strip) * size_t(stripWidth_) * pixelBytes_;
          std::memcpy(piece.data() + size_t(r) * pieceRow, from, pieceRow);
        }
        if (!writeAll(fd_, piece.data(), piece.size(), stripStart(strip) + uint64_t(top) * pieceRow)) {
          return fail("cannot write the temporary file that turns the image", error);
        }
      }
    }
    return true;
  }

  // Orientations 3 and 4: a stored row, mirrored as asked.
  bool storedRow(uint8_t* row, std::string* error) {
    int32_t y = turn_.mirrorDown ? storedHeight() - 1 - nextRow_ : nextRow_;
    size_t rowBytes = size_t(storedWidth()) * pixelBytes_;
    if (!readAll(fd_, row, rowBytes, uint64_t(y) * rowBytes)) {
      return fail("cannot read back the temporary file that turns the image", error);
    }
    if (turn_.mirrorAcross) mirrorRow(row, storedWidth(), pixelBytes_);
    return true;
  }

  // Orientations 5 to 8: a stored column, from the strip that holds it.
  bool columnAsRow(uint8_t* row, std::string* error) {
    int32_t x = turn_.mirrorDown ? storedWidth() - 1 - nextRow_ : nextRow_;
    int32_t strip = x / stripWidth_;
    if (strip != loadedStrip_) {
      strip_.resize(size_t(widthOfStrip(strip)) * size_t(storedHeight()) * pixelBytes_);
      if (!readAll(fd_, strip_.data(), strip_.size(), stripStart(strip))) {
        return fail("cannot read back the temporary file that turns the image", error);
      }
      loadedStrip_ = strip;
    }
    size_t step = size_t(widthOfStrip(strip)) * pixelBytes_;
    const uint8_t* from = strip_.data() + size_t(x - strip * stripWidth_) * pixelBytes_;
    int32_t height = storedHeight();
    for (int32_t out = 0; out < height; ++out) {
      int32_t y = turn_.mirrorAcross ? height - 1 - out : out;
      std::memcpy(row + size_t(out) * pixelBytes_, from + size_t(y) * step, pixelBytes_);
    }
    return true;
  }

  std::unique_ptr<ImageReader> stored_;
  const OrientationEntry& turn_;
  int32_t stripWidth_;
  size_t pixelBytes_ = 0;
  int fd_ = -1;
  bool spooled_ = false;
  bool failed_ = false;
  int32_t nextRow_ = 0;
  int32_t loadedStrip_ = -1;
  std::vector<uint8_t> strip_;
};

// Orientation 2 needs no file: each row is mirrored as it comes.
class MirroredReader : public ImageReader {
 public:
  explicit MirroredReader(std::unique_ptr<ImageReader> stored) : stored_(std::move(stored)) {
    info_ = stored_->info();
    info_.orientation = 1;
  }

  bool readRow(uint8_t* row, std::string* error) override {
    if (!stored_->readRow(row, error)) return false;
    mirrorRow(row, info_.width, size_t(layoutBytes(info_.layout)));
    return true;
  }

 private:
  std::unique_ptr<ImageReader> stored_;
};

}  // namespace

const char* orientationTurn(int32_t orientation) { return entryOf(orientation).turn; }

std::unique_ptr<ImageReader> turnUpright(std::unique_ptr<ImageReader> stored, int64_t memoryBound,
                                         std::string* error) {
  const ImageInfo& info = stored->info();
  const OrientationEntry& turn = entryOf(info.orientation);
  if (turn.orientation == 1) return stored;
  if (turn.orientation == 2) return std::make_unique<MirroredReader>(std::move(stored));
  if (!turn.transposed) return std::make_unique<TurnedReader>(std::move(stored), turn, info.width);
  // Strips of whole columns, as wide as the piece allows: each is read back
  // in one go, and each band of as many rows is spooled in one write a strip.
  uint64_t columnBytes = uint64_t(info.height) * uint64_t(layoutBytes(info.layout));
  uint64_t rowBytes = uint64_t(info.width) * uint64_t(layoutBytes(info.layout));
  uint64_t budget = std::min<uint64_t>(kPieceBytes, uint64_t(memoryBound) / 2);
  uint64_t stripWidth = std::clamp<uint64_t>(budget / std::max(columnBytes, rowBytes), 1, uint64_t(info.width));
  if (columnBytes + rowBytes > uint64_t(memoryBound) / 2) {
    *error = "turning the image (its EXIF orientation is " + std::to_string(info.orientation) + ", " + turn.turn +
             ") takes a column and a row of " + std::to_string(columnBytes + rowBytes) +
             " bytes at once, above half of qdx's bound of " + std::to_string(memoryBound) +
             " bytes: raise --max-memory, or keep the stored order with --no-rotate";
    return nullptr;
  }
  return std::make_unique<TurnedReader>(std::move(stored), turn, static_cast<int32_t>(stripWidth));
}
