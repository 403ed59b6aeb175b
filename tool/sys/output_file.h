// The file a row writer writes into: a path, or standard output for "-".
// Every write and the close are checked, so a full disk is never success.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The file open on `descriptor` will hold at least `bytes`: on Linux its
// blocks are taken at once, which spares each write finding them and the
// close flushing them, and its size still grows only as it is written. A
// system that can't is left to the writes.
void reserveFileBlocks(int descriptor, uint64_t bytes);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes without a check: the writer failed already
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const std::string& path, std::string* error);
  FILE* file() const { return file_; }
  // "'PATH'", or "standard output".
  std::string name() const;
  bool write(const void* bytes, size_t count, std::string* error);
  // The file will hold `bytes` in all (see reserveFileBlocks); not for standard output.
  void reserve(uint64_t bytes);
  // Flushes and closes; standard output is flushed and left open.
  bool close(std::string* error);
  // The message for a write that failed inside a library.
  std::string writeFailure() const;

 private:
  // Rows come a few KiB at a time; in large writes they cost the system, and
  // Wine still more, a call per MiB rather than several per row.
  static constexpr size_t kBufferBytes = size_t(1) << 20;
  void bufferLargely();
  bool writeThrough(const char* bytes, size_t count);

  std::unique_ptr<char[]> buffer_;  // freed after the destructor's fclose
  FILE* file_ = nullptr;
  bool standardOutput_ = false;
  std::string path_;
};
