// The viewer's files (the viewer library, its images, the page's script and
// style), read into memory at start from the tool's resource folder, so that
// no request ever reaches the file system.
#pragma once

#include <map>
#include <string>

#include "tool/serve/message.h"

struct Asset {
  FixedBody body;
  const char* contentType;
};

using AssetMap = std::map<std::string, Asset>;  // by path below the folder, e.g. "images/home_rest.png"

// The resource folder beside the executable, or under its install prefix.
std::string findAssetFolder();
bool loadAssets(const std::string& folder, AssetMap* assets, std::string* error);
