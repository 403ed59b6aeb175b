#include "tool/sys/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

OutputFile::~OutputFile() {
  if (file_ && !standardOutput_) std::fclose(file_);
}

bool OutputFile::open(const std::string& path, std::string* error) {
  path_ = path;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // no CR before every LF byte of the pixels
#endif
    file_ = stdout;
    standardOutput_ = true;
    // Standard output outlives this object, and so must its buffer, given
    // once, before anything is written.
    static const bool kBuffered = [] {
      char* buffer = new (std::nothrow) char[kBufferBytes];
      return buffer && std::setvbuf(stdout, buffer, _IOFBF, kBufferBytes) == 0;
    }();
    (void)kBuffered;
    return true;
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot create " + name() + ": " + std::strerror(errno);
    return false;
  }
  bufferLargely();
  return true;
}

void OutputFile::bufferLargely() {
  buffer_.reset(new (std::nothrow) char[kBufferBytes]);
  if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
}

std::string OutputFile::name() const { return standardOutput_ ? "standard output" : "'" + path_ + "'"; }

std::string OutputFile::writeFailure() const {
  int code = errno;
  return "cannot write " + name() + ": " + (code ? std::strerror(code) : "the write failed");
}

void reserveFileBlocks(int descriptor, uint64_t bytes) {
#if defined(__linux__)
  if (bytes > uint64_t(INT64_MAX)) return;
  int saved = errno;
  (void)fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  errno = saved;
#else
  (void)descriptor;
  (void)bytes;
#endif
}

void OutputFile::reserve(uint64_t bytes) {
  if (!standardOutput_) reserveFileBlocks(fileno(file_), bytes);
}

bool OutputFile::write(const void* bytes, size_t count, std::string* error) {
  bool written = count >= kBufferBytes / 2 ? writeThrough(static_cast<const char*>(bytes), count)
                                           : count == 0 || std::fwrite(bytes, 1, count, file_) == count;
  if (!written) *error = writeFailure();
  return written;
}

// What fills half the buffer goes past it, as it is, once the buffer is empty.
bool OutputFile::writeThrough(const char* bytes, size_t count) {
  if (std::fflush(file_) != 0) return false;
  errno = 0;
#if defined(_WIN32)
  int descriptor = _fileno(file_);
  while (count > 0) {
    int done = _write(descriptor, bytes, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
#else
  int descriptor = fileno(file_);
  while (count > 0) {
    ssize_t done = ::write(descriptor, bytes, count);
    if (done < 0 && errno == EINTR) continue;
#endif
    if (done <= 0) return false;
    bytes += done;
    count -= size_t(done);
  }
  return true;
}

bool OutputFile::close(std::string* error) {
  FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  if (!standardOutput_ && std::fclose(file) != 0) ok = false;
  if (!ok) *error = writeFailure();
  return ok;
}
