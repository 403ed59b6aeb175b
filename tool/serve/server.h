// The routes of `qdx serve`: the pages, the Deep Zoom descriptor and tiles
// through the cache, and the headers every response gets; carried by
// HttpServer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/serve/assets.h"
#include "tool/serve/cache.h"
#include "tool/serve/catalog.h"
#include "tool/serve/http_server.h"
#include "tool/serve/iiif_routes.h"
#include "tool/serve/message.h"
#include "tool/serve/own_routes.h"

struct ServeSettings {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  size_t cacheBytes = size_t(64) << 20;
  int jpegQuality = 85;    // of every JPEG the server makes
  bool jpegTiles = false;  // the descriptor names JPEG tiles
  HttpLimits limits;
};

class TileServer {
 public:
  TileServer(std::vector<std::unique_ptr<ServedFile>> files, AssetMap assets, const ServeSettings& settings);

  // Binds the address; the port actually bound is port() afterwards.
  bool listen(std::string* error);
  int port() const { return http_.port(); }
  // Serves until stop(), which any thread (not a signal handler) may call.
  bool run(std::string* error) { return http_.run(error); }
  void stop() { http_.stop(); }

  // Answers one request.
  void handle(const Request& request, Response& response);

 private:
  void serveTile(const Request& request, Response& response, const ServedFile& file, const std::string& tail);

  std::vector<std::unique_ptr<ServedFile>> files_;
  FixedBody index_;
  AssetMap assets_;
  ServeSettings settings_;
  TileCache cache_;
  OwnRoutes own_;
  IiifRoutes iiif_;
  HttpServer http_;
};
