// The IIIF routes of qdx serve, under /iiif/3/NAME: the bare identifier sends
// a viewer to info.json; info.json and manifest.json describe the file; every
// other path is an image request, read from the file through the raster
// reader and kept in the tile cache under its one spelling.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/serve/cache.h"
#include "tool/serve/catalog.h"
#include "tool/serve/message.h"

constexpr char kIiifPrefix[] = "/iiif/3/";

struct IiifRoutes {
  const std::vector<std::unique_ptr<ServedFile>>& files;
  TileCache& cache;
  int jpegQuality;
  std::string tileFormat;  // "png" or "jpg": what viewers are asked to prefer
  // Where the server is reached when a request's Host cannot say: "http://address:port".
  std::string ownBase;

  // Answers a request whose path begins with kIiifPrefix.
  void serve(const Request& request, Response& response) const;
};
