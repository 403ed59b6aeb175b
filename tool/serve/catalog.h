// The files `qdx serve` was given, each opened once at start and named by its
// base name: URLs name files only through these names, never through paths.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool/qdxfile/tile_reader.h"
#include "tool/serve/message.h"
#include "tool/serve/pyramid.h"

struct ServedFile {
  std::string name;  // the base name without ".qdx"
  std::string path;
  QdxTileReader reader;
  std::unique_ptr<DeepZoomPyramid> pyramid;
  FixedBody thumbnail;         // the smallest level as PNG; no bytes when the file could not give it
  std::string thumbnailError;  // why not
  FixedBody viewer;            // the viewer page and the Deep Zoom descriptor, made once by the server
  FixedBody descriptor;

  // What `qdx info --json` prints for the file. It walks every record, so it
  // is made on the first request for it, not for every file at start.
  const FixedBody& info() const;

 private:
  mutable std::once_flag infoOnce_;
  mutable FixedBody info_;
};

// The name a path is served under: "a/b/photo.qdx" is "photo".
std::string servedName(const std::string& path);

// Opens every file; refuses unreadable ones and duplicate names. A file whose
// smallest level is damaged is served all the same, without a thumbnail.
bool openCatalog(const std::vector<std::string>& paths, std::vector<std::unique_ptr<ServedFile>>* files,
                 std::string* error);
