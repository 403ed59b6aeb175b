// Fuzz target: arbitrary bytes walked as a QDX file by the walker behind
// `qdx info` and `qdx check`, and shown as `qdx info --json` shows what it
// accepts. A sanitizer report or a walk that breaks its own bounds aborts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool/qdxfile/info_json.h"
#include "tool/qdxfile/walk.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "walk fuzz: %s\n", what.c_str());
  std::abort();
}

// The walker reads files by path, so each input becomes one.
const std::string& inputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("qdx-walk-fuzz-" + std::to_string(getpid()) + ".qdx")).string();
  return path;
}

bool writeInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(inputPath().c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

void checkBounds(const FileWalk& walk, size_t size) {
  if (walk.fileBytes != static_cast<int64_t>(size)) fail("the walk saw another size");
  if (walk.problemCount < static_cast<int64_t>(walk.problems.size())) fail("more problems kept than counted");
  if (walk.problems.size() != std::min<size_t>(kMaxProblemsKept, static_cast<size_t>(walk.problemCount))) {
    fail("problems dropped below the limit");
  }
  if (!walk.refused.empty() && walk.problemCount == 0) fail("no QDX file, yet no problem");
  if (walk.problemCount == 0 && walk.groupsWalked != walk.totalTiles) fail("sound, yet a tile was not walked");
  if (walk.entriesRead > walk.totalTiles || 4 * walk.entriesRead > walk.fileBytes) fail("entries beyond the file");
  if (walk.runBytesRead > 2 * walk.fileBytes + (int64_t(16) << 20)) fail("run data read past its budget");
  int64_t records = walk.kinds.raw + walk.kinds.runLength + walk.kinds.solid;
  if (records > walk.recordsWalked) fail("more sound records than records walked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!writeInput(data, size)) fail("cannot write " + inputPath());
  FileWalk walk;
  std::string error;
  if (!walkQdxFile(inputPath(), &walk, &error)) fail("the walk failed: " + error);
  checkBounds(walk, size);
  if (walk.refused.empty()) jsonText(infoJson(walk, "fuzz input"));  // judged by the sanitizers
  std::remove(inputPath().c_str());
  return 0;
}
