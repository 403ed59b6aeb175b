// The band cache: one load per band, a buffer per level, only the records the
// pixel type needs, and every block given back when a load fails.
#include <vector>

#include "import/import_harness.h"
#include "import/qdx_reader.h"
#include "qdx/geometry.h"
#include "qdx/tile_record.h"

namespace {

using refhost::HostOp;

class BandCacheTest : public DirectReaderTest {
 protected:
  void TearDown() override {
    if (opened) reader.close();
    DirectReaderTest::TearDown();
  }

  void openFile(const fixture::Recipe& recipe) { openBytes(fixture::build(recipe)); }

  void openBytes(const std::vector<uint8_t>& bytes) {
    reader.open(openStream(bytes), memory);
    opened = true;
    int16_t count = 0;
    int32_t types[kOfferCapacity];
    LevelTable levels;
    ASSERT_EQ(reader.readHeader(&description, &count, types, &levels), kOk);
  }

  // Chooses a pixel type and a level for the following getRow calls.
  void choose(int32_t pixelType, int32_t level) {
    LevelSize size = levelSize(reader.header, level);
    description.pixelType = pixelType;
    description.width = size.width;
    description.height = size.height;
    ASSERT_EQ(QdxReader::rowBytes(&description), kOk);
    row.assign(description.rowBytes, 0);
  }

  Result getRow(int32_t y, int32_t level) { return reader.getRow(y, level, description, row.data()); }

  int reads() { return host.faults().count(HostOp::StreamRead); }

  QdxReader reader = {};
  bool opened = false;
  ImageDescription description = {};
  std::vector<uint8_t> row;
};

fixture::Recipe rgbRecipe(int32_t width, int32_t height, int32_t channelCount) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.channelCount = channelCount;
  recipe.sample = patternSample;
  return recipe;
}

TEST_F(BandCacheTest, OneLoadPerBandInOrder) {
  openFile(rgbRecipe(300, 300, 3));  // 3 tiles across
  choose(0, 0);
  // A load: one read of the band's directory entries, then one of its
  // groups, which stand side by side, straight into the band.
  const int loadReads = 1 + 1;
  int before = reads();
  ASSERT_EQ(getRow(0, 0), kOk);
  EXPECT_EQ(reads() - before, loadReads);
  for (int32_t y = 1; y < 128; ++y) ASSERT_EQ(getRow(y, 0), kOk);
  EXPECT_EQ(reads() - before, loadReads);
  ASSERT_EQ(getRow(128, 0), kOk);
  EXPECT_EQ(reads() - before, 2 * loadReads);
  EXPECT_EQ(reader.cachedBand, 1);
  EXPECT_EQ(reader.cachedLevel, 0);
}

TEST_F(BandCacheTest, EachLevelGetsABufferOfItsOwn) {
  openFile(rgbRecipe(300, 300, 3));
  choose(0, 0);
  int allocs = host.faults().count(HostOp::MemoryAlloc);
  ASSERT_EQ(getRow(0, 0), kOk);
  // Three tiles of three raw records; raw records need no scratch planes.
  EXPECT_EQ(host.accounts().memoryBytes, 3 * 3 * kRawRecordBytes);
  ASSERT_EQ(getRow(130, 0), kOk);  // same level: the buffer is used again
  EXPECT_EQ(host.faults().count(HostOp::MemoryAlloc) - allocs, 1);
  choose(0, 1);                     // 150 pixels: 2 tiles across
  ASSERT_EQ(getRow(0, 1), kOk);
  EXPECT_EQ(host.accounts().memoryBlocks, 1);
  EXPECT_EQ(host.accounts().memoryBytes, 3 * 2 * kRawRecordBytes);
  EXPECT_EQ(reader.cachedLevel, 1);
  EXPECT_EQ(host.accounts().locks, 0);
}

// A 4-channel file read as pixelType 0: the fourth record of every group is
// never read, so even a broken one does no harm.
TEST_F(BandCacheTest, OnlyTheNeededRecordsAreRead) {
  fixture::Recipe recipe = rgbRecipe(130, 20, 4);
  std::vector<uint8_t> file = fixture::build(recipe);
  for (int32_t column = 0; column < 2; ++column) {
    file[fixture::groupOffset(recipe, file, 0, column, 0) + 3 * 16385] = 0xFF;  // kind byte of channel 3
  }
  openBytes(file);
  choose(0, 0);
  int before = reads();
  ASSERT_EQ(getRow(0, 0), kOk);
  EXPECT_EQ(reads() - before, 1 + 2);  // groups of four records are no whole groups of three: one read each
  reader.close();
  openBytes(file);
  choose(1, 0);
  EXPECT_EQ(getRow(0, 0), kErrBadFormat);
}

TEST_F(BandCacheTest, FailedLoadsGiveEveryBlockBack) {
  struct Case {
    const char* name;
    HostOp op;
    int n;  // counted from the first getRow
    Result result;
    bool runLength;  // records that need scratch planes
  };
  const Case cases[] = {
      {"band buffer not obtained", HostOp::MemoryAlloc, 1, kErrOutOfMemory, false},
      {"band buffer not locked", HostOp::MemoryLock, 1, kErrOutOfMemory, false},
      {"band not locked for the conversion", HostOp::MemoryLock, 2, kErrOutOfMemory, false},
      {"stream end unknown", HostOp::StreamGetEnd, 1, kErrInUse, false},
      {"directory entries unreadable", HostOp::StreamRead, 1, kErrCancelled, false},
      {"seek to the directory entries refused", HostOp::StreamSetPosition, 1, kErrCancelled, false},
      {"seek to the groups refused", HostOp::StreamSetPosition, 2, kErrInUse, false},
      {"groups unreadable", HostOp::StreamRead, 2, kErrFailed, false},
      {"scratch planes not obtained", HostOp::MemoryAlloc, 2, kErrOutOfMemory, true},
      {"scratch planes not locked", HostOp::MemoryLock, 2, kErrOutOfMemory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Recipe recipe = rgbRecipe(200, 10, 3);
    if (c.runLength) recipe.form = [](int32_t, int32_t, int32_t, int32_t) { return fixture::Form::RunLength; };
    openFile(recipe);
    choose(0, 0);
    host.faults().clear();
    host.faults().failNth(c.op, host.faults().count(c.op) + c.n, c.result);
    EXPECT_EQ(getRow(0, 0), c.result);
    EXPECT_EQ(host.accounts().locks, 0);
    EXPECT_LE(host.accounts().memoryBlocks, 1);  // at most the band buffer, which close gives back
    host.faults().clear();
    reader.close();
    opened = false;
    EXPECT_EQ(host.accounts().memoryBlocks, 0);
  }
}

TEST_F(BandCacheTest, AShortReadOfAKindByteGivesOutOfMemory) {
  openFile(rgbRecipe(20, 10, 3));
  choose(0, 0);
  host.faults().shortRead(host.faults().count(HostOp::StreamRead) + 2, 0);  // the first kind byte
  EXPECT_EQ(getRow(0, 0), kErrOutOfMemory);
}

// After a failed load the key no longer names a band, so a later row can't
// be served from a buffer whose content is undefined.
TEST_F(BandCacheTest, FailedLoadForgetsTheHeldBand) {
  openFile(rgbRecipe(20, 300, 3));
  choose(0, 0);
  ASSERT_EQ(getRow(0, 0), kOk);
  host.faults().failNth(HostOp::StreamRead, host.faults().count(HostOp::StreamRead) + 1);
  EXPECT_EQ(getRow(128, 0), kErrFailed);
  EXPECT_EQ(reader.cachedBand, -1);
  EXPECT_EQ(reader.cachedLevel, -1);
  host.faults().clear();
  ASSERT_EQ(getRow(0, 0), kOk);
  const uint8_t expected[3] = {patternSample(0, 0, 0, 0), patternSample(0, 0, 0, 1), patternSample(0, 0, 0, 2)};
  EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3), std::vector<uint8_t>(expected, expected + 3));
}

}  // namespace

namespace {

// 40000 pixels: 313 tiles across, whose directory entries take two reads of
// at most 256. Their groups, three solid records of 2 bytes each, are no raw
// groups: one read each.
TEST_F(BandCacheTest, WideBandsReadTheirEntriesInRuns) {
  fixture::Recipe recipe = rgbRecipe(40000, 3, 3);
  recipe.sample = [](int32_t level, int32_t x, int32_t, int32_t channel) {
    return uint8_t(x / 128 + channel * 50 + level);
  };
  recipe.form = [](int32_t, int32_t, int32_t, int32_t) { return fixture::Form::Solid; };
  openFile(recipe);
  choose(0, 0);
  int before = reads();
  ASSERT_EQ(getRow(2, 0), kOk);
  EXPECT_EQ(reads() - before, 2 + 313);
  for (int32_t x : {0, 255 * 128 + 127, 256 * 128, 39999}) {
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(row[3 * x + c], recipe.sample(0, x, 2, c)) << x;
  }
}

}  // namespace

namespace {

// Run-length records of noise are longer than raw ones, so a group of them
// runs past what the staging block takes in at once: its last records come
// from the stream on their own, and the band is the same.
TEST_F(BandCacheTest, GroupsLongerThanRawRecordsStillDecodeWhole) {
  fixture::Recipe recipe = rgbRecipe(130, 10, 3);
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) {
    return uint8_t((x * 7919 + y * 104729 + channel * 31 + level) >> 3);
  };
  recipe.form = [](int32_t, int32_t, int32_t, int32_t) { return fixture::Form::RunLength; };
  std::vector<uint8_t> file = fixture::build(recipe);
  int32_t second = fixture::groupOffset(recipe, file, 0, 1, 0);
  ASSERT_GT(second - fixture::groupOffset(recipe, file, 0, 0, 0), 3 * 16385);  // the premise
  openBytes(file);
  choose(0, 0);
  for (int32_t y : {0, 9}) {
    ASSERT_EQ(getRow(y, 0), kOk);
    for (int32_t x : {0, 64, 127, 128, 129}) {
      for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(row[3 * x + c], recipe.sample(0, x, y, c)) << x << "," << y;
    }
  }
}

}  // namespace
