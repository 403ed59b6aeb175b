#include "tool/serve/catalog.h"

#include <set>

#include "tool/qdxfile/info_json.h"
#include "tool/serve/encode.h"

std::string servedName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string extension = ".qdx";
  if (base.size() > extension.size() && base.compare(base.size() - extension.size(), extension.size(), extension) == 0) {
    base.resize(base.size() - extension.size());
  }
  return base;
}

namespace {

bool makeThumbnail(ServedFile* file) {
  TileImage image;
  if (!renderFileLevel(file->reader, file->pyramid->smallestFileLevel(), &image, &file->thumbnailError)) return false;
  encodePng(image, &file->thumbnail);
  return true;
}

}  // namespace

bool openCatalog(const std::vector<std::string>& paths, std::vector<std::unique_ptr<ServedFile>>* files,
                 std::string* error) {
  std::set<std::string> names;
  for (const std::string& path : paths) {
    auto file = std::make_unique<ServedFile>();
    file->path = path;
    file->name = servedName(path);
    if (file->name.empty()) {
      *error = "'" + path + "' has no file name to serve it under";
      return false;
    }
    if (!names.insert(file->name).second) {
      *error = "two files would be served as '" + file->name + "'; give files of different base names";
      return false;
    }
    if (!file->reader.open(path, error)) return false;
    FileWalk walk;
    if (!walkQdxFile(path, &walk, error)) return false;
    file->infoJson = jsonText(infoJson(walk, path)) + "\n";
    file->pyramid = std::make_unique<DeepZoomPyramid>(file->reader.header());
    if (!makeThumbnail(file.get())) file->thumbnail.clear();
    files->push_back(std::move(file));
  }
  return true;
}
