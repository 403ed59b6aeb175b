/*
 * Work goes to a hidden file beside the target and reaches it in one rename. The constructor only
 * works out the temporary name; create() makes the file, the caller fills it through
 * temporaryPath(), and commit() renames it. The flags those two calls set tell the destructor
 * whether a temporary is left to delete.
 */
#include "tool/target_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // With process id 42, "out/a.b.qdx" becomes "out/.a.b.partial-42.qdx"; a name without a dot gets
  // no extension.
  size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return path.substr(0, nameStart) + "." + stem + ".partial-" + std::to_string(getpid()) + extension;
}

bool renameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  // Without the flag the move fails when the target exists, while POSIX rename replaces it.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

// Reads path_, declared before temporary_ and so already set, because the parameter has been moved
// from.
TargetFile::TargetFile(std::string path) : path_(std::move(path)), temporary_(temporaryName(path_)) {}

TargetFile::~TargetFile() {
  if (created_ && !committed_) std::remove(temporary_.c_str());
}

bool TargetFile::create(std::string* error) {
  FILE* file = std::fopen(temporary_.c_str(), "wb");
  if (!file) {
    *error = "cannot create '" + temporary_ + "' beside '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  created_ = true;
  return true;
}

bool TargetFile::commit(std::string* error) {
  if (!renameOver(temporary_, path_)) {
    *error = "cannot rename '" + temporary_ + "' to '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}
