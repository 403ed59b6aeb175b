// OsFile on both systems. Natively pread/pwrite; on Windows ReadFile/WriteFile
// with the offset in an OVERLAPPED record, which a handle opened for ordinary
// (synchronous) use takes as the position of that one call.
#include "refhost/os_file.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

// The largest piece handed to one system call: within a DWORD and a ssize_t of 32 bits.
constexpr int64_t kLargestCall = int64_t(1) << 30;

// The read and write loops use this to split long transfers: 2.5 GiB goes out as 1 GiB, 1 GiB and
// 0.5 GiB.
int64_t piece(int64_t count) { return count < kLargestCall ? count : kLargestCall; }

#if defined(_WIN32)
// The errno value that says the same as a Windows error, so that both builds
// describe a failure in the same words.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    default:
      // Any code not listed is reported as a general input/output error, so error() is never 0
      // after a mapped failure.
      return EIO;
  }
}

OVERLAPPED at(int64_t position) {
  OVERLAPPED overlapped = {};
  // The 64-bit position is split into two halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
  // OffsetHigh 1.
  overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
  return overlapped;
}
#endif

}  // namespace

OsFile::~OsFile() {
  // The result of this close is lost; a caller who needs to know whether closing succeeded must
  // call close() itself.
  if (isOpen()) close();
}

#if defined(_WIN32)

// This must directly follow the failed call, before another system call can replace the last
// error.
void OsFile::fail() { error_ = errnoOf(GetLastError()); }

bool OsFile::isOpen() const { return handle_ != nullptr; }

bool OsFile::open(const std::string& path, bool forWriting) {
  DWORD access = GENERIC_READ | (forWriting ? GENERIC_WRITE : 0);
  // OPEN_ALWAYS creates a missing file and keeps the contents of an existing one. The share flags
  // let other handles read and write the file meanwhile.
  HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              forWriting ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null, so that value is never stored
  // and null alone means closed to isOpen.
  if (handle == INVALID_HANDLE_VALUE) {
    fail();
    return false;
  }
  handle_ = handle;
  return true;
}

bool OsFile::close() {
  bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
  if (!closed) fail();
  // The handle is forgotten even when closing failed, so the destructor does not try again.
  handle_ = nullptr;
  return closed;
}

int64_t OsFile::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    fail();
    return -1;
  }
  return size.QuadPart;
}

int64_t OsFile::readAt(int64_t position, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    OVERLAPPED overlapped = at(position + done);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer + done, static_cast<DWORD>(piece(count - done)), &got,
                  &overlapped)) {
      // With an offset given, a read starting at or past the end fails with this code. Here it is
      // an ordinary end, and the bytes already read are returned.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      fail();
      // A failure in a later piece also gives -1; the count of bytes already placed in the buffer
      // is not reported.
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool OsFile::writeAt(int64_t position, const uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    OVERLAPPED overlapped = at(position + done);
    DWORD put = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), buffer + done, static_cast<DWORD>(piece(count - done)), &put,
                   &overlapped)) {
      fail();
      return false;
    }
    // Without this check a write that succeeds but takes no bytes would repeat forever. There is
    // no system error to map, so EIO is set directly.
    if (put == 0) {
      error_ = EIO;
      return false;
    }
    done += put;
  }
  return true;
}

#else

void OsFile::fail() { error_ = errno; }

bool OsFile::isOpen() const { return descriptor_ >= 0; }

bool OsFile::open(const std::string& path, bool forWriting) {
  // O_TRUNC is left out so that existing contents survive, and O_CLOEXEC keeps the descriptor from
  // programs this process starts.
  int flags = (forWriting ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
  int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor < 0) {
    fail();
    return false;
  }
  descriptor_ = descriptor;
  return true;
}

bool OsFile::close() {
  bool closed = ::close(descriptor_) == 0;
  if (!closed) fail();
  // The descriptor is dropped even after an error: its number may already belong to another file,
  // and closing it again could close that one.
  descriptor_ = -1;
  return closed;
}

int64_t OsFile::size() {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    fail();
    return -1;
  }
  return static_cast<int64_t>(status.st_size);
}

int64_t OsFile::readAt(int64_t position, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t got = pread(descriptor_, buffer + done, static_cast<size_t>(piece(count - done)),
                        static_cast<off_t>(position + done));
    // A signal interrupted the call before any byte was read; done is unchanged, so the same piece
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail();
      return -1;
    }
    // Only zero bytes mean the end of the file; a short read just continues from the new position.
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool OsFile::writeAt(int64_t position, const uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(descriptor_, buffer + done, static_cast<size_t>(piece(count - done)),
                         static_cast<off_t>(position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put < 0) {
        fail();
      } else {
        // A write of zero bytes does not set errno, so fail() would record a stale value.
        error_ = EIO;
      }
      return false;
    }
    done += put;
  }
  return true;
}

#endif

}  // namespace refhost
