// qdx serve FILE.qdx... [--bind ADDRESS] [--port N] [--cache-mb N] [--jpeg-quality N] [--jpeg QUALITY]
//                       [--max-connections N] [--max-client-connections N] [--timeout SECONDS]
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <thread>

#include "tool/cli/commands.h"
#include "tool/serve/server.h"

namespace {

const OptionSpec kOptions[] = {{"bind", true},
                               {"port", true},
                               {"cache-mb", true},
                               {"jpeg-quality", true},
                               {"jpeg", true},
                               {"max-connections", true},
                               {"max-client-connections", true},
                               {"timeout", true},
                               {nullptr, false}};

const char kHelp[] =
    "Usage: qdx serve FILE.qdx... [--bind ADDRESS] [--port N] [--cache-mb N] [--jpeg-quality N]\n"
    "                 [--jpeg QUALITY] [--max-connections N] [--max-client-connections N]\n"
    "                 [--timeout SECONDS]\n"
    "\n"
    "Serves QDX files to a web browser as they are, with a zoomable viewer: tiles are read from the\n"
    "file on each request and kept, encoded, in a cache. Each file is served under its base name NAME\n"
    "(photo.qdx as photo); two files of the same name are refused.\n"
    "\n"
    "  /                         the files, with their sizes, colour models and thumbnails\n"
    "  /-/view/NAME              the viewer\n"
    "  /-/thumb/NAME.png         the thumbnail, 256 pixels on its long side\n"
    "  /-/info/NAME.json         what `qdx info --json` prints\n"
    "  /NAME.dzi                 the Deep Zoom descriptor (tiles of 128, no overlap)\n"
    "  /NAME_files/L/C_R.png     one tile; .jpg for JPEG\n"
    "  /iiif/3/NAME/info.json    the IIIF Image API 3 service (level 2); its images are\n"
    "                            /iiif/3/NAME/{region}/{size}/{rotation}/{quality}.{format}\n"
    "  /iiif/3/NAME/manifest.json  an IIIF Presentation 3 manifest of the file\n"
    "\n"
    "  --bind ADDRESS         the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --port N               the port (default 8080; 0 picks a free one). The URL is printed.\n"
    "                         A port in use is an error.\n"
    "  --cache-mb N           megabytes of encoded tiles kept (default 64; 0 keeps none)\n"
    "  --jpeg-quality N       the quality of every JPEG tile, 1 to 100 (default 85)\n"
    "  --jpeg QUALITY         the viewer gets JPEG tiles of this quality (default: PNG, which keeps\n"
    "                         alpha; JPEG drops it)\n"
    "  --max-connections N    connections open at once (default 4096); more wait to be accepted\n"
    "  --max-client-connections N\n"
    "                         connections open at once from one address (default 256); more are\n"
    "                         closed at once\n"
    "  --timeout SECONDS      a request's headers must be in this long after its connection opened\n"
    "                         or the previous answer went out, and an idle connection closes after\n"
    "                         it (default 10)\n"
    "\n"
    "SIGINT (Ctrl-C) or SIGTERM stops the server within two seconds.\n";

// `low` and `high` are the bounds handed to parseNumber. `what` completes the message "--NAME
// takes WHAT, not 'VALUE'", so it has to read as a noun phrase and agree with the bounds.
struct NumberOption {
  const char* name;
  int64_t low, high;
  const char* what;
};

// Returns true only when the option was given and its value is good. An absent option and a bad
// value both return false; only the bad value writes to `error`, which is how readSettings tells
// them apart.
bool readNumber(const Arguments& arguments, const NumberOption& option, int64_t* value, std::string* error) {
  if (!arguments.has(option.name)) return false;
  if (parseNumber(arguments.value(option.name), option.low, option.high, value)) return true;
  *error = std::string("--") + option.name + " takes " + option.what + ", not '" + arguments.value(option.name) + "'";
  return false;
}

// Expects `error` to be empty on entry, as the result is read from it at the end. Options that are
// absent leave the defaults of `settings` alone. A bad number does not stop the reading, so of
// several the last one is reported.
bool readSettings(const Arguments& arguments, ServeSettings* settings, std::string* error) {
  int64_t value = 0;
  if (arguments.has("bind")) settings->address = arguments.value("bind");
  if (readNumber(arguments, {"port", 0, 65535, "a port number, 0 to 65535"}, &value, error)) {
    settings->port = static_cast<int>(value);
  }
  if (readNumber(arguments, {"cache-mb", 0, 1 << 20, "a number of megabytes"}, &value, error)) {
    // Megabytes to bytes: 64 becomes 67108864. The upper bound of 1 << 20 megabytes keeps the
    // result at 2^40.
    settings->cacheBytes = static_cast<size_t>(value) << 20;
  }
  // Read before --jpeg, because the check there compares against the quality stored here.
  const NumberOption quality = {"jpeg-quality", 1, 100, "a JPEG quality from 1 to 100"};
  if (readNumber(arguments, quality, &value, error)) settings->jpegQuality = static_cast<int>(value);
  if (readNumber(arguments, {"jpeg", 1, 100, "a JPEG quality from 1 to 100"}, &value, error)) {
    // Giving both options is allowed when they agree: 80 and 80 pass, 80 and 90 are refused.
    if (arguments.has("jpeg-quality") && value != settings->jpegQuality) {
      *error = "--jpeg and --jpeg-quality give two different qualities";
      return false;
    }
    // --jpeg switches the tiles to JPEG and sets the quality as well; --jpeg-quality alone leaves
    // this switch as it was.
    settings->jpegTiles = true;
    settings->jpegQuality = static_cast<int>(value);
  }
  if (readNumber(arguments, {"max-connections", 1, 1 << 20, "a number from 1 to 1048576"}, &value, error)) {
    settings->limits.maxConnections = static_cast<unsigned>(value);
  }
  if (readNumber(arguments, {"max-client-connections", 1, 1 << 20, "a number from 1 to 1048576"}, &value, error)) {
    settings->limits.maxClientConnections = static_cast<unsigned>(value);
  }
  if (readNumber(arguments, {"timeout", 1, 3600, "a number of seconds from 1 to 3600"}, &value, error)) {
    settings->limits.timeoutSeconds = static_cast<unsigned>(value);
  }
  return error->empty();
}

// Each connection is an open file: the soft limit is raised as far as the
// hard one lets it, and the connections held to what it allows.
void fitOpenFiles(HttpLimits* limits) {
  constexpr rlim_t kSpare = 64;  // the listening socket, the files served, the library's own
  rlimit files{};
  // When the limit cannot be read, the connections stay as they were asked for.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  // With 4096 connections this is 4160 open files.
  rlim_t wanted = rlim_t(limits->maxConnections) + kSpare;
  if (files.rlim_cur < wanted) {
    // The soft limit may not go above the hard one, so asking for more would make setrlimit fail
    // and gain nothing.
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    // Read back, so that the test below goes by the limit in force even when setrlimit was
    // refused.
    getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < wanted) {
    // A limit of 1024 files leaves 960 connections. At 128 files or fewer the count is set to 64,
    // which also keeps the subtraction from reaching zero or wrapping round, as rlim_t is
    // unsigned.
    limits->maxConnections = files.rlim_cur > 2 * kSpare ? unsigned(files.rlim_cur - kSpare) : unsigned(kSpare);
    std::fprintf(stderr, "qdx serve: the system allows %llu open files: at most %u connections\n",
                 static_cast<unsigned long long>(files.rlim_cur), limits->maxConnections);
  }
}

std::string urlOf(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// Usage errors are found before any file is opened. From there the order counts: the connection
// limit is fitted before the server gets the settings, and the signals are blocked before the
// server or the watcher exists.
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
  // May lower maxConnections, so it has to come before `settings` goes to the server.
  fitOpenFiles(&settings.limits);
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
  // sigwait needs its signals blocked. A blocked signal stays pending, so a Ctrl-C that arrives
  // before the watcher runs is still taken by it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection that the browser has closed would otherwise raise SIGPIPE and end the
  // process; ignored, it becomes an ordinary write error.
  signal(SIGPIPE, SIG_IGN);

  TileServer server(std::move(files), std::move(assets), settings);
  if (!server.listen(&error)) {
    reportError("serve", error);
    return kExitFailure;
  }
  // The port comes from the server and not from the settings, since port 0 lets the system choose.
  // `files` has been handed over by now, so the count is taken from the arguments.
  std::printf("Serving %zu file(s) at %s\n", arguments.positional.size(), urlOf(settings.address, server.port()).c_str());
  // Output to a pipe or a file is buffered, and run keeps this thread busy from here on; without
  // the flush a program waiting for the URL would not see it.
  std::fflush(stdout);
  // Holds references to `server` and `stopSignals`, both locals of this function, so the thread
  // must be joined before any return that follows.
  std::thread watcher([&server, &stopSignals] {
    int taken = 0;
    sigwait(&stopSignals, &taken);
    server.stop();
  });
  bool served = server.run(&error);
  // The watcher calls stop again once it is woken, so after a failed run stop is called twice,
  // from two threads.
  if (!served) server.stop();
  // Sent to the watcher alone, where the signal is blocked and so ends its sigwait without ending
  // the process. It must come before the join: the handle is no longer valid after it, and a
  // watcher still waiting would never return.
  pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher when the server stopped on its own
  watcher.join();
  if (!served) {
    reportError("serve", error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// -1 stands where other commands give a fixed number of positional arguments: any number of files
// may follow, and runServe itself refuses an empty list.
const Command kServeCommand = {"serve", "serve QDX files to a web browser, with a zoomable viewer", kHelp, kOptions,
                               -1, runServe};
