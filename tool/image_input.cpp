#include "tool/image_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

ImageInput::~ImageInput() {
  if (ownsFile_) std::fclose(file_);
}

bool ImageInput::open(const std::string& path, std::string* error) {
  if (path == "-") {
    file_ = stdin;
    name_ = "standard input";
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    name_ = path;
    if (!file_) {
      *error = "cannot open '" + path + "': " + std::strerror(errno);
      return false;
    }
    ownsFile_ = true;
  }
#if defined(_WIN32)
  struct _stat64 status;  // the 32-bit build's plain stat has a 32-bit size
  if (_fstat64(_fileno(file_), &status) == 0) {
#else
  struct stat status;
  if (fstat(fileno(file_), &status) == 0) {
#endif
    if (S_ISDIR(status.st_mode)) {
      *error = "'" + name_ + "' is a directory, not an image";
      return false;
    }
    if (S_ISREG(status.st_mode)) size_ = static_cast<int64_t>(status.st_size);
  }
  peekCount_ = std::fread(peek_, 1, kPeekBytes, file_);
  if (std::ferror(file_)) {
    *error = "cannot read '" + name_ + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

size_t ImageInput::read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t fromPeek = peekCount_ - peekUsed_;
  if (fromPeek > count) fromPeek = count;
  std::memcpy(out, peek_ + peekUsed_, fromPeek);
  peekUsed_ += fromPeek;
  if (fromPeek == count) return count;
  return fromPeek + std::fread(out + fromPeek, 1, count - fromPeek, file_);
}

int ImageInput::getByte() {
  if (peekUsed_ < peekCount_) return peek_[peekUsed_++];
  return std::fgetc(file_);
}

bool ImageInput::failed() const { return std::ferror(file_) != 0; }
