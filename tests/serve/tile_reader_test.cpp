// The tile reader on files of the tests' own writer: one-tile grey files
// whose single record is each of the faults a hostile file can hold.
#include <gtest/gtest.h>

#include <cstring>

#include "import/qdx_fixture.h"
#include "serve_fixture.h"
#include "tool/qdxfile/tile_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes small QDX files with one planted property each, hands them to QdxTileReader and checks
// whether the read succeeds and what the error text says. A recipe becomes bytes through
// fixture::build, a test then swaps the record, the directory entry or a header field, and the
// result goes to disk in a folder of its own. The record and entry tests go through readOnlyTile,
// which opens the file and reads tile (0, 0) of level 0. The header test stops at open, which must
// already refuse the file.
fixture::Recipe oneTileGrey() {
  fixture::Recipe recipe;
  recipe.width = 1;
  recipe.height = 1;
  recipe.colorMode = 2;
  recipe.channelCount = 1;
  recipe.sample = [](int32_t, int32_t, int32_t, int32_t) -> uint8_t { return 0x11; };
  return recipe;
}

// A 1 x 1 grey file whose only record is `record`.
std::string fileWithRecord(const Bytes& record, const std::string& name) {
  // The built file is cut where the first group begins, so `record` lands exactly where the
  // directory entry points and the file ends with its last byte. That is why the "ends after N"
  // counts in the expected errors equal the record's own length.
  fixture::Recipe recipe = oneTileGrey();
  Bytes file = fixture::build(recipe);
  file.resize(fixture::groupOffset(recipe, file, 0, 0, 0));
  file.insert(file.end(), record.begin(), record.end());
  std::string path = freshFolder("tile-reader-" + name) + "/file.qdx";
  writeBytes(path, file);
  return path;
}

// A run-length record that is only its five leading bytes, kind 1 and the 32-bit run count at
// offset 1, with no run data behind them.
Bytes runCountRecord(int32_t runCount) {
  Bytes record = {1, 0, 0, 0, 0};
  fixture::put32(record, 1, runCount);
  return record;
}

// `error` comes from whichever step failed, since readTile runs only if open succeeded.
bool readOnlyTile(const std::string& path, Bytes* plane, std::string* error) {
  QdxTileReader reader;
  // The buffer gets its full size before its pointer is passed on. The 0xEE filling makes bytes
  // the reader leaves untouched stand out from the zeros a short plane must end with.
  plane->assign(kPlaneBytes, 0xEE);
  return reader.open(path, error) && reader.readTile(0, 0, 0, plane->data(), error);
}

// `name` serves as the folder suffix and failure label; `reason` is a part of the expected error,
// not the whole message.
struct Hostile {
  const char* name;
  Bytes record;
  const char* reason;
};

TEST(TileReader, HostileRecordsFailWithTheirReason) {
  Bytes tooLong;
  for (int i = 0; i < 130; ++i) tooLong.insert(tooLong.end(), {0xFF, 0x55});  // 130 x 127 > 16384
  // Kind 0, raw, with 100 of its 16384 plane bytes: 101 bytes where 16385 are needed. The
  // parentheses matter, as braces would make a list of two bytes.
  Bytes rawCut(1 + 100, 0);
  // A run byte below 0x80 is a literal of that many bytes; one above it repeats the next byte,
  // with the count in the low seven bits. So 0x05 followed by two bytes lacks 3, and 0x85 at the
  // end lacks its 1 value. The run count 0x7FFFFFF0 is 2147483632, and the 5 bytes before the run
  // data make it 2147483637.
  const Hostile cases[] = {
      {"UnknownKind", {7}, "is damaged: the record of channel 0 of tile (column 0, row 0) of level 0 has kind 7, not raw"},
      {"RunsProduceMoreThanThePlane", fixture::runLengthRecordOf(tooLong), "is damaged: the record of channel 0 of "
                                                                           "tile (column 0, row 0) of level 0 has runs "
                                                                           "that make more than the plane"},
      {"LiteralRunCutShort", fixture::runLengthRecordOf({0x05, 1, 2}), "a run that needs 3 bytes beyond its run data"},
      {"RepeatRunWithoutItsValue", fixture::runLengthRecordOf({0x03, 1, 2, 3, 0x85}),
       "a run that needs 1 bytes beyond its run data"},
      {"RunCountBeyondTheFile", runCountRecord(0x7FFFFFF0), "is truncated: the record of channel 0 of tile (column 0, "
                                                             "row 0) of level 0 needs 2147483637 bytes, but the file "
                                                             "ends after 5"},
      {"NegativeRunCount", runCountRecord(-1), "has a negative run count, -1"},
      {"RunCountCutByTheEnd", {1, 4, 0}, "is truncated: the record of channel 0 of tile (column 0, row 0) of level 0 "
                                         "needs 5 bytes, but the file ends after 3"},
      {"RawPlaneCutByTheEnd", rawCut, "needs 16385 bytes, but the file ends after 101"},
      {"SolidWithoutItsValue", {2}, "needs 2 bytes, but the file ends after 1"},
  };
  for (const Hostile& c : cases) {
    Bytes plane;
    std::string error;
    EXPECT_FALSE(readOnlyTile(fileWithRecord(c.record, c.name), &plane, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // Several reasons above leave out the place, so it is checked separately for every case.
    EXPECT_NE(error.find("channel 0 of tile (column 0, row 0) of level 0"), std::string::npos) << c.name;
  }
}

// An entry is followed wherever it points inside the file, as the plug-in
// follows it; one before the file or past its end is refused.
TEST(TileReader, DirectoryEntriesAreFollowedAsThePlugInFollowsThem) {
  fixture::Recipe recipe = oneTileGrey();
  // The lambda-free cases share one recipe; `entry` replaces the file's only directory entry, the
  // four bytes at 512.
  const struct {
    int32_t entry;
    const char* reason;  // null: read
  } cases[] = {
      {0, "has kind 80, not raw"},  // the header's 'P'
      {515, nullptr},               // the directory's last byte, 0: a raw record over the group's solid one
      {1 << 30, "is truncated: the entry of tile (column 0, row 0) of level 0 points at 1073741824, past the end"},
      {-1, "is damaged: the entry of tile (column 0, row 0) of level 0 points at -1, before the file's start"},
  };
  for (const auto& c : cases) {
    Bytes file = fixture::build(recipe);
    fixture::put32(file, 512, c.entry);
    // Entry 515 is stored as 03 02 00 00, so its own last byte, at 515, reads as kind 0. A raw
    // record there needs 16384 bytes from 516 on, and the file is lengthened to end exactly with
    // them.
    if (!c.reason) file.resize(515 + 1 + kPlaneBytes, 0x22);
    std::string path = freshFolder("tile-reader-entry") + "/file.qdx";
    writeBytes(path, file);
    Bytes plane;
    std::string error;
    EXPECT_EQ(readOnlyTile(path, &plane, &error), c.reason == nullptr) << c.entry << ": " << error;
    if (c.reason) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// Run data up to the bound, runs spread through it with zero-length runs
// between, decodes; behind the runs the plane is 0. A byte more is refused.
TEST(TileReader, RunDataUpToTheWorkBoundDecodesAndNoMore) {
  // Each 0x00 is a literal of no bytes, which costs run data but makes no output. The 32766 of
  // them and the 6-byte literal reach 32772, padding goes on to 65534, and the repeat of three 9s
  // ends at 65536.
  Bytes runs(32766, 0x00);
  runs.insert(runs.end(), {0x05, 1, 2, 3, 4, 5});
  runs.resize(65534, 0x00);
  runs.insert(runs.end(), {0x83, 9});
  ASSERT_EQ(runs.size(), 65536u);
  Bytes plane;
  std::string error;
  ASSERT_TRUE(readOnlyTile(fileWithRecord(fixture::runLengthRecordOf(runs), "bound"), &plane, &error)) << error;
  // Only 8 bytes come out of the runs. The other 16376 must be 0 although the buffer went in
  // filled with 0xEE, so the reader has to clear them itself.
  Bytes want(kPlaneBytes, 0);
  const uint8_t start[] = {1, 2, 3, 4, 5, 9, 9, 9};
  std::memcpy(want.data(), start, sizeof start);
  EXPECT_EQ(plane, want);
  // One more empty run leaves the decoded bytes as they were, so only the length of the run data
  // can cause the refusal.
  runs.insert(runs.begin(), 0x00);
  EXPECT_FALSE(readOnlyTile(fileWithRecord(fixture::runLengthRecordOf(runs), "past-bound"), &plane, &error));
  EXPECT_NE(error.find("has 65537 bytes of run data, more than the 65536"), std::string::npos) << error;
}

// Two records that must decode: a solid one, kind 2 and its value, and runs that stop after 8
// bytes, a literal of three and 0x85 repeating 7 five times. The plane is refilled with 0xEE
// between the two reads, so the second can't pass on bytes left by the first.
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

// A change to the one-tile grey recipe, an optional cut of the built file, and a part of the error
// that open must give.
struct BadHeader {
  const char* name;
  std::function<void(fixture::Recipe&)> change;
  size_t keepBytes;  // 0: the whole file
  const char* reason;
};

// For the cut directory the image grows to 1000 x 700, whose level 0 alone has 8 x 6 = 48 tiles.
// Their entries end at 512 + 192 = 704, so a file of 600 bytes stops among them.
TEST(TileReader, HeadersItCannotServeAreRefused) {
  const BadHeader cases[] = {
      {"Version101", [](fixture::Recipe& s) { s.version = 101; }, 0, "is not a QDX file: version is 101, not 100"},
      {"ColourMode3", [](fixture::Recipe& s) { s.colorMode = 3; }, 0, "colour mode is 3, not 0, 1 or 2"},
      {"RgbWithTwoChannels", [](fixture::Recipe& s) { s.colorMode = 0, s.channelCount = 2; }, 0, "channel count is 2"},
      {"ResolutionUnit2", [](fixture::Recipe& s) { s.resolutionUnit = 2; }, 0, "resolution unit is 2, neither 0 nor 1"},
      {"DirectoryCutShort", [](fixture::Recipe& s) { s.width = 1000, s.height = 700; }, 600,
       "is truncated: the file ends inside the tile directory"},
      {"ShorterThanAHeader", [](fixture::Recipe&) {}, 100, "is truncated: the file is 100 bytes long"},
  };
  for (const BadHeader& c : cases) {
    fixture::Recipe recipe = oneTileGrey();
    // The change comes before the build, so the directory and groups are laid out for the changed
    // fields.
    c.change(recipe);
    Bytes file = fixture::build(recipe);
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
