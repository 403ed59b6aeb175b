// A regular file opened for reading at any 64-bit offset. Each read names its
// own offset (no shared file position), so several threads may read one
// PositionedFile at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#if defined(_WIN32)
#include <mutex>
#endif

class PositionedFile {
 public:
  PositionedFile() = default;
  ~PositionedFile();
  PositionedFile(PositionedFile&& other) noexcept;
  PositionedFile& operator=(PositionedFile&& other) noexcept;
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;

  // Opens `path`; a directory, FIFO, socket or device is refused, since none
  // has a size to read at. Errors name the path and the cause.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const;
  void close();

  const std::string& path() const { return path_; }
  // The size when opened.
  int64_t size() const { return size_; }

  // Reads exactly `count` bytes at `offset`; a read past the end is an error.
  bool readAt(int64_t offset, void* buffer, size_t count, std::string* error) const;
  // Reads up to `count` bytes at `offset`, fewer only where the file ends: the
  // count read, or -1 with the system's error code in *code.
  int64_t readUpTo(int64_t offset, void* buffer, size_t count, int64_t* code) const;
  // The words of a code that readUpTo gave.
  static std::string errorText(int64_t code);

 private:
  // One system read at `offset`: the bytes read, 0 at the end, -1 with *code.
  int64_t readOnce(int64_t offset, char* into, size_t count, int64_t* code) const;

#if defined(_WIN32)
  void* handle_ = nullptr;  // a HANDLE; INVALID_HANDLE_VALUE is never kept
  mutable std::mutex seekLock_;  // the handle's position is the read's
#else
  int descriptor_ = -1;
#endif
  int64_t size_ = 0;
  std::string path_;
};
