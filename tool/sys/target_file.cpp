#include "tool/sys/target_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "tool/sys/extension.h"
#include "tool/sys/file_identity.h"
#include "tool/sys/signal_cleanup.h"
#include "tool/sys/system_message.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// ".NAME.partial-PID.EXT" in the same folder: the rename stays on one file
// system, and writers that go by the extension still see it.
std::string temporaryName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(nameStart);
  std::string extension = extensionOf(name);
  std::string stem = name.substr(0, name.size() - extension.size());
  return path.substr(0, nameStart) + "." + stem + ".partial-" + std::to_string(getpid()) + extension;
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
  if (created_ && !committed_) {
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
    keepMode_ = true;
    mode_ = status.st_mode & 07777;
  }
  temporary_ = temporaryName(resolved_);
  removeOnSignal(temporary_);
  FILE* file = std::fopen(temporary_.c_str(), "wb");
  if (!file) {
    *error = "cannot create '" + temporary_ + "' beside '" + path_ + "': " + std::strerror(errno);
    forgetOnSignal(temporary_);
    return false;
  }
  std::fclose(file);
  created_ = true;
  return true;
}

bool TargetFile::commit(std::string* error) {
  // The plug-in and the writers create the file afresh, so the mode is set only now.
  if (keepMode_ && chmod(temporary_.c_str(), static_cast<mode_t>(mode_)) != 0) {
    *error = "cannot give '" + temporary_ + "' the mode of '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  std::string cause;
  if (!renameOver(temporary_, resolved_, &cause)) {
    *error = "cannot rename '" + temporary_ + "' to '" + resolved_ + "': " + cause;
    return false;
  }
  committed_ = true;
  forgetOnSignal(temporary_);
  return true;
}
