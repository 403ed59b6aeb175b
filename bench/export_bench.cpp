// Exports a generated 8192 x 8192 RGB image through the plug-in into a
// file-backed host stream, and compares the time with writing as many bytes
// to the same folder in one go.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/ids.h"
#include "host/stream.h"
#include "refhost/refhost.h"

namespace {

constexpr int32_t kSide = 8192;
constexpr int kRuns = 3;  // the page cache makes single writes noisy: medians are reported

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void gradient(int32_t y, int32_t width, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x) {
    out[3 * x] = static_cast<uint8_t>(x);
    out[3 * x + 1] = static_cast<uint8_t>(y);
    out[3 * x + 2] = static_cast<uint8_t>((x ^ y) >> 3);
  }
}

// Seconds to write `bytes` bytes to path with one write and a close.
double writeInOneGo(const std::string& path, long bytes) {
  std::vector<char> buffer(static_cast<size_t>(bytes), 'q');
  Clock::time_point start = Clock::now();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  size_t written = std::fwrite(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
  double seconds = secondsSince(start);
  return written == buffer.size() ? seconds : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long fileSize(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size;
}

struct ExportRun {
  double seconds = -1;
  long bytes = 0;
  int64_t peakMemory = 0;
};

// One export into a new file at target; false with a message on failure.
bool exportOnce(const std::string& target, ExportRun* run) {
  refhost::Host host(refhost::Profile::Production);  // the plug-in's cost, not the checking host's
  std::string error;
  if (!host.load(refhost::defaultPluginPath(), &error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return false;
  }
  ComponentInstance* instance = host.newInstance();
  ExportAgent* agent = nullptr;
  if (host.create(instance, kExportAgentId, &agent) != kOk) return false;
  HostImageSource* source = host.newGeneratedSource(kSide, kSide, kPixelRgb, gradient);
  Result result = agent->table->setSource(agent, source);
  release(source);
  std::remove(target.c_str());
  HostStream* stream = host.newFileStream(target);
  if (!stream) return false;
  host.resetPeak();
  Clock::time_point start = Clock::now();
  if (result == kOk) result = stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode);
  if (result == kOk) result = agent->table->exportToStream(agent, stream);
  Result closed = stream->table->close(stream);
  run->seconds = secondsSince(start);
  release(stream);
  release(agent);
  host.releaseInstance(instance);
  if (result == kOk) result = closed;
  if (result != kOk) {
    std::fprintf(stderr, "export failed: %s\n", refhost::resultName(result).c_str());
    return false;
  }
  run->peakMemory = host.accounts().peakMemoryBytes;
  run->bytes = fileSize(target);
  std::string why;
  if (!host.balanced(&why)) {
    std::fprintf(stderr, "left over: %s\n", why.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  std::string target = folder + "/qdx_export_bench.qdx";
  std::string plain = folder + "/qdx_export_bench.raw";
  std::vector<double> exportSeconds;
  std::vector<double> plainSeconds;
  ExportRun run;
  for (int i = 0; i < kRuns; ++i) {
    if (!exportOnce(target, &run)) return 1;
    exportSeconds.push_back(run.seconds);
    std::remove(target.c_str());
    double seconds = writeInOneGo(plain, run.bytes);
    std::remove(plain.c_str());
    if (seconds <= 0) return 1;
    plainSeconds.push_back(seconds);
  }
  double seconds = median(exportSeconds);
  double megapixels = double(kSide) * kSide / 1e6;
  std::printf("image          %d x %d RGB (%.1f megapixels)\n", kSide, kSide, megapixels);
  std::printf("export         %.3f s, %.1f megapixels/s (median of %d)\n", seconds, megapixels / seconds, kRuns);
  std::printf("file           %ld bytes\n", run.bytes);
  std::printf("peak memory    %lld bytes of host memory\n", static_cast<long long>(run.peakMemory));
  std::printf("one-go write   %.3f s for the same bytes in %s (median of %d)\n", median(plainSeconds),
              folder.c_str(), kRuns);
  std::printf("ratio          %.2f\n", seconds / median(plainSeconds));
  return 0;
}
