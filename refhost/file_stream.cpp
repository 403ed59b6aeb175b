// Stream bytes in a file, through one window of buffered bytes: small reads
// and writes are served from the window, those of a window or more go straight
// between the caller's buffer and the file, at the stream's position, after the
// window's pending bytes are written out.
#include <cerrno>
#include <cstring>
#include <vector>

#include "refhost/os_file.h"
#include "refhost/stream_backend.h"

namespace refhost {

namespace {

// Holds one 64 KiB stretch of the file in memory, with the span of it that is still to be written.
// readAt and writeAt move the window to where they need it, and loadWindow writes the pending span
// out before it replaces the bytes. size_ includes pending bytes, so it can run ahead of the file
// until a flush. open must come before any read or write, as it sets the size and empties the
// window.
constexpr int32_t kWindowBytes = 64 * 1024;

class FileBackend : public StreamBackend {
 public:
  explicit FileBackend(std::string path) : path_(std::move(path)), window_(kWindowBytes) {}
  ~FileBackend() override {
    if (file_.isOpen()) close();
  }

  // A file whose size a stream position can't reach is refused.
  Result open(bool forWriting) override {
    tooLarge_ = false;
    if (!file_.open(path_, forWriting)) return kErrFailed;
    // The window is emptied so that a reopened backend doesn't serve bytes from the opening
    // before.
    windowStart_ = 0;
    windowLength_ = 0;
    clearDirty();
    int64_t end = file_.size();
    if (end < 0 || end > INT32_MAX) {
      // No file operation has failed here, so this flag is what lets error() report EFBIG.
      if (end > INT32_MAX) tooLarge_ = true;
      file_.close();
      return kErrFailed;
    }
    size_ = static_cast<int32_t>(end);
    return kOk;
  }

  Result close() override {
    // Pending bytes need the file still open. It is closed even if the flush fails, and the first
    // failure is the one returned.
    Result result = flush();
    if (!file_.close() && result == kOk) result = kErrFailed;
    return result;
  }

  // The window is the only buffer, so written out it is in the file.
  Result flush() override { return writeWindow(); }

  int32_t size() const override { return size_; }

  int error() const override { return tooLarge_ ? EFBIG : file_.error(); }

  int32_t readAt(int32_t position, uint8_t* buffer, int32_t count) override {
    if (position >= size_) return 0;
    // Compared by subtraction, because position + count could pass INT32_MAX.
    if (count > size_ - position) count = size_ - position;
    if (count >= kWindowBytes) {
      // This read bypasses the window, so pending bytes must be in the file first.
      if (writeWindow() != kOk) return -1;
      return readFile(position, buffer, count);
    }
    int32_t copied = 0;
    while (copied < count) {
      int32_t at = position + copied;
      // A read across the window's end takes two rounds: with the window at 0 to 65536, 10 bytes
      // at 65530 give 6, then the window is loaded at 65536 for the other 4.
      if (at < windowStart_ || at >= windowStart_ + windowLength_) {
        if (loadWindow(at) != kOk) return -1;
        // The file gave nothing although size_ promised more; leaving with a short count keeps the
        // loop from running forever.
        if (windowLength_ == 0) break;
      }
      int32_t piece = windowStart_ + windowLength_ - at;
      if (piece > count - copied) piece = count - copied;
      std::memcpy(buffer + copied, window_.data() + (at - windowStart_), static_cast<size_t>(piece));
      copied += piece;
    }
    return copied;
  }

  Result writeAt(int32_t position, const uint8_t* buffer, int32_t count) override {
    if (position > size_) {
      // writeZeros calls writeAt back, but with position equal to size_, so this branch isn't
      // entered again.
      Result result = writeZeros(size_, position - size_);
      if (result != kOk) return result;
    }
    if (count >= kWindowBytes) return writeDirect(position, buffer, count);
    int32_t written = 0;
    while (written < count) {
      int32_t at = position + written;
      // A write may start right at the end of the held bytes and extend them, unless the window is
      // full. With 100 bytes held from 0, position 100 fits; 101 doesn't, as it would leave a
      // hole.
      bool fits = at >= windowStart_ && at <= windowStart_ + windowLength_ && at < windowStart_ + kWindowBytes;
      if (!fits) {
        Result result = loadWindow(at);
        if (result != kOk) return result;
      }
      int32_t offset = at - windowStart_;
      int32_t piece = kWindowBytes - offset;
      if (piece > count - written) piece = count - written;
      std::memcpy(window_.data() + offset, buffer + written, static_cast<size_t>(piece));
      if (offset + piece > windowLength_) windowLength_ = offset + piece;
      // One span covers all changes: writes to 10-20 and 50-60 make it 10-60. The bytes between
      // are valid window content, so writing them again does no harm.
      if (offset < dirtyFrom_) dirtyFrom_ = offset;
      if (offset + piece > dirtyTo_) dirtyTo_ = offset + piece;
      if (at + piece > size_) size_ = at + piece;
      written += piece;
    }
    return kOk;
  }

 private:
  void clearDirty() {
    // An empty span starts at its maximum and ends at 0, so the first write sets both ends.
    dirtyFrom_ = kWindowBytes;
    dirtyTo_ = 0;
  }

  Result writeWindow() {
    if (dirtyFrom_ >= dirtyTo_) return kOk;
    Result result = writeFile(windowStart_ + dirtyFrom_, window_.data() + dirtyFrom_, dirtyTo_ - dirtyFrom_);
    clearDirty();
    return result;
  }

  // Makes the window start at position, holding what the file has there.
  Result loadWindow(int32_t position) {
    // Must run before windowStart_ changes, since the pending bytes' file position is worked out
    // from it.
    Result result = writeWindow();
    if (result != kOk) return result;
    windowStart_ = position;
    windowLength_ = 0;
    int32_t wanted = size_ - position < kWindowBytes ? size_ - position : kWindowBytes;
    if (wanted <= 0) return kOk;
    int32_t got = readFile(position, window_.data(), wanted);
    if (got < 0) return kErrFailed;
    windowLength_ = got;
    return kOk;
  }

  Result writeDirect(int32_t position, const uint8_t* buffer, int32_t count) {
    Result result = writeWindow();
    if (result != kOk) return result;
    bool overlaps = position < windowStart_ + windowLength_ && position + count > windowStart_;
    // The window would hold the old bytes of the overlap, so it is dropped and loaded again when
    // next needed.
    if (overlaps) windowLength_ = 0;
    result = writeFile(position, buffer, count);
    if (result == kOk && position + count > size_) size_ = position + count;
    return result;
  }

  Result writeZeros(int32_t position, int32_t count) {
    // At most one window of zeros is allocated: a gap of 150000 bytes is written as 65536, 65536
    // and 18928.
    std::vector<uint8_t> zeros(static_cast<size_t>(count < kWindowBytes ? count : kWindowBytes), 0);
    while (count > 0) {
      int32_t piece = count < kWindowBytes ? count : kWindowBytes;
      Result result = writeAt(position, zeros.data(), piece);
      if (result != kOk) return result;
      position += piece;
      count -= piece;
    }
    return kOk;
  }

  int32_t readFile(int32_t position, uint8_t* buffer, int32_t count) {
    return static_cast<int32_t>(file_.readAt(position, buffer, count));
  }

  Result writeFile(int32_t position, const uint8_t* buffer, int32_t count) {
    return file_.writeAt(position, buffer, count) ? kOk : kErrFailed;
  }

  std::string path_;
  OsFile file_;
  bool tooLarge_ = false;
  std::vector<uint8_t> window_;
  int32_t windowStart_ = 0;
  int32_t windowLength_ = 0;
  int32_t dirtyFrom_ = kWindowBytes;  // the window's bytes not yet in the file
  int32_t dirtyTo_ = 0;
  int32_t size_ = 0;
};

}  // namespace

// Either mode of opening is enough. The backend returned is not open yet, and error is set only
// when null is returned.
std::unique_ptr<StreamBackend> fileBackend(const std::string& path, int* error) {
  OsFile probe;
  if (!probe.open(path, false) && !probe.open(path, true)) {
    *error = probe.error();
    return nullptr;
  }
  return std::make_unique<FileBackend>(path);
}

}  // namespace refhost
