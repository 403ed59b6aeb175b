// Import benchmark: level 0 and level 3 of an 8192 x 8192 RGB file, read
// through the loaded plug-in from a file-backed stream, against one plain
// read of the whole file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/export_agent.h"
#include "frame/ids.h"
#include "refhost/refhost.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSide = 8192;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes this process has read through system calls so far.
long long bytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

void rowOf(int32_t y, int32_t width, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x) {
    out[3 * x] = static_cast<uint8_t>(x ^ y);
    out[3 * x + 1] = static_cast<uint8_t>(x + 2 * y);
    out[3 * x + 2] = static_cast<uint8_t>(x * y >> 5);
  }
}

bool writeFile(refhost::Host& host, ComponentInstance* instance, const std::string& path) {
  ExportAgent* exporter = nullptr;
  if (host.create(instance, kExportAgentId, &exporter) != kOk) return false;
  HostImageSource* source = host.newGeneratedSource(kSide, kSide, 0, rowOf);
  exporter->table->setSource(exporter, source);
  FileSpec spec = host.fileSpec(path);
  Result result = exporter->table->exportToFile(exporter, &spec);
  release(source);
  release(exporter);
  if (result != kOk) std::fprintf(stderr, "export failed: %s\n", refhost::resultName(result).c_str());
  return result == kOk;
}

// Reads the file once, as `cat FILE > /dev/null` would.
double readOnce(const std::string& path, long long* bytes) {
  std::vector<char> buffer(1 << 20);
  Clock::time_point start = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  *bytes = 0;
  if (!file) return 0;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) *bytes += static_cast<long long>(got);
  std::fclose(file);
  return secondsSince(start);
}

struct Timing {
  Result result;
  double seconds;
  long long bytesRead;
  int reads;
  size_t rows;
};

Timing importLevel(refhost::Host& host, ComponentInstance* instance, const std::string& path, int32_t level) {
  ImportAgent* agent = nullptr;
  Timing timing = {kErrFailed, 0, 0, 0, 0};
  if (host.create(instance, kImportAgentId, &agent) != kOk) return timing;
  void* dataObject = host.newFileDataObject(path);
  agent->table->setSource(agent, dataObject);
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.pixelType = 0;
  choice.size = {kSide >> level, kSide >> level};
  choice.keepPixels = false;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  int readsBefore = host.faults().count(refhost::HostOp::StreamRead);
  long long bytesBefore = bytesReadByProcess();
  Clock::time_point start = Clock::now();
  timing.result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  timing.seconds = secondsSince(start);
  timing.bytesRead = bytesReadByProcess() - bytesBefore;
  timing.reads = host.faults().count(refhost::HostOp::StreamRead) - readsBefore;
  timing.rows = received->rowNumbers.size();
  release(receptor);
  agent->table->setSource(agent, nullptr);
  host.releaseDataObject(dataObject);
  release(agent);
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/qdx_import_bench_8192.qdx";
  refhost::Host host(refhost::Profile::Production);  // the plug-in's cost, not the checking host's
  std::string error;
  if (!host.load(refhost::defaultPluginPath(), &error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  ComponentInstance* instance = host.newInstance();

  Clock::time_point start = Clock::now();
  if (!writeFile(host, instance, path)) return 1;
  std::printf("wrote %s (%d x %d RGB) in %.2f s\n", path.c_str(), kSide, kSide, secondsSince(start));

  long long fileBytes = 0;
  readOnce(path, &fileBytes);  // warm the page cache, as the imports will find it
  double catSeconds = readOnce(path, &fileBytes);
  std::printf("plain read: %lld bytes in %.3f s (%.0f MB/s)\n", fileBytes, catSeconds, fileBytes / catSeconds / 1e6);

  int status = 0;
  double level0Seconds = 0;
  for (int32_t level : {0, 3}) {
    Timing t = importLevel(host, instance, path, level);
    if (t.result != kOk) {
      std::fprintf(stderr, "import of level %d failed: %s\n", level, refhost::resultName(t.result).c_str());
      status = 1;
      continue;
    }
    double megapixels = double(kSide >> level) * (kSide >> level) / 1e6;
    std::printf("level %d (%d x %d): %zu rows in %.3f s, %.1f megapixels/s, %lld bytes read in %d stream reads\n",
                level, kSide >> level, kSide >> level, t.rows, t.seconds, megapixels / t.seconds, t.bytesRead,
                t.reads);
    if (level == 0) level0Seconds = t.seconds;
  }
  if (level0Seconds > 0 && catSeconds > 0) {
    std::printf("level-0 import / plain read: %.2f\n", level0Seconds / catSeconds);
  }
  host.releaseInstance(instance);
  std::string why;
  if (!host.balanced(&why)) {
    std::fprintf(stderr, "host not balanced: %s\n", why.c_str());
    status = 1;
  }
  return status;
}
