// A file read and written at given offsets with the system's own calls
// (pread/pwrite natively, ReadFile/WriteFile with offsets on Windows): no
// file position to seek, no stdio buffer, and the system's error kept.
#pragma once

#include <cstdint>
#include <string>

namespace refhost {

class OsFile {
 public:
  OsFile() = default;
  ~OsFile();
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // For reading, the file must exist; for writing it is created if missing and
  // never truncated.
  bool open(const std::string& path, bool forWriting);
  bool close();
  bool isOpen() const;
  // The file's size in bytes, or -1.
  int64_t size();
  // Reads up to count bytes at position, fewer only at the end; -1 on failure.
  int64_t readAt(int64_t position, uint8_t* buffer, int64_t count);
  // Writes all count bytes at position, or fails.
  bool writeAt(int64_t position, const uint8_t* buffer, int64_t count);
  // The errno value of the last failure (Windows errors mapped to it), 0 if none.
  int error() const { return error_; }

 private:
  void fail();
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int descriptor_ = -1;
#endif
  int error_ = 0;
};

}  // namespace refhost
