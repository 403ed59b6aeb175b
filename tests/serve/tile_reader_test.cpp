// The tile reader on files of the tests' own writer: one-tile grey files
// whose single record is each of the faults a hostile file can hold.
#include <gtest/gtest.h>

#include <cstring>

#include "import/qdx_fixture.h"
#include "serve_fixture.h"
#include "tool/qdxfile/tile_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

fixture::Spec oneTileGrey() {
  fixture::Spec spec;
  spec.width = 1;
  spec.height = 1;
  spec.colorMode = 2;
  spec.channelCount = 1;
  spec.sample = [](int32_t, int32_t, int32_t, int32_t) -> uint8_t { return 0x11; };
  return spec;
}

// A 1 x 1 grey file whose only record is `record`.
std::string fileWithRecord(const Bytes& record, const std::string& name) {
  fixture::Spec spec = oneTileGrey();
  Bytes file = fixture::build(spec);
  file.resize(fixture::groupOffset(spec, file, 0, 0, 0));
  file.insert(file.end(), record.begin(), record.end());
  std::string path = freshFolder("tile-reader-" + name) + "/file.qdx";
  writeBytes(path, file);
  return path;
}

Bytes runCountRecord(int32_t runCount) {
  Bytes record = {1, 0, 0, 0, 0};
  fixture::put32(record, 1, runCount);
  return record;
}

bool readOnlyTile(const std::string& path, Bytes* plane, std::string* error) {
  QdxTileReader reader;
  plane->assign(kPlaneBytes, 0xEE);
  return reader.open(path, error) && reader.readTile(0, 0, 0, plane->data(), error);
}

struct Hostile {
  const char* name;
  Bytes record;
  const char* reason;
};

TEST(TileReader, HostileRecordsFailWithTheirReason) {
  Bytes tooLong;
  for (int i = 0; i < 130; ++i) tooLong.insert(tooLong.end(), {0xFF, 0x55});  // 130 x 127 > 16384
  Bytes rawCut(1 + 100, 0);
  const Hostile cases[] = {
      {"UnknownKind", {7}, "kind 7 is not raw"},
      {"RunsProduceMoreThanThePlane", fixture::runLengthRecordOf(tooLong), "more than the plane"},
      {"LiteralRunCutShort", fixture::runLengthRecordOf({0x05, 1, 2}), "beyond the run data"},
      {"RepeatRunWithoutItsValue", fixture::runLengthRecordOf({0x03, 1, 2, 3, 0x85}), "beyond the run data"},
      {"RunCountBeyondTheFile", runCountRecord(0x7FFFFFF0), "reaches beyond the file"},
      {"NegativeRunCount", runCountRecord(-1), "reaches beyond the file"},
      {"RunCountCutByTheEnd", {1, 4, 0}, "ends inside its run count"},
      {"RawPlaneCutByTheEnd", rawCut, "ends inside its raw plane"},
      {"SolidWithoutItsValue", {2}, "before its value byte"},
  };
  for (const Hostile& c : cases) {
    Bytes plane;
    std::string error;
    EXPECT_FALSE(readOnlyTile(fileWithRecord(c.record, c.name), &plane, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("channel 0 of tile (column 0, row 0) of level 0"), std::string::npos) << c.name;
  }
}

TEST(TileReader, DirectoryEntryOutsideTheGroupsFails) {
  fixture::Spec spec = oneTileGrey();
  for (int32_t entry : {0, 515, 1 << 30, -1}) {
    Bytes file = fixture::build(spec);
    fixture::put32(file, 512, entry);
    std::string path = freshFolder("tile-reader-entry") + "/file.qdx";
    writeBytes(path, file);
    Bytes plane;
    std::string error;
    EXPECT_FALSE(readOnlyTile(path, &plane, &error)) << entry;
    EXPECT_NE(error.find("outside the tile groups"), std::string::npos) << error;
  }
}

// Run data longer than the reader's 64 KiB pieces: a literal run across the
// first boundary, a repeat run whose value byte opens the third piece, and
// zero-length runs between; behind the runs the plane is 0.
TEST(TileReader, RunDataIsExpandedAcrossItsPieces) {
  Bytes runs(65534, 0x00);
  runs.insert(runs.end(), {0x05, 1, 2, 3, 4, 5});
  runs.resize(131071, 0x00);
  runs.insert(runs.end(), {0x83, 9});
  ASSERT_EQ(runs.size(), 131073u);  // the repeat run's control closes the second piece
  Bytes plane;
  std::string error;
  ASSERT_TRUE(readOnlyTile(fileWithRecord(fixture::runLengthRecordOf(runs), "pieces"), &plane, &error)) << error;
  Bytes want(kPlaneBytes, 0);
  const uint8_t start[] = {1, 2, 3, 4, 5, 9, 9, 9};
  std::memcpy(want.data(), start, sizeof start);
  EXPECT_EQ(plane, want);
}

TEST(TileReader, SolidAndShortRunRecordsFillTheirPlanes) {
  Bytes plane;
  std::string error;
  ASSERT_TRUE(readOnlyTile(fileWithRecord({2, 0xAB}, "solid"), &plane, &error)) << error;
  EXPECT_EQ(plane, Bytes(kPlaneBytes, 0xAB));
  ASSERT_TRUE(readOnlyTile(fileWithRecord(fixture::runLengthRecordOf({0x03, 0x0A, 0x0B, 0x0C, 0x85, 0x07}), "short"),
                           &plane, &error))
      << error;
  Bytes want(kPlaneBytes, 0);
  const uint8_t start[] = {0x0A, 0x0B, 0x0C, 7, 7, 7, 7, 7};
  std::memcpy(want.data(), start, sizeof start);
  EXPECT_EQ(plane, want);
}

struct BadHeader {
  const char* name;
  std::function<void(fixture::Spec&)> change;
  size_t keepBytes;  // 0: the whole file
  const char* reason;
};

TEST(TileReader, HeadersItCannotServeAreRefused) {
  const BadHeader cases[] = {
      {"Version101", [](fixture::Spec& s) { s.version = 101; }, 0, "version 101"},
      {"ColourMode3", [](fixture::Spec& s) { s.colorMode = 3; }, 0, "colour mode 3"},
      {"RgbWithTwoChannels", [](fixture::Spec& s) { s.colorMode = 0, s.channelCount = 2; }, 0, "2 channels"},
      {"DirectoryCutShort", [](fixture::Spec& s) { s.width = 1000, s.height = 700; }, 600, "too short to hold"},
      {"ShorterThanAHeader", [](fixture::Spec&) {}, 100, "shorter than a QDX header"},
  };
  for (const BadHeader& c : cases) {
    fixture::Spec spec = oneTileGrey();
    c.change(spec);
    Bytes file = fixture::build(spec);
    if (c.keepBytes) file.resize(c.keepBytes);
    std::string path = freshFolder(std::string("tile-reader-") + c.name) + "/file.qdx";
    writeBytes(path, file);
    QdxTileReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
