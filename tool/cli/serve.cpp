// qdx serve FILE.qdx... [--bind ADDRESS] [--port N] [--cache-mb N] [--jpeg QUALITY] [--max-connections N]
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "tool/cli/commands.h"
#include "tool/serve/server.h"

namespace {

const OptionSpec kOptions[] = {{"bind", true},          {"port", true}, {"cache-mb", true}, {"jpeg", true},
                               {"max-connections", true}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx serve FILE.qdx... [--bind ADDRESS] [--port N] [--cache-mb N] [--jpeg QUALITY]\n"
    "                 [--max-connections N]\n"
    "\n"
    "Serves QDX files to a web browser as they are, with a zoomable viewer: tiles are read from the\n"
    "file on each request and kept, encoded, in a cache. Each file is served under its base name NAME\n"
    "(photo.qdx as photo); two files of the same name are refused.\n"
    "\n"
    "  /                         the files, with their sizes, colour models and thumbnails\n"
    "  /view/NAME                the viewer\n"
    "  /NAME.dzi                 the Deep Zoom descriptor (tiles of 128, no overlap)\n"
    "  /NAME_files/L/C_R.png     one tile; .jpg for JPEG, with ?q=QUALITY\n"
    "  /NAME/info.json           what `qdx info --json` prints\n"
    "\n"
    "  --bind ADDRESS         the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --port N               the port (default 8080; 0 picks a free one). The URL is printed.\n"
    "  --cache-mb N           megabytes of encoded tiles kept (default 64; 0 keeps none)\n"
    "  --jpeg QUALITY         the viewer gets JPEG tiles of this quality, 1 to 100 (default: PNG,\n"
    "                         which keeps alpha; JPEG drops it)\n"
    "  --max-connections N    connections served at once (default 128); more are answered 503\n"
    "\n"
    "SIGINT (Ctrl-C) or SIGTERM stops the server.\n";

bool readSettings(const Arguments& arguments, ServeSettings* settings, std::string* error) {
  int64_t value = 0;
  if (arguments.has("bind")) settings->address = arguments.value("bind");
  if (arguments.has("port")) {
    if (!parseNumber(arguments.value("port"), 0, 65535, &value)) {
      *error = "--port takes a port number, 0 to 65535, not '" + arguments.value("port") + "'";
      return false;
    }
    settings->port = static_cast<int>(value);
  }
  if (arguments.has("cache-mb")) {
    if (!parseNumber(arguments.value("cache-mb"), 0, 1 << 20, &value)) {
      *error = "--cache-mb takes a number of megabytes, not '" + arguments.value("cache-mb") + "'";
      return false;
    }
    settings->cacheBytes = static_cast<size_t>(value) << 20;
  }
  if (arguments.has("jpeg")) {
    if (!parseNumber(arguments.value("jpeg"), 1, 100, &value)) {
      *error = "--jpeg takes a JPEG quality from 1 to 100, not '" + arguments.value("jpeg") + "'";
      return false;
    }
    settings->jpegTiles = true;
    settings->jpegQuality = static_cast<int>(value);
  }
  if (arguments.has("max-connections")) {
    if (!parseNumber(arguments.value("max-connections"), 1, 4096, &value)) {
      *error = "--max-connections takes a number from 1 to 4096, not '" + arguments.value("max-connections") + "'";
      return false;
    }
    settings->maxConnections = static_cast<size_t>(value);
  }
  return true;
}

std::string urlOf(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

int runServe(const Arguments& arguments) {
  if (arguments.positional.empty()) {
    reportError("serve", "expects at least one FILE.qdx (see `qdx serve --help`)");
    return kExitUsage;
  }
  ServeSettings settings;
  std::string error;
  if (!readSettings(arguments, &settings, &error)) {
    reportError("serve", error + " (see `qdx serve --help`)");
    return kExitUsage;
  }
  std::vector<std::unique_ptr<ServedFile>> files;
  AssetMap assets;
  if (!openCatalog(arguments.positional, &files, &error) || !loadAssets(findAssetFolder(), &assets, &error)) {
    reportError("serve", error);
    return kExitFailure;
  }
  // The signals are taken by one thread of our own, never by a handler that
  // interrupts the server; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TileServer server(std::move(files), std::move(assets), settings);
  if (!server.bind(&error)) {
    reportError("serve", error);
    return kExitFailure;
  }
  std::printf("Serving %zu file(s) at %s\n", arguments.positional.size(), urlOf(settings.address, server.port()).c_str());
  std::fflush(stdout);
  std::thread watcher([&server, &stopSignals] {
    int taken = 0;
    sigwait(&stopSignals, &taken);
    server.stop();
  });
  bool served = server.run();
  pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher when the server stopped on its own
  watcher.join();
  if (!served) {
    reportError("serve", "the server stopped on an error");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const Command kServeCommand = {"serve", "serve QDX files to a web browser, with a zoomable viewer", kHelp, kOptions,
                               -1, runServe};
