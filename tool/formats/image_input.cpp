/*
 * Opens a path or standard input once, keeps its first bytes for format detection, then serves
 * them again ahead of the rest. open() must succeed before any read; read() and getByte() share
 * the position peekUsed_, so they can be mixed freely. Once the peeked bytes are used up, both go
 * straight to the FILE.
 */
#include "tool/formats/image_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

#if defined(_WIN32)
// The 32-bit build's plain stat has a 32-bit size.
using Status = struct _stat64;
int statusOf(const std::string& path, Status* status) { return _stat64(path.c_str(), status); }
int statusOf(FILE* file, Status* status) { return _fstat64(_fileno(file), status); }
#else
using Status = struct stat;
int statusOf(const std::string& path, Status* status) { return stat(path.c_str(), status); }
int statusOf(FILE* file, Status* status) { return fstat(fileno(file), status); }
#endif

}  // namespace

ImageInput::~ImageInput() {
  // Standard input is never closed here: ownsFile_ is set only after a successful fopen.
  if (ownsFile_) std::fclose(file_);
}

bool ImageInput::open(const std::string& path, std::string* error) {
  if (path == "-") {
    file_ = stdin;
    name_ = "standard input";
#if defined(_WIN32)
    // Text mode would turn CR LF into LF and stop at a 0x1A byte, both of which occur in image
    // data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    // Windows opens no directory, and says only "Permission denied".
    Status status;
    if (statusOf(path, &status) == 0 && S_ISDIR(status.st_mode)) {
      *error = "'" + path + "' is a directory, not an image";
      return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    name_ = path;
    if (!file_) {
      *error = "cannot open '" + path + "': " + std::strerror(errno);
      return false;
    }
    ownsFile_ = true;
  }
  Status status;
  // Asked again of the open file, which also covers standard input redirected from a directory.
  // For a pipe, or if the call fails, size_ stays -1 and seekable() is false.
  if (statusOf(file_, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *error = "'" + name_ + "' is a directory, not an image";
      return false;
    }
    if (S_ISREG(status.st_mode)) size_ = static_cast<int64_t>(status.st_size);
  }
  // A file shorter than kPeekBytes just gives a smaller peekCount_, which is no error. The FILE
  // now stands past these bytes.
  peekCount_ = std::fread(peek_, 1, kPeekBytes, file_);
  if (std::ferror(file_)) {
    *error = "cannot read '" + name_ + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reading 10 bytes right after open takes 8 from peek_ and 2 from the file.
size_t ImageInput::read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t fromPeek = peekCount_ - peekUsed_;
  if (fromPeek > count) fromPeek = count;
  std::memcpy(out, peek_ + peekUsed_, fromPeek);
  peekUsed_ += fromPeek;
  // Returns without touching the file, where a read from a pipe could wait for data nobody asked
  // for.
  if (fromPeek == count) return count;
  return fromPeek + std::fread(out + fromPeek, 1, count - fromPeek, file_);
}

int ImageInput::getByte() {
  if (peekUsed_ < peekCount_) return peek_[peekUsed_++];
  return std::fgetc(file_);
}

// Tells a read error from the end of the file, since both look alike in what read() and getByte()
// return.
bool ImageInput::failed() const { return std::ferror(file_) != 0; }
