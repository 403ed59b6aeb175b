// Fuzz target: arbitrary bytes as a QDX file, read by the codec's rule in
// every way the project reads it, which must agree:
//  - the walk behind `qdx info` and `qdx check`, within its own bounds;
//  - the header and size refusal that every tool reader applies;
//  - the bounded tile reader on the first tiles, the record judging that the
//    import does before it starts, and the import's checks of whole levels;
//  - each record the tile reader decodes, decoded again as the plug-in
//    decodes it, from a host stream and from held bytes.
// A sanitizer report or a disagreement aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/stream.h"
#include "import/tile_decoder.h"
#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/tile_reader.h"
#include "qdx/tile_record.h"
#include "refhost/refhost.h"
#include "tool/formats/pixel_layout.h"
#include "tool/qdxfile/import_check.h"
#include "tool/qdxfile/info_json.h"
#include "tool/qdxfile/qdx_file.h"
#include "tool/qdxfile/walk.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

constexpr int64_t kTilesRead = 16;  // bounded work per input, whatever the header claims

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "codec fuzz: %s\n", what.c_str());
  std::abort();
}

// The walker reads files by path, so each input becomes one: in memory where
// the system has a folder there, since the fuzzer writes one per input.
const std::string& inputPath() {
  static const std::string path = [] {
    std::error_code code;
    std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", code)
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
    return (folder / ("qdx-codec-fuzz-" + std::to_string(getpid()) + ".qdx")).string();
  }();
  return path;
}

void writeInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(inputPath().c_str(), "wb");
  if (!file) fail("cannot write " + inputPath());
  bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) fail("cannot write " + inputPath());
}

void checkWalkBounds(const FileWalk& walk, size_t size) {
  if (walk.fileBytes != static_cast<int64_t>(size)) fail("the walk saw another size");
  if (walk.problemCount < static_cast<int64_t>(walk.problems.size())) fail("more problems kept than counted");
  if (walk.problems.size() != std::min<size_t>(kMaxProblemsKept, static_cast<size_t>(walk.problemCount))) {
    fail("problems dropped below the limit");
  }
  if (walk.warningCount > walk.problemCount) fail("more warnings than problems");
  if (!walk.refused.empty() && walk.problemCount == walk.warningCount) fail("refused, yet no error");
  if (walk.entriesRead > walk.totalTiles || 4 * walk.entriesRead > walk.fileBytes) fail("entries beyond the file");
  if (walk.runBytesRead > 2 * walk.fileBytes + (int64_t(16) << 20)) fail("run data read past its budget");
  if (walk.kinds.raw + walk.kinds.runLength + walk.kinds.solid > walk.recordsWalked) fail("more records than walked");
}

refhost::Host& host() {
  static refhost::Host* made = new refhost::Host;
  return *made;
}

// The record at `head` decoded as the plug-in decodes it, both ways, against
// the tile reader's plane (null when the tile reader refused the record).
void decodeAsThePlugIn(const uint8_t* data, size_t size, const RecordHead& head, const uint8_t* expected) {
  int64_t held = int64_t(size) - head.payload;
  std::vector<uint8_t> plane(kPlaneBytes, 0xA5);
  int32_t length = -1;
  Result result = kOk;
  if (!decodeHeldRecord(data + head.payload, held, head.kind, plane.data(), &length, &result)) {
    fail("a record the codec found whole is past the held bytes");
  }
  if ((result == kOk) != (expected != nullptr)) fail("the held decoding disagrees with the tile reader");
  if (expected && (std::memcmp(plane.data(), expected, kPlaneBytes) != 0 || head.payload + length != head.end)) {
    fail("the held decoding made another plane");
  }
  auto bytes = std::make_shared<refhost::StreamData>();
  bytes->bytes.assign(data + head.payload, data + head.end);  // the payload alone: the record is whole
  HostStream* stream = host().newMemoryStream(bytes);
  HostMemory* memory = host().memory();
  if (!stream || stream->table->open(stream, kStreamReadAccess, kStreamReadMode) != kOk) fail("no stream");
  std::vector<uint8_t> streamed(kPlaneBytes, 0x5A);
  result = decodeTileRecord(stream, head.kind, streamed.data(), &length, memory);
  if ((result == kOk) != (expected != nullptr)) fail("the stream decoding disagrees with the tile reader");
  if (expected && std::memcmp(streamed.data(), expected, kPlaneBytes) != 0) fail("the stream decoding made another plane");
  stream->table->close(stream);
  release(stream);
  release(memory);
  std::string leftovers;
  if (!host().balanced(&leftovers)) fail(leftovers);
}

// The first tiles of every level, as a served tile reads them and as the
// import judges their records before it starts.
void readTiles(const uint8_t* data, size_t size, const QdxHeader& header, const FileWalk& walk) {
  HeldBytes source = heldBytes(data, int64_t(size));
  int32_t planes = fullPlaneCount(header);
  std::vector<uint8_t> decoded(size_t(planes) * kPlaneBytes);
  bool noErrors = walk.problemCount == walk.warningCount;
  int64_t read = 0;
  for (int32_t level = 0; level < kLevelCount && read < kTilesRead; ++level) {
    TileCounts counts = tileCounts(header, level);
    for (int64_t t = 0; t < int64_t(counts.tilesAcross) * counts.tilesDown && read < kTilesRead; ++t, ++read) {
      int32_t column = int32_t(t % counts.tilesAcross), row = int32_t(t / counts.tilesAcross);
      Finding tile = readTile(&source.head, header, level, column, row, planes, decoded.data());
      if (tile.code == kFindingSourceFailed || (tile.code && !refuses(tile.code))) fail("a tile read gave no refusal");
      if (tile.code && noErrors) fail("the walk found no error, yet a tile is refused");
      int64_t offset = 0;
      if (readTileEntry(&source.head, header, level, column, row, &offset).code) continue;
      Finding judged = judgeGroup(&source.head, offset, planes);
      if (!tile.code && judged.code) fail("a readable tile's records are judged refused");
      // The tile reader may refuse an earlier record's runs, which the judging does not decode.
      bool earlierRuns = (tile.code == kFindingRunsOverflow || tile.code == kFindingRunPastData) &&
                         tile.channel < judged.channel;
      if (judged.code && judged.code != tile.code && !earlierRuns) fail("the judged refusal is not the tile reader's");
      // Each record the tile reader reached, decoded as the plug-in decodes it.
      int64_t at = offset;
      for (int32_t channel = 0; channel < planes; ++channel) {
        RecordHead head;
        if (readRecordHead(&source.head, at, channel, &head).code) break;
        bool refused = tile.code && tile.channel == channel;
        if (refused && tile.code == kFindingWorkBound) break;  // the plug-in reads that much; the others don't
        decodeAsThePlugIn(data, size, head, refused ? nullptr : decoded.data() + size_t(channel) * kPlaneBytes);
        if (refused) break;
        at = head.end;
      }
    }
  }
}

// Every level as `qdx import` checks it before the plug-in is asked, in the
// layout that reads every channel a reader reads: a file the walk finds no
// error in is taken whole.
void checkLevels(const QdxHeader& header, const FileWalk& walk) {
  QdxFile qdx;
  std::string error;
  if (!openQdxFile(inputPath(), &qdx, &error)) fail("the import refuses a header the codec takes: " + error);
  bool alpha = hasAlpha(header);
  Layout layout = header.colorMode == kColorGrey ? (alpha ? Layout::GreyAlpha : Layout::Grey)
                  : alpha                        ? Layout::Rgba  // CMYK with alpha reads its five channels so
                  : header.colorMode == kColorCmyk ? Layout::Cmyk
                                                   : Layout::Rgb;
  if (planesRead(header.colorMode, layout) != fullPlaneCount(header)) fail("the import reads other channels");
  bool noErrors = walk.problemCount == walk.warningCount;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    if (!checkLevelRecords(qdx, level, layout, &error) && noErrors) {
      fail("the walk found no error, yet the import refuses level " + std::to_string(level) + ": " + error);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeInput(data, size);
  FileWalk walk;
  std::string error;
  if (!walkQdxFile(inputPath(), &walk, &error)) fail("the walk failed: " + error);
  checkWalkBounds(walk, size);
  QdxHeader header = {};
  if (size >= size_t(kHeaderBytes)) decodeHeader(data, &header);
  Finding refusal = fileRefusal(header, int64_t(size));
  if (refusal.code && !refuses(refusal.code)) fail("a header refusal that is no refusal");
  if (walk.refused.empty() != (refusal.code == kFindingNone)) fail("info and the tool's readers disagree");
  if (refusal.code == kFindingNone) {
    jsonText(infoJson(walk, "fuzz input"));  // judged by the sanitizers
    readTiles(data, size, header, walk);
    checkLevels(header, walk);
  }
  std::remove(inputPath().c_str());
  return 0;
}
