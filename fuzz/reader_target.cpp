// Fuzz target: arbitrary bytes read as an image through the tool's row
// readers, the way `qdx export` reads its input: turned upright and its
// colours converted as its EXIF and ICC profile ask. Byte 0 picks the TIFF page;
// the rest is the file. The readers must refuse or read it without a
// sanitizer report; a reader that reports a size must give that many rows or
// an error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/formats/image_preparation.h"
#include "tool/formats/image_reader.h"

namespace {

// What one input may cost: the readers' own bound on what they hold, and the
// rows decoded, so that a plausible large image doesn't stall the campaign.
constexpr int64_t kMemoryBound = int64_t(16) << 20;
constexpr uint64_t kRowBytesBudget = uint64_t(8) << 20;

const std::string& inputPath() {
  static const std::string path = "qdx-reader-fuzz-" + std::to_string(getpid());
  return path;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "reader fuzz: %s\n", what.c_str());
  std::abort();
}

// Every row the reader reports, within the budget.
void readRows(ImageReader& reader) {
  const ImageInfo& info = reader.info();
  uint64_t rowBytes = uint64_t(info.width) * uint64_t(layoutBytes(info.layout));
  if (info.width < 0 || info.height < 0 || rowBytes > uint64_t(kMemoryBound)) fail("a size beyond the bound");
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  std::string error;
  uint64_t spent = 0;
  for (int32_t y = 0; y < info.height && spent <= kRowBytesBudget; ++y, spent += rowBytes + 1) {
    if (!reader.readRow(row.data(), &error)) {
      if (error.empty()) fail("a failed row without a message");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FILE* file = std::fopen(inputPath().c_str(), "wb");
  if (!file) fail("cannot write " + inputPath());
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) fail("cannot write " + inputPath());
  std::fclose(file);

  ReadOptions options;
  options.page = data[0] & 3;
  options.memoryBound = kMemoryBound;
  std::string error;
  std::unique_ptr<ImageReader> reader = openImageReader(inputPath(), options, &error);
  Preparation preparation;
  preparation.memoryBound = kMemoryBound;
  std::vector<std::string> notes;
  if (reader) reader = prepareImage(std::move(reader), inputPath(), preparation, &notes, &error);
  if (!reader) {
    if (error.empty()) fail("a refusal without a message");
  } else {
    readRows(*reader);
  }
  std::remove(inputPath().c_str());
  return 0;
}
