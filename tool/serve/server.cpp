#include "tool/serve/server.h"

#include <libdeflate.h>

#include <cstdio>

#include "tool/serve/connections.h"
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
constexpr size_t kMaxRequestBody = 0;
constexpr int kMaxKeptAliveRequests = 1000;
constexpr time_t kKeepAliveSeconds = 5;
constexpr time_t kReadSeconds = 5;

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

// Two checksums of the body and its length: the same bytes give the same
// tag, whatever made them, and both run at memory speed on a tile.
std::string entityTag(const std::string& body) {
  char text[40];
  std::snprintf(text, sizeof text, "\"%08x%08x-%zx\"", libdeflate_crc32(0, body.data(), body.size()),
                libdeflate_adler32(1, body.data(), body.size()), body.size());
  return text;
}

void reply(const httplib::Request& request, httplib::Response& response, const std::string& body, const char* type,
           const char* caching, const std::string& etag) {
  response.set_header("Cache-Control", caching);
  response.set_header("ETag", etag);
  if (request.get_header_value("If-None-Match") == etag) {
    response.status = 304;
    return;
  }
  response.set_content(body, type);
}

void replyText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// One line per failure, whatever the decoded path holds.
void logFailure(const httplib::Request& request, const std::string& reason) {
  std::string path = request.path.substr(0, 200);
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::fprintf(stderr, "qdx serve: %s: %s\n", path.c_str(), reason.c_str());
}

}  // namespace

TileServer::TileServer(std::vector<std::unique_ptr<ServedFile>> files, AssetMap assets, const ServeSettings& settings)
    : files_(std::move(files)), assets_(std::move(assets)), settings_(settings), cache_(settings.cacheBytes) {
  size_t maxConnections = settings_.maxConnections;
  server_.new_task_queue = [maxConnections] { return new ConnectionPool(maxConnections); };
  server_.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Referrer-Policy", "no-referrer"}});
  server_.set_payload_max_length(kMaxRequestBody);
  server_.set_keep_alive_max_count(kMaxKeptAliveRequests);
  server_.set_keep_alive_timeout(kKeepAliveSeconds);
  server_.set_read_timeout(kReadSeconds);
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) replyText(response, response.status, "HTTP status " + std::to_string(response.status));
  });
  server_.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
    logFailure(request, "the request failed on an exception");
    replyText(response, 500, "the server failed on this request");
  });
}

bool TileServer::bind(std::string* error) {
  if (settings_.port == 0) {
    port_ = server_.bind_to_any_port(settings_.address);
  } else {
    port_ = server_.bind_to_port(settings_.address, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + settings_.address + " port " + std::to_string(settings_.port);
    return false;
  }
  return true;
}

bool TileServer::run() { return server_.listen_after_bind(); }

void TileServer::stop() { server_.stop(); }

const ServedFile* TileServer::findFile(const std::string& name) const {
  for (const auto& file : files_) {
    if (file->name == name) return file.get();
  }
  return nullptr;
}

void TileServer::handle(const httplib::Request& request, httplib::Response& response) {
  if (ConnectionPool::refusing()) {
    response.set_header("Connection", "close");
    response.set_header("Retry-After", "1");
    return replyText(response, 503, "too many connections");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    response.set_header("Allow", "GET, HEAD");
    return replyText(response, 405, "only GET and HEAD are served");
  }
  if (request.headers.size() > kMaxHeaders) return replyText(response, 431, "too many header fields");
  const std::string& path = request.path;
  std::string tileFormat = settings_.jpegTiles ? "jpg" : "png";
  if (path == "/") {
    std::string body = indexPage(files_);
    return reply(request, response, body, "text/html; charset=utf-8", kPageCaching, entityTag(body));
  }
  if (path.size() > 1 && path[0] == '/') {
    std::string rest = path.substr(1);
    size_t filesAt = rest.rfind("_files/");
    if (filesAt != std::string::npos) {
      if (const ServedFile* file = findFile(rest.substr(0, filesAt))) {
        return serveTile(request, response, *file, rest.substr(filesAt + 7));
      }
    }
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".dzi") == 0) {
      if (const ServedFile* file = findFile(rest.substr(0, rest.size() - 4))) {
        std::string body = deepZoomDescriptor(*file, tileFormat);
        return reply(request, response, body, "application/xml; charset=utf-8", kPageCaching, entityTag(body));
      }
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      std::string head = rest.substr(0, slash), leaf = rest.substr(slash + 1);
      if (head == "static") {
        auto asset = assets_.find(leaf);
        if (asset != assets_.end()) {
          return reply(request, response, asset->second.body, asset->second.contentType, "public, max-age=86400",
                       entityTag(asset->second.body));
        }
      } else if (head == "view") {
        if (const ServedFile* file = findFile(leaf)) {
          std::string body = viewerPage(*file);
          return reply(request, response, body, "text/html; charset=utf-8", kPageCaching, entityTag(body));
        }
      } else if (const ServedFile* file = findFile(head)) {
        if (leaf == "info.json") {
          return reply(request, response, file->infoJson, "application/json", kPageCaching, entityTag(file->infoJson));
        }
        if (leaf == "thumbnail.png") {
          if (file->thumbnail.empty()) {
            logFailure(request, file->thumbnailError);
            return replyText(response, 500, "the file's smallest level cannot be read");
          }
          return reply(request, response, file->thumbnail, "image/png", kPageCaching, entityTag(file->thumbnail));
        }
      }
    }
  }
  replyText(response, 404, "not found");
}

void TileServer::serveTile(const httplib::Request& request, httplib::Response& response, const ServedFile& file,
                           const std::string& tail) {
  TileAddress address;
  if (!parseTileAddress(tail, &address) || !file.pyramid->hasTile(address.level, address.column, address.row)) {
    return replyText(response, 404, "no such tile");
  }
  int quality = settings_.jpegQuality;
  if (address.format == "jpg" && request.has_param("q")) {
    int32_t asked = 0;
    if (!parseIndex(request.get_param_value("q"), &asked) || asked < 1 || asked > 100) {
      return replyText(response, 400, "q takes a JPEG quality from 1 to 100");
    }
    quality = asked;
  }
  std::string key = file.name + "/" + tail + (address.format == "jpg" ? "?q=" + std::to_string(quality) : "");
  const char* type = address.format == "png" ? "image/png" : "image/jpeg";
  std::shared_ptr<const CachedTile> tile = cache_.find(key);
  if (!tile) {
    TileImage image;
    std::string body, error;
    bool made = renderTile(file.reader, *file.pyramid, address.level, address.column, address.row, &image, &error);
    if (made && address.format == "png") {
      encodePng(image, &body);
    } else if (made) {
      made = encodeJpeg(image, quality, &body, &error);
    }
    if (!made) {
      logFailure(request, file.path + ": " + error);
      return replyText(response, 500, "this tile of the file cannot be read");
    }
    auto fresh = std::make_shared<CachedTile>();
    fresh->etag = entityTag(body);
    fresh->body = std::move(body);
    tile = fresh;
    cache_.insert(key, tile);
  }
  reply(request, response, tile->body, type, kTileCaching, tile->etag);
}
