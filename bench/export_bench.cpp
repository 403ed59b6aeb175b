// Exports a generated 8192 x 8192 RGB image once through the loaded plug-in
// into a file-backed host stream and prints, one "name value" pair a line,
// what it took: seconds, the file's bytes, the stream traffic by calls and
// bytes, and the peak of host memory. bench/plugin_bench runs it beside its
// peers and reports the ratios.
//
//   export_bench TARGET.qdx     the export
//   export_bench --ppm OUT.ppm  the same image as a binary PPM, for the peers
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/ids.h"
#include "host/stream.h"
#include "refhost/refhost.h"

namespace {

constexpr int32_t kSide = 8192;

using Clock = std::chrono::steady_clock;

constexpr int32_t kPatternRows = 256;

// Rows of a gradient that repeats every 256 rows, worked out once, so that
// the source costs the export a copy per row and no more.
const std::vector<uint8_t>& pattern() {
  static const std::vector<uint8_t> rows = [] {
    std::vector<uint8_t> bytes(size_t(kPatternRows) * kSide * 3);
    for (int32_t y = 0; y < kPatternRows; ++y) {
      uint8_t* out = bytes.data() + size_t(y) * kSide * 3;
      for (int32_t x = 0; x < kSide; ++x) {
        out[3 * x] = static_cast<uint8_t>(x);
        out[3 * x + 1] = static_cast<uint8_t>(y);
        out[3 * x + 2] = static_cast<uint8_t>((x ^ (y * 37)) >> 3);
      }
    }
    return bytes;
  }();
  return rows;
}

bool gradient(int32_t y, int32_t width, uint8_t* out) {
  std::memcpy(out, pattern().data() + size_t(y % kPatternRows) * kSide * 3, size_t(width) * 3);
  return true;
}

bool writePpm(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", kSide, kSide);
  std::vector<uint8_t> row(3 * size_t(kSide));
  bool ok = true;
  for (int32_t y = 0; y < kSide && ok; ++y) {
    gradient(y, kSide, row.data());
    ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  return std::fclose(file) == 0 && ok;
}

long fileSize(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size;
}

int exportOnce(const std::string& target) {
  refhost::Host host(refhost::Profile::Production);  // the plug-in's cost, not the checking host's
  std::string error;
  if (!host.load(refhost::defaultPluginPath(), &error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  ComponentInstance* instance = host.newInstance();
  ExportAgent* agent = nullptr;
  if (host.create(instance, kExportAgentId, &agent) != kOk) return 1;
  pattern();
  HostImageSource* source = host.newGeneratedSource(kSide, kSide, kPixelRgb, gradient);
  Result result = agent->table->setSource(agent, source);
  release(source);
  std::remove(target.c_str());
  HostStream* stream = host.newFileStream(target);
  if (!stream) return 1;
  host.resetPeak();
  const refhost::Accounts before = host.accounts();
  Clock::time_point start = Clock::now();
  if (result == kOk) result = stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode);
  if (result == kOk) result = agent->table->exportToStream(agent, stream);
  Result closed = stream->table->close(stream);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const refhost::Accounts after = host.accounts();
  release(stream);
  release(agent);
  host.releaseInstance(instance);
  if (result == kOk) result = closed;
  if (result != kOk) {
    std::fprintf(stderr, "export failed: %s\n", refhost::resultName(result).c_str());
    return 1;
  }
  std::string why;
  if (!host.balanced(&why)) {
    std::fprintf(stderr, "left over: %s\n", why.c_str());
    return 1;
  }
  std::printf("image %dx%d-rgb\n", kSide, kSide);
  std::printf("seconds %.4f\n", seconds);
  std::printf("file_bytes %ld\n", fileSize(target));
  std::printf("stream_reads %lld\n", static_cast<long long>(after.streamReads - before.streamReads));
  std::printf("stream_read_bytes %lld\n", static_cast<long long>(after.streamReadBytes - before.streamReadBytes));
  std::printf("stream_writes %lld\n", static_cast<long long>(after.streamWrites - before.streamWrites));
  std::printf("stream_write_bytes %lld\n", static_cast<long long>(after.streamWriteBytes - before.streamWriteBytes));
  std::printf("peak_memory_bytes %lld\n", static_cast<long long>(after.peakMemoryBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--ppm") == 0) return writePpm(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_bench TARGET.qdx | export_bench --ppm OUT.ppm\n");
    return 2;
  }
  return exportOnce(argv[1]);
}
