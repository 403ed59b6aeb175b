/*
 * Finds the folder of viewer files and reads them into a map keyed by path below it.
 * findAssetFolder picks a folder by looking from the executable's own place, and loadAssets checks
 * that folder again before walking it. Files pass by extension and size, and the rest are skipped
 * without an error.
 */
#include "tool/serve/assets.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxAssetBytes = 8 << 20;

const char* contentTypeOf(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".json") return "application/json";
  return nullptr;  // nothing else is served
}

fs::path executableFolder() {
  char target[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
  if (length <= 0) return {};
  return fs::path(std::string(target, static_cast<size_t>(length))).parent_path();
}

}  // namespace

std::string findAssetFolder() {
  fs::path folder = executableFolder();
  for (const fs::path& candidate : {folder / "qdx-web", folder / ".." / "share" / "qdx" / "web"}) {
    std::error_code code;
    if (fs::is_directory(candidate / "openseadragon", code)) return candidate.lexically_normal().string();
  }
  // With neither folder present the first candidate is still returned, so that loadAssets fails
  // with a message naming it.
  return (folder / "qdx-web").string();
}

bool loadAssets(const std::string& folder, AssetMap* assets, std::string* error) {
  std::error_code code;
  if (!fs::is_directory(fs::path(folder) / "openseadragon", code)) {
    *error = "the viewer's files are not in '" + folder + "' (the build copies them there from web/)";
    return false;
  }
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const char* type = contentTypeOf(it->path());
    // file_size gives the largest uintmax_t on failure, so a file whose size cannot be read is
    // skipped like an oversized one.
    if (!type || !it->is_regular_file(code) || it->file_size(code) > kMaxAssetBytes) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      *error = "cannot read '" + it->path().string() + "'";
      return false;
    }
    (*assets)[fs::relative(it->path(), folder).generic_string()] = Asset{fixedBody(std::move(body)), type};
  }
  if (code) {
    *error = "cannot list '" + folder + "': " + code.message();
    return false;
  }
  return true;
}
