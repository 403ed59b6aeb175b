// Where the plug-in is when nobody says: beside the running program (the
// build tree), else in ../lib/qdxagent/ from it (an installed tree). Found from
// the program's own location, so a tree works wherever it is moved or installed.
#include <cstdlib>
#include <string>

#include "refhost/refhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace refhost {

namespace {

#if defined(_WIN32)
const char kLibrary[] = "qdxagent.dll";
const char kSeparator = '\\';

std::string programPath() {
  char path[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
#else
const char kLibrary[] = "libqdxagent.so";
const char kSeparator = '/';

std::string programPath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return "";
  path.resize(static_cast<size_t>(length));
  return path;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
#endif

// The folder of the running program, with its separator; "" when unknown,
// which leaves the name to the system's own search.
std::string programFolder() {
  std::string path = programPath();
  size_t slash = path.find_last_of(kSeparator == '\\' ? "\\/" : "/");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string findPlugin() {
  std::string folder = programFolder();
  std::string beside = folder + kLibrary;
  std::string installed = folder + ".." + kSeparator + "lib" + kSeparator + "qdxagent" + kSeparator + kLibrary;
  if (!exists(beside) && exists(installed)) return installed;
  return beside;
}

}  // namespace

const char* defaultPluginPath() {
  const char* chosen = std::getenv("QDX_PLUGIN");
  if (chosen && *chosen) return chosen;
  static const std::string found = findPlugin();
  return found.c_str();
}

}  // namespace refhost
