// The file an image is read from, opened once: a path, or "-" for standard
// input. The first bytes, read to learn the format, are served again to the
// format's reader, so that a pipe or /dev/stdin is read exactly once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ImageInput {
 public:
  ImageInput() = default;
  ~ImageInput();
  ImageInput(const ImageInput&) = delete;
  ImageInput& operator=(const ImageInput&) = delete;

  // Opens and reads up to kPeekBytes; refuses a directory.
  bool open(const std::string& path, std::string* error);

  // The path as given, or "standard input".
  const std::string& name() const { return name_; }
  // The first bytes (fewer for a shorter file); they are still to be read.
  const uint8_t* peeked() const { return peek_; }
  size_t peekedCount() const { return peekCount_; }

  // Up to `count` bytes; fewer at the end or on a read error (see failed()).
  size_t read(void* buffer, size_t count);
  // The next byte, or EOF.
  int getByte();
  bool failed() const;

  // Bytes in the file, or -1 when it is a stream whose length is unknown.
  int64_t size() const { return size_; }
  // A regular file, which a reader may seek in (TIFF); its position then
  // belongs to that reader.
  bool seekable() const { return size_ >= 0; }
  FILE* file() { return file_; }

  static constexpr size_t kPeekBytes = 8;

 private:
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
  std::string name_;
  uint8_t peek_[kPeekBytes] = {};
  size_t peekCount_ = 0;
  size_t peekUsed_ = 0;
  int64_t size_ = -1;
};
