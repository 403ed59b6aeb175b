/*
 * Splits a path under kOwnPrefix into a route and a leaf and replies with the matching asset,
 * page, info or thumbnail; "/" gets the index. True means the response is filled in, even with an
 * error; false leaves it untouched for another handler. A lookup that finds nothing falls through
 * to the 404 page.
 */
#include "tool/serve/own_routes.h"

#include "tool/serve/pages.h"

namespace {

const char kPageCaching[] = "no-cache";
const char kAssetCaching[] = "public, max-age=86400";
const char kHtml[] = "text/html; charset=utf-8";

}  // namespace

void replyNotFound(Response& response) {
  response.status = 404;
  response.setHeader("Cache-Control", "no-store");
  response.setBody(notFoundPage(), kHtml);
}

bool OwnRoutes::serve(const Request& request, Response& response) const {
  const std::string& path = request.path;
  if (path == "/") {
    replyEntity(request, response, index, kHtml, kPageCaching);
    return true;
  }
  if (path.compare(0, sizeof kOwnPrefix - 1, kOwnPrefix) != 0) return false;
  std::string rest = path.substr(sizeof kOwnPrefix - 1), name;
  size_t slash = rest.find('/');
  // Only the first slash divides, so an asset's key may hold more of them:
  // "static/openseadragon/openseadragon.min.js" has the leaf "openseadragon/openseadragon.min.js".
  std::string route = rest.substr(0, slash), leaf = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const ServedFile* file = nullptr;
  if (route == "static") {
    auto asset = assets.find(leaf);
    if (asset != assets.end()) {
      replyEntity(request, response, asset->second.body, asset->second.contentType, kAssetCaching);
      return true;
    }
  } else if (route == "view" && (file = findServedFile(files, leaf))) {
    replyEntity(request, response, file->viewer, kHtml, kPageCaching);
    return true;
  } else if (route == "info" && stripEnding(leaf, ".json", &name) && (file = findServedFile(files, name))) {
    replyEntity(request, response, file->info(), "application/json", kPageCaching);
    return true;
  } else if (route == "thumb" && stripEnding(leaf, ".png", &name) && (file = findServedFile(files, name))) {
    // Null bytes mean there is no thumbnail although the file is served, so this is a 500 with the
    // cause in the log, not a 404.
    if (!file->thumbnail.bytes) {
      logFailure(request, file->path + ": no thumbnail: " + file->thumbnailError);
      replyText(response, 500, "the file's thumbnail cannot be read");
    } else {
      replyEntity(request, response, file->thumbnail, "image/png", kPageCaching);
    }
    return true;
  }
  replyNotFound(response);
  return true;
}
