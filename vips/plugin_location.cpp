#include "vips/plugin_location.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const char kLibrary[] = "libqdxagent.so";

// The folder of this module's file, links resolved (tests reach it through a
// link in a vips home), with its slash; "" when unknown.
std::string moduleFolder() {
  Dl_info info = {};
  if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return "";
  std::string path = resolved;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

std::string pluginLocation() {
  const char* chosen = getenv("QDX_PLUGIN");
  if (chosen && *chosen) return chosen;
  std::string folder = moduleFolder();
  std::string beside = folder + kLibrary;
  std::string installed = folder + "qdxagent/" + kLibrary;
  if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}
