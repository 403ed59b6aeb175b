// The files `qdx serve` was given, each opened once at start and named by its
// base name: URLs name files only through these names, never through paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/qdxfile/tile_reader.h"
#include "tool/serve/pyramid.h"

// The long side of a thumbnail's box, in pixels.
constexpr int32_t kThumbnailBox = 256;

struct ServedFile {
  std::string name;  // the base name without ".qdx"
  std::string path;
  QdxTileReader reader;
  std::unique_ptr<DeepZoomPyramid> pyramid;
  std::string infoJson;        // what `qdx info --json` prints for the file
  // The image fitted into the thumbnail's box, as PNG; empty when the file could not give it.
  std::string thumbnail;
  int32_t thumbnailWidth = 0, thumbnailHeight = 0;
  std::string thumbnailError;  // why not
};

// The name a path is served under: "a/b/photo.qdx" is "photo".
std::string servedName(const std::string& path);

// The file served under `name`, or null.
const ServedFile* findServedFile(const std::vector<std::unique_ptr<ServedFile>>& files, const std::string& name);

// Opens every file; refuses unreadable ones and duplicate names. A file whose
// thumbnail cannot be read is served all the same, without one.
bool openCatalog(const std::vector<std::string>& paths, std::vector<std::unique_ptr<ServedFile>>* files,
                 std::string* error);
