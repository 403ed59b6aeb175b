#include "tool/sys/target_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "tool/sys/extension.h"
#include "tool/sys/file_identity.h"
#include "tool/sys/signal_cleanup.h"
#include "tool/sys/system_message.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

constexpr size_t kLongestName = 255;  // NAME_MAX of the usual file systems, Windows' too
const char kPartial[] = ".partial-";

struct PathParts {
  std::string folder;  // with its trailing separator, empty for the working folder
  std::string stem, extension;
};

PathParts partsOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(nameStart);
  std::string extension = extensionOf(name);
  return {path.substr(0, nameStart), name.substr(0, name.size() - extension.size()), extension};
}

// ".STEM.partial-PID.EXT" in the target's folder: the rename stays on one
// file system, and writers that go by the extension still see it. A stem
// long enough to make the name too long is cut, at a character's start.
std::string temporaryName(const PathParts& parts, long pid) {
  std::string tail = kPartial + std::to_string(pid) + parts.extension;
  std::string stem = parts.stem;
  size_t room = kLongestName > tail.size() + 1 ? kLongestName - tail.size() - 1 : 0;
  if (stem.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // a UTF-8 continuation byte
    stem.resize(cut);
  }
  return parts.folder + "." + stem + tail;
}

bool processAlive(long pid) {
#if defined(_WIN32)
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
#else
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Removes what an earlier run that died (kill -9, a crash, a power cut) left
// while writing this same target: a temporary named for a process that is gone.
void removeStaleTemporaries(const PathParts& parts) {
  std::error_code failed;
  std::filesystem::path folder = parts.folder.empty() ? "." : parts.folder;
  for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    std::string name;
    try {
      name = entry->path().filename().string();
    } catch (const std::exception&) {
      continue;  // a name that Windows' narrow code page can't spell is none of ours
    }
    size_t at = name.rfind(kPartial);
    if (name[0] != '.' || at == std::string::npos) continue;
    long pid = std::strtol(name.c_str() + at + sizeof kPartial - 1, nullptr, 10);
    if (pid <= 0 || pid == getpid() || parts.folder + name != temporaryName(parts, pid) || processAlive(pid)) continue;
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);
  }
}

#if defined(_WIN32)
std::string followLinks(const std::string& path, std::string*) { return path; }

bool renameOver(const std::string& from, const std::string& to, std::string* cause) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *cause = systemMessage(GetLastError());
  return false;
}
#else
// The file a chain of symbolic links ends at, which need not exist yet; a
// relative link counts from the folder that holds it.
std::string followLinks(const std::string& path, std::string* error) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    char target[4096];
    ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length < 0) return at;
    std::string next(target, static_cast<size_t>(length));
    size_t slash = at.find_last_of('/');
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  *error = "cannot write '" + path + "': " + std::strerror(ELOOP);
  return "";
}

bool renameOver(const std::string& from, const std::string& to, std::string* cause) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *cause = std::strerror(errno);
  return false;
}
#endif

// Why an existing target cannot be written over; null for a regular file.
const char* notRegular(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return nullptr;
  if (S_ISDIR(status.st_mode)) return "it is a directory";
  return "it is a device, pipe or other special file, not a regular file";
}

}  // namespace

TargetFile::TargetFile(std::string path, std::string source) : path_(std::move(path)), source_(std::move(source)) {}

TargetFile::~TargetFile() {
#if !defined(_WIN32)
  if (unnamed_ >= 0) close(unnamed_);  // an unnamed file vanishes with its last descriptor
#endif
  if (created_ && !committed_ && unnamed_ < 0) {
    std::remove(temporary_.c_str());
    forgetOnSignal(temporary_);
  }
}

bool TargetFile::create(std::string* error) {
  if (sameFile(path_, source_)) {
    *error = "'" + path_ + "' is the file being read ('" + source_ + "'); choose another target";
    return false;
  }
  resolved_ = followLinks(path_, error);
  if (resolved_.empty()) return false;
  struct stat status;
  if (stat(resolved_.c_str(), &status) == 0) {
    if (const char* why = notRegular(status)) {
      *error = "cannot write '" + path_ + "': " + why;
      return false;
    }
    // The rename needs only the folder's permission: the file's own is asked here.
    if (access(resolved_.c_str(), W_OK) != 0) {
      *error = "cannot write '" + path_ + "': " + std::strerror(errno) + "; it is left as it was";
      return false;
    }
    existed_ = true;
    mode_ = status.st_mode & 07777;
    owner_ = static_cast<long>(status.st_uid);
    group_ = static_cast<long>(status.st_gid);
  }
  if (!openUnnamed(error) && (!error->empty() || !openNamed(error))) return false;
  created_ = true;
  return true;
}

// False with no message where the file system has no unnamed files (or
// /proc is missing): a named temporary is used instead.
bool TargetFile::openUnnamed(std::string* error) {
#if defined(O_TMPFILE)
  std::string folder = partsOf(resolved_).folder;
  int descriptor = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  if (access(path.c_str(), W_OK) != 0) {
    close(descriptor);
    return false;
  }
  unnamed_ = descriptor;
  temporary_ = path;
  return true;
#else
  (void)error;
  return false;
#endif
}

bool TargetFile::openNamed(std::string* error) {
  PathParts parts = partsOf(resolved_);
  removeStaleTemporaries(parts);
  temporary_ = temporaryName(parts, getpid());
  removeOnSignal(temporary_);
  FILE* file = std::fopen(temporary_.c_str(), "wb");
  if (!file) {
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    forgetOnSignal(temporary_);
    return false;
  }
  std::fclose(file);
  return true;
}

// Gives the file the owner and group of the one it replaces. Only root may
// give a file away, and others may pass it only to a group of theirs: a note
// says what could not be kept.
void TargetFile::keepOwner(int descriptor) {
#if defined(_WIN32)
  (void)descriptor;
#else
  struct stat status;
  if (fstat(descriptor, &status) != 0) return;
  if (long(status.st_uid) == owner_ && long(status.st_gid) == group_) return;
  if (fchown(descriptor, uid_t(owner_), gid_t(group_)) == 0) return;
  std::string cause = std::strerror(errno);
  if (long(status.st_gid) != group_ && fchown(descriptor, uid_t(-1), gid_t(group_)) == 0) status.st_gid = gid_t(group_);
  std::fprintf(stderr, "qdx: note: '%s' now has owner %ld and group %ld, where it had %ld and %ld: %s\n",
               path_.c_str(), long(status.st_uid), long(status.st_gid), owner_, group_, cause.c_str());
#endif
}

bool TargetFile::commit(std::string* error) {
  // The plug-in and the writers open the file afresh, so its metadata is set only now.
#if defined(_WIN32)
  if (existed_ && chmod(temporary_.c_str(), static_cast<int>(mode_)) != 0) {
    *error = "cannot give '" + path_ + "' its former mode: " + std::strerror(errno);
    return false;
  }
#else
  if (existed_) {
    int descriptor = unnamed_ >= 0 ? unnamed_ : open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    keepOwner(descriptor);
    // After the owner: a change of owner clears the set-user-ID bit.
    bool moded = descriptor >= 0 && fchmod(descriptor, static_cast<mode_t>(mode_)) == 0;
    int cause = errno;
    if (descriptor != unnamed_ && descriptor >= 0) close(descriptor);
    if (!moded) {
      *error = "cannot give '" + path_ + "' its former mode: " + std::strerror(cause);
      return false;
    }
  }
#endif
  if (!place(error)) return false;
  committed_ = true;
  if (unnamed_ < 0) forgetOnSignal(temporary_);
  return true;
}

bool TargetFile::place(std::string* error) {
  std::string cause;
#if defined(O_TMPFILE)
  if (unnamed_ >= 0) {
    if (linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, resolved_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      *error = "cannot write '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    // A link can't replace a file: the file gets a name beside it, which one rename puts in its place.
    std::string named = temporaryName(partsOf(resolved_), getpid());
    removeOnSignal(named);
    bool placed = linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!placed) cause = std::strerror(errno);
    if (placed && !renameOver(named, resolved_, &cause)) {
      std::remove(named.c_str());
      placed = false;
    }
    forgetOnSignal(named);
    if (!placed) *error = "cannot write '" + path_ + "': " + cause;
    return placed;
  }
#endif
  if (renameOver(temporary_, resolved_, &cause)) return true;
  *error = "cannot write '" + path_ + "': " + cause;
  return false;
}

std::string TargetFile::inTargetTerms(const std::string& message) const {
  if (temporary_.empty()) return message;
  std::string said;
  size_t from = 0;
  for (size_t at = message.find(temporary_); at != std::string::npos; at = message.find(temporary_, at + 1)) {
    size_t end = at + temporary_.size();
    if (end < message.size() && message[end] >= '0' && message[end] <= '9') continue;  // fd/5 is not fd/51
    said += message.substr(from, at - from) + path_;
    from = end;
  }
  return said + message.substr(from);
}
