// The HTTP side of `qdx serve`: routes, tile requests through the cache,
// and the bounds and headers every response gets.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "tool/serve/assets.h"
#include "tool/serve/bounded_server.h"
#include "tool/serve/cache.h"
#include "tool/serve/catalog.h"

struct ServeSettings {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  size_t cacheBytes = size_t(64) << 20;
  int jpegQuality = 85;
  bool jpegTiles = false;  // the descriptor names JPEG tiles
  size_t maxConnections = 128;
};

class TileServer {
 public:
  TileServer(std::vector<std::unique_ptr<ServedFile>> files, AssetMap assets, const ServeSettings& settings);

  // Binds the address; the port actually bound is port() afterwards.
  bool bind(std::string* error);
  int port() const { return port_; }
  // Serves until stop(), which any thread (not a signal handler) may call.
  bool run();
  void stop();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void serveTile(const httplib::Request& request, httplib::Response& response, const ServedFile& file,
                 const std::string& tail);
  const ServedFile* findFile(const std::string& name) const;

  std::vector<std::unique_ptr<ServedFile>> files_;
  AssetMap assets_;
  ServeSettings settings_;
  TileCache cache_;
  BoundedServer server_;
  int port_ = 0;
};
