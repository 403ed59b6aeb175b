/*
 * Turns the given paths into named, opened files and finds them again by name. openCatalog settles
 * the name before opening, and opens before making the pyramid and the thumbnail, since both need
 * the header. An unusable name or a failed open ends it, with the files opened so far left in the
 * list; a failed thumbnail does not.
 */
#include "tool/serve/catalog.h"

#include <set>

#include "tool/qdxfile/info_json.h"
#include "tool/raster/raster.h"
#include "tool/serve/encode.h"

std::string servedName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Text and result are the same string here, which works because substr builds a new string
  // before the assignment. A base without the ending stays as it is, and so does a bare ".qdx".
  stripEnding(base, ".qdx", &base);
  return base;
}

bool stripEnding(const std::string& text, const std::string& ending, std::string* name) {
  if (text.size() <= ending.size() || text.compare(text.size() - ending.size(), ending.size(), ending) != 0) {
    return false;
  }
  *name = text.substr(0, text.size() - ending.size());
  return true;
}

namespace {

// Scaled down from the smallest level that covers the box.
void makeThumbnail(ServedFile* file) {
  const QdxHeader& h = file->reader.header();
  RasterRequest request;
  request.width = h.width;
  request.height = h.height;
  fitInBox(h.width, h.height, kThumbnailBox, &request.outWidth, &request.outHeight);
  RasterImage raster;
  if (readRaster(file->reader, request, &raster, &file->thumbnailError) != RasterResult::Done) return;
  file->thumbnailWidth = raster.width;
  file->thumbnailHeight = raster.height;
  std::string png;
  encodePng(TileImage{raster.width, raster.height, raster.layout, std::move(raster.pixels)}, &png);
  file->thumbnail = fixedBody(std::move(png));
}

}  // namespace

// The pointer stays valid while the list grows, since each file lives in its own allocation.
const ServedFile* findServedFile(const std::vector<std::unique_ptr<ServedFile>>& files, const std::string& name) {
  for (const auto& file : files) {
    if (file->name == name) return file.get();
  }
  return nullptr;
}

const FixedBody& ServedFile::info() const {
  // Callers arriving during the first walk wait for it. A failed walk is kept as well: its error
  // is the answer from then on.
  std::call_once(infoOnce_, [this] {
    FileWalk walk;
    std::string error;
    nlohmann::json info = walkQdxFile(path, &walk, &error) ? infoJson(walk, path)
                                                           : nlohmann::json{{"file", path}, {"error", error}};
    info_ = fixedBody(jsonText(info) + "\n");
  });
  return info_;
}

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
    // "a/x.qdx" and "b/x.qdx" both give "x", and the second insert reports false.
    if (!names.insert(file->name).second) {
      *error = "two files would be served as '" + file->name + "'; give files of different base names";
      return false;
    }
    if (!file->reader.open(path, error)) return false;
    file->pyramid = std::make_unique<DeepZoomPyramid>(file->reader.header());
    makeThumbnail(file.get());
    files->push_back(std::move(file));
  }
  return true;
}
