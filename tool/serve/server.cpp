#include "tool/serve/server.h"

#include "tool/serve/encode.h"
#include "tool/serve/pages.h"

namespace {

// Only the server's own origin, for everything a page loads. The one inline
// style allowed, by its hash, is the focus rule the viewer library adds to
// the page for touch screens.
const char kContentSecurityPolicy[] =
    "default-src 'self'; style-src 'self' 'sha256-9xTiqzfwFaL2SGb1rmr8gysEwVVjIvqWAgmZgqFqpEE='; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'; object-src 'none'";
const char kTileCaching[] = "public, max-age=3600";
const char kPageCaching[] = "no-cache";
constexpr size_t kMaxHeaders = 64;
constexpr size_t kMaxPathBytes = 8192;
constexpr int32_t kHalvingsMadeAtOnce = 1;  // at most 2 x 2 of the file's tiles

// A whole number without sign or leading zeros, so that each tile has one URL.
bool parseIndex(const std::string& text, int32_t* value) {
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

struct TileAddress {
  int32_t level, column, row;
  std::string format;  // "png" or "jpg"
};

// "L/C_R.png" or "L/C_R.jpg".
bool parseTileAddress(const std::string& tail, TileAddress* address) {
  size_t slash = tail.find('/'), underscore = tail.find('_'), dot = tail.rfind('.');
  if (slash == std::string::npos || underscore == std::string::npos || dot == std::string::npos ||
      !(slash < underscore && underscore < dot)) {
    return false;
  }
  address->format = tail.substr(dot + 1);
  return (address->format == "png" || address->format == "jpg") &&
         parseIndex(tail.substr(0, slash), &address->level) &&
         parseIndex(tail.substr(slash + 1, underscore - slash - 1), &address->column) &&
         parseIndex(tail.substr(underscore + 1, dot - underscore - 1), &address->row);
}

// The body goes out shared with the cache's entry, not copied.
void replyTile(const Request& request, Response& response, const std::shared_ptr<const CachedTile>& tile,
               const std::string& format) {
  replyEntity(request, response, std::shared_ptr<const std::string>(tile, &tile->body),
              format == "png" ? "image/png" : "image/jpeg", kTileCaching, tile->etag);
}


}  // namespace

TileServer::TileServer(std::vector<std::unique_ptr<ServedFile>> files, AssetMap assets, const ServeSettings& settings)
    : files_(std::move(files)),
      assets_(std::move(assets)),
      settings_(settings),
      cache_(settings.cacheBytes),
      own_{files_, assets_, index_},
      iiif_{files_, cache_, settings.jpegQuality, settings.jpegTiles ? "jpg" : "png", ""},
      http_([this](const Request& request, Response& response) { handle(request, response); },
            {{"Content-Security-Policy", kContentSecurityPolicy},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "no-referrer"}},
            settings.limits) {
  // The pages change only with the files served: made once, tags and all.
  index_ = fixedBody(indexPage(files_));
  for (auto& file : files_) {
    file->viewer = fixedBody(viewerPage(*file));
    file->descriptor = fixedBody(deepZoomDescriptor(*file, settings_.jpegTiles ? "jpg" : "png"));
  }
}

bool TileServer::listen(std::string* error) {
  if (!http_.listen(settings_.address, settings_.port, error)) return false;
  bool v6 = settings_.address.find(':') != std::string::npos;
  iiif_.ownBase = "http://" + (v6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port());
  return true;
}

void TileServer::handle(const Request& request, Response& response) {
  if (request.method != "GET" && request.method != "HEAD") {
    response.setHeader("Allow", "GET, HEAD");
    return replyText(response, 405, "only GET and HEAD are served");
  }
  if (request.path.size() > kMaxPathBytes) return replyText(response, 414, "the path is too long");
  if (request.headers.size() > kMaxHeaders) return replyText(response, 431, "too many header fields");
  const std::string& path = request.path;
  if (own_.serve(request, response)) return;
  if (path.compare(0, sizeof kIiifPrefix - 1, kIiifPrefix) == 0) return iiif_.serve(request, response);
  if (path.size() > 1 && path[0] == '/') {
    std::string rest = path.substr(1);
    size_t filesAt = rest.rfind("_files/");
    if (filesAt != std::string::npos) {
      if (const ServedFile* file = findServedFile(files_, rest.substr(0, filesAt))) {
        return serveTile(request, response, *file, rest.substr(filesAt + 7));
      }
    }
    std::string name;
    if (stripEnding(rest, ".dzi", &name)) {
      if (const ServedFile* file = findServedFile(files_, name)) {
        return replyEntity(request, response, file->descriptor, "application/xml; charset=utf-8", kPageCaching);
      }
    }
  }
  replyNotFound(response);
}

void TileServer::serveTile(const Request& request, Response& response, const ServedFile& file,
                           const std::string& tail) {
  TileAddress address;
  if (!parseTileAddress(tail, &address) || !file.pyramid->hasTile(address.level, address.column, address.row)) {
    return replyText(response, 404, "no such tile");
  }
  std::string key = file.name + "/" + tail;
  if (std::shared_ptr<const CachedTile> tile = cache_.find(key)) return replyTile(request, response, tile, address.format);
  auto make = [this, &file, address, key, request](Response& out) {
    TileImage image;
    std::string body, error;
    bool made = renderTile(file.reader, *file.pyramid, address.level, address.column, address.row,
                           [&request] { return request.abandoned(); }, &image, &error);
    if (made && address.format == "png") {
      encodePng(image, &body);
    } else if (made) {
      made = encodeJpeg(image, settings_.jpegQuality, &body, &error);
    }
    if (!made) {
      logFailure(request, file.path + ": " + error);
      return replyText(out, 500, "this tile of the file cannot be read");
    }
    auto fresh = std::make_shared<CachedTile>();
    fresh->etag = entityTag(body);
    fresh->body = std::move(body);
    cache_.insert(key, fresh);
    replyTile(request, out, fresh, address.format);
  };
  // A tile of a few of the file's is made at once; the worker threads would
  // only add their hand-overs. One scaled down from many waits for them, so
  // that it holds up no other connection.
  if (file.pyramid->halvings(address.level) <= kHalvingsMadeAtOnce) return make(response);
  response.work = make;
}
