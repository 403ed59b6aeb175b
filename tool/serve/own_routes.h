// The server's own routes: the index at "/", and under "/-/" the viewer's
// files, each file's viewer page, thumbnail and info. No file's URL begins
// with "/-/": a served name holds no "/", and a file's own URLs are
// /NAME.dzi, /NAME_files/... and /iiif/3/NAME/...
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/serve/assets.h"
#include "tool/serve/catalog.h"
#include "tool/serve/message.h"

constexpr char kOwnPrefix[] = "/-/";

struct OwnRoutes {
  const std::vector<std::unique_ptr<ServedFile>>& files;
  const AssetMap& assets;
  const FixedBody& index;  // made once by the server, as each file's viewer page

  // Answers "/" and every path under kOwnPrefix; false for any other path.
  bool serve(const Request& request, Response& response) const;
};

// The page for a path that nothing is served at, with the way back.
void replyNotFound(Response& response);
