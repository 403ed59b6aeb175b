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

// The long side of a thumbnail's box, in pixels.
constexpr int32_t kThumbnailBox = 256;

struct ServedFile {
  std::string name;  // the base name without ".qdx"
  std::string path;
  QdxTileReader reader;
  std::unique_ptr<DeepZoomPyramid> pyramid;
  // The image fitted into the thumbnail's box, as PNG; no bytes when the file could not give it.
  FixedBody thumbnail;
  int32_t thumbnailWidth = 0, thumbnailHeight = 0;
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

// "NAME" from "NAME.png" when the text ends so, NAME not empty.
bool stripEnding(const std::string& text, const std::string& ending, std::string* name);

// The file served under `name`, or null.
const ServedFile* findServedFile(const std::vector<std::unique_ptr<ServedFile>>& files, const std::string& name);

// Opens every file; refuses unreadable ones and duplicate names. A file whose
// thumbnail cannot be read is served all the same, without one.
bool openCatalog(const std::vector<std::string>& paths, std::vector<std::unique_ptr<ServedFile>>* files,
                 std::string* error);
