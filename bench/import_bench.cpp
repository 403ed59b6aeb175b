// Imports one level of a QDX file once through the loaded plug-in, from a
// file-backed host stream, as RGB rows that the host's receptor counts and
// drops, and prints, one "name value" pair a line, what it took: seconds,
// rows, the stream traffic by calls and bytes, and the peak of host memory.
// bench/plugin_bench runs it beside its peers and reports the ratios.
//
//   import_bench FILE.qdx LEVEL
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "abi/ids.h"
#include "refhost/refhost.h"

namespace {

using Clock = std::chrono::steady_clock;

// The level's size, from the file's header: width at 22, height at 26.
bool levelSizeOf(const std::string& path, int32_t level, ImageSize* size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t header[30] = {};
  bool ok = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  auto int32At = [&header](int at) {
    return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                   uint32_t(header[at + 3]) << 24);
  };
  size->width = int32At(22) >> level;
  size->height = int32At(26) >> level;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: import_bench FILE.qdx LEVEL\n");
    return 2;
  }
  std::string path = argv[1];
  int32_t level = std::atoi(argv[2]);
  ImageSize size = {};
  if (!levelSizeOf(path, level, &size)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  refhost::Host host(refhost::Profile::Production);  // the plug-in's cost, not the checking host's
  std::string error;
  if (!host.load(refhost::defaultPluginPath(), &error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  ComponentInstance* instance = host.newInstance();
  ImportAgent* agent = nullptr;
  if (host.create(instance, kImportAgentId, &agent) != kOk) return 1;
  void* dataObject = host.newFileDataObject(path);
  agent->table->setSource(agent, dataObject);
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.pixelType = kPixelRgb;
  choice.size = size;
  choice.keepPixels = false;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  host.resetPeak();
  const refhost::Accounts before = host.accounts();
  Clock::time_point start = Clock::now();
  Result result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const refhost::Accounts after = host.accounts();
  release(receptor);
  agent->table->setSource(agent, nullptr);
  host.releaseDataObject(dataObject);
  release(agent);
  host.releaseInstance(instance);
  if (result != kOk) {
    std::fprintf(stderr, "import failed: %s\n", refhost::resultName(result).c_str());
    return 1;
  }
  std::string why;
  if (!host.balanced(&why)) {
    std::fprintf(stderr, "left over: %s\n", why.c_str());
    return 1;
  }
  std::printf("level %d\n", level);
  std::printf("size %dx%d\n", size.width, size.height);
  std::printf("rows %zu\n", received->rowNumbers.size());
  std::printf("seconds %.4f\n", seconds);
  std::printf("stream_reads %lld\n", static_cast<long long>(after.streamReads - before.streamReads));
  std::printf("stream_read_bytes %lld\n", static_cast<long long>(after.streamReadBytes - before.streamReadBytes));
  std::printf("peak_memory_bytes %lld\n", static_cast<long long>(after.peakMemoryBytes));
  return 0;
}
