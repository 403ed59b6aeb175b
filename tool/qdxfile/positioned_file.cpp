/*
 * Opens a regular file through the system's own calls and reads spans of it, with one
 * implementation for Windows and one for other systems. readAt checks a span against the size
 * taken at opening and passes it to readUpTo, which repeats readOnce, a single system read, until
 * the count is met or the file ends. A failed read travels up as a system code and is put into
 * words by errorText. Opening, closing and moving change the state that reads use without a lock
 * covering both, so they must not overlap a read.
 */
#include "tool/qdxfile/positioned_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "tool/sys/system_message.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// With a 32-bit off_t the cast in readOnce would cut offsets from 2 GiB on.
static_assert(sizeof(off_t) == 8, "positioned reads need a 64-bit off_t");

// Why a file of this mode has no offsets to read at; null for a regular file.
const char* notARegularFile(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "it is a directory, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  return "it is not a regular file";
}
#endif

std::string readFailure(const std::string& path, int64_t offset, size_t count, const std::string& cause) {
  return "cannot read " + std::to_string(count) + " bytes at offset " + std::to_string(offset) + " of '" + path +
         "': " + cause;
}

}  // namespace

PositionedFile::~PositionedFile() { close(); }

// The members' default values make this object a closed one first, so the assignment has nothing
// to close and leaves `other` closed.
PositionedFile::PositionedFile(PositionedFile&& other) noexcept { *this = std::move(other); }

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
  if (this != &other) {
    // Closed before the swap, so that `other` receives no open file to hold on to; it does receive
    // the old path.
    close();
#if defined(_WIN32)
    // seekLock_ is not swapped: a mutex cannot be moved, and each object's lock serves whichever
    // handle it holds.
    std::swap(handle_, other.handle_);
#else
    std::swap(descriptor_, other.descriptor_);
#endif
    std::swap(size_, other.size_);
    std::swap(path_, other.path_);
  }
  return *this;
}

#if defined(_WIN32)

bool PositionedFile::isOpen() const { return handle_ != nullptr; }

void PositionedFile::close() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  size_ = 0;
}

bool PositionedFile::open(const std::string& path, std::string* error) {
  // The old file goes first, so a failed open leaves the object closed, with size 0 and the new
  // path.
  close();
  path_ = path;
  // Backup semantics let a directory open, so that it is named as one below.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // This value is not null, so isOpen would take it for an open file if it were kept.
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "cannot open '" + path + "': " + systemMessage(GetLastError());
    return false;
  }
  const char* refusal = nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    refusal = "it is a device or a pipe, not a file";
  } else if (GetFileInformationByHandle(handle, &information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    refusal = "it is a directory, not a file";
  }
  LARGE_INTEGER size;
  if (!refusal && !GetFileSizeEx(handle, &size)) {
    *error = "cannot find the size of '" + path + "': " + systemMessage(GetLastError());
    CloseHandle(handle);
    return false;
  }
  if (refusal) {
    *error = "cannot read '" + path + "': " + refusal;
    CloseHandle(handle);
    return false;
  }
  // The object owns the handle only from here; the refusals above close it themselves.
  handle_ = handle;
  size_ = size.QuadPart;
  return true;
}

int64_t PositionedFile::readOnce(int64_t offset, char* into, size_t count, int64_t* code) const {
  // A seek and a plain read under the file's lock, so that concurrent reads do
  // not share a position: under Wine a read with its offset in an OVERLAPPED
  // costs five times as much, and the import's checks make thousands.
  std::lock_guard<std::mutex> hold(seekLock_);
  LARGE_INTEGER at;
  at.QuadPart = offset;
  // ReadFile takes a 32-bit count, so one call asks for 1 GiB at most: 2.5 GiB takes readUpTo
  // three rounds of 1, 1 and 0.5 GiB when each is filled.
  DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD done = 0;
  if (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && ReadFile(handle_, into, chunk, &done, nullptr)) return done;
  DWORD failure = GetLastError();
  // The end may show as a success with 0 bytes or as this error; both give 0, which ends
  // readUpTo's loop.
  if (failure == ERROR_HANDLE_EOF) return 0;
  *code = failure;
  return -1;
}

std::string PositionedFile::errorText(int64_t code) { return systemMessage(static_cast<unsigned long>(code)); }

#else

bool PositionedFile::isOpen() const { return descriptor_ >= 0; }

void PositionedFile::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
}

bool PositionedFile::open(const std::string& path, std::string* error) {
  close();
  path_ = path;
  // Not blocking, so that a FIFO without a writer is refused rather than waited on.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat status;
  // Asked of the open descriptor, not the path, so the file judged is the one that will be read
  // even if the name is replaced meanwhile.
  if (fstat(descriptor, &status) != 0) {
    *error = "cannot find the size of '" + path + "': " + std::strerror(errno);
    ::close(descriptor);
    return false;
  }
  if (const char* refusal = notARegularFile(status.st_mode)) {
    *error = "cannot read '" + path + "': " + refusal;
    ::close(descriptor);
    return false;
  }
  descriptor_ = descriptor;
  size_ = status.st_size;
  return true;
}

int64_t PositionedFile::readOnce(int64_t offset, char* into, size_t count, int64_t* code) const {
  while (true) {
    // pread leaves the descriptor's own position alone, so this version needs no lock.
    ssize_t done = pread(descriptor_, into, count, static_cast<off_t>(offset));
    if (done >= 0) return done;
    // A signal came before any byte was read, so the same call can be repeated unchanged.
    if (errno != EINTR) {
      *code = errno;
      return -1;
    }
  }
}

std::string PositionedFile::errorText(int64_t code) { return std::strerror(static_cast<int>(code)); }

#endif

int64_t PositionedFile::readUpTo(int64_t offset, void* buffer, size_t count, int64_t* code) const {
  char* into = static_cast<char*>(buffer);
  int64_t total = 0;
  // A system read may give less than asked: for 100 bytes, 60 and then 40 makes two rounds, and 60
  // and then 0 returns 60. A failure after the first round returns -1, though part of the buffer
  // is filled.
  while (count > 0) {
    int64_t done = readOnce(offset + total, into + total, count, code);
    if (done < 0) return -1;
    if (done == 0) break;
    total += done;
    count -= static_cast<size_t>(done);
  }
  return total;
}

bool PositionedFile::readAt(int64_t offset, void* buffer, size_t count, std::string* error) const {
  // The offset is tested first so that size_ - offset cannot be negative, and no sum is formed
  // that could overflow. At size 100 and offset 90, 10 bytes pass and 11 are refused; 0 bytes at
  // offset 100 pass. A closed file has size 0, so a read of one byte or more stops here.
  if (offset < 0 || offset > size_ || static_cast<uint64_t>(count) > static_cast<uint64_t>(size_ - offset)) {
    *error = readFailure(path_, offset, count, "the file ends at " + std::to_string(size_));
    return false;
  }
  int64_t code = 0;
  int64_t done = readUpTo(offset, buffer, count, &code);
  if (done == static_cast<int64_t>(count)) return true;
  *error = readFailure(path_, offset, count, done < 0 ? errorText(code) : "the file is shorter than it was");
  return false;
}
