/*
 * Asks what is at the path first, and makes a folder only when stat fails.
 */
#include "tool/sys/folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#if defined(_WIN32)
#include <direct.h>
#endif

bool makeFolder(const std::string& path, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    *error = "'" + path + "' exists and is not a folder";
    return false;
  }
#if defined(_WIN32)
  int made = _mkdir(path.c_str());
#else
  // The process's umask takes bits away from 0777: under 022 the folder gets 0755.
  int made = mkdir(path.c_str(), 0777);
#endif
  if (made != 0) *error = "cannot make the folder '" + path + "': " + std::strerror(errno);
  return made == 0;
}
