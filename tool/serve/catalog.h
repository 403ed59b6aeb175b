// The files `qdx serve` was given, each opened once at start and named by its
// base name: URLs name files only through these names, never through paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/qdxfile/tile_reader.h"
#include "tool/serve/pyramid.h"

struct ServedFile {
  std::string name;  // the base name without ".qdx"
  std::string path;
  QdxTileReader reader;
  std::unique_ptr<DeepZoomPyramid> pyramid;
  std::string infoJson;        // what `qdx info --json` prints for the file
  std::string thumbnail;       // the smallest level as PNG; empty when the file could not give it
  std::string thumbnailError;  // why not
};

// The name a path is served under: "a/b/photo.qdx" is "photo".
std::string servedName(const std::string& path);

// Opens every file; refuses unreadable ones and duplicate names. A file whose
// smallest level is damaged is served all the same, without a thumbnail.
bool openCatalog(const std::vector<std::string>& paths, std::vector<std::unique_ptr<ServedFile>>* files,
                 std::string* error);
