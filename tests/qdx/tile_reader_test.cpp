// The bounded tile reader: every record kind in place, the first planes of a
// group only, a bound on the work a tile costs however the file is made, and
// one source read from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "import/qdx_fixture.h"
#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/tile_reader.h"
#include "qdx/tile_record.h"

namespace {

// The values wrap at 256. The channel and level terms shift the pattern, so a plane taken from the
// wrong channel or level alone doesn't match.
uint8_t sampleOf(int32_t level, int32_t x, int32_t y, int32_t channel) {
  return static_cast<uint8_t>(x * 3 + y * 5 + channel * 50 + level * 17);
}

// A source over held bytes that counts the bytes it is asked for.
struct CountingSource {
  // Must stay the first member: countingRead gets a pointer to it and casts that back to the whole
  // CountingSource.
  ByteSource head;
  HeldBytes inner;
  int64_t bytesRead;
};

// Counts the bytes asked for, before the read, so a short or failed read counts in full. The
// counter is a plain integer, so one such source must not be read from several threads.
int64_t countingRead(ByteSource* source, int64_t offset, void* buffer, int64_t count) {
  auto* counting = reinterpret_cast<CountingSource*>(source);
  counting->bytesRead += count;
  return counting->inner.head.table->read(&counting->inner.head, offset, buffer, count);
}

const ByteSourceTable kCountingTable = {countingRead};

CountingSource countingSource(const std::vector<uint8_t>& file) {
  return {{&kCountingTable, int64_t(file.size())}, heldBytes(file.data(), int64_t(file.size())), 0};
}

QdxHeader headerOf(const std::vector<uint8_t>& file) {
  QdxHeader h;
  decodeHeader(file.data(), &h);
  return h;
}

TEST(TileReaderTest, EveryKindDecodesInPlace) {
  fixture::Recipe recipe;
  recipe.width = 300;
  recipe.height = 140;
  recipe.colorMode = kColorRgb;
  recipe.channelCount = 4;
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) {
    return channel == 3 ? uint8_t(0x40) : sampleOf(level, x, y, channel);
  };
  // Channel 3 is constant because a solid record stands for a whole plane of one value. In the
  // other channels odd columns are run-length and even ones raw, so neighbouring tiles differ in
  // kind.
  recipe.form = [](int32_t, int32_t column, int32_t, int32_t channel) {
    if (channel == 3) return fixture::Form::Solid;
    return column % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
  };
  recipe.reverseGroups = true;
  std::vector<uint8_t> file = fixture::build(recipe);
  QdxHeader header = headerOf(file);
  ASSERT_EQ(headerRefusal(header).code, kFindingNone);
  HeldBytes source = heldBytes(file.data(), int64_t(file.size()));
  // With 3 planes asked of a 4-channel file, the reader has to stop before the solid alpha record;
  // with 4 it decodes that too.
  for (int32_t planes : {3, 4}) {
    for (int32_t level = 0; level < kLevelCount; ++level) {
      TileCounts counts = tileCounts(header, level);
      for (int32_t row = 0; row < counts.tilesDown; ++row) {
        for (int32_t column = 0; column < counts.tilesAcross; ++column) {
          std::vector<uint8_t> got(size_t(planes) * kPlaneBytes);
          Finding f = readTile(&source.head, header, level, column, row, planes, got.data());
          ASSERT_EQ(f.code, kFindingNone) << level << " " << column << " " << row;
          for (int32_t p = 0; p < planes; ++p) {
            // A step of 97 is odd and below 128, so the samples touch every row and every column
            // of the tile. Tiles are checked past the image's edge as well: column 2 spans x 256
            // to 383 of a 300-pixel width.
            for (int32_t i = 0; i < kPlaneBytes; i += 97) {
              uint8_t want =
                  recipe.sample(level, column * kTileSide + i % kTileSide, row * kTileSide + i / kTileSide, p);
              ASSERT_EQ(got[size_t(p) * kPlaneBytes + i], want) << level << " " << column << " " << row << " " << p;
            }
          }
        }
      }
    }
  }
  std::vector<uint8_t> planes(3 * kPlaneBytes);
  // 300 pixels make columns 0 to 2, so column 3 is the first that doesn't exist; so is level 7
  // after levels 0 to 6.
  EXPECT_EQ(readTile(&source.head, header, 0, 3, 0, 3, planes.data()).code, kFindingNoSuchTile);
  EXPECT_EQ(readTile(&source.head, header, 7, 0, 0, 3, planes.data()).code, kFindingNoSuchTile);
}

// A 1 x 1 RGB file whose group is three run-length records of `runCount`
// bytes each of no-op runs: every reader but the plug-in refuses it unread.
std::vector<uint8_t> noOpRunsFile(int32_t tilesDown, int32_t runCount) {
  fixture::Recipe recipe;
  recipe.width = 1;
  recipe.height = tilesDown * kTileSide;
  recipe.sample = sampleOf;
  std::vector<uint8_t> file = fixture::header(recipe);
  int32_t tiles = fixture::totalTiles(recipe);
  int32_t group = kDirectoryOffset + 4 * tiles;
  file.resize(size_t(group));
  // The entries of all levels point at the one group, so the file stays small however many tiles
  // it claims.
  for (int32_t t = 0; t < tiles; ++t) fixture::put32(file, size_t(kDirectoryOffset + 4 * t), group);
  for (int c = 0; c < 3; ++c) {
    file.push_back(kTileRunLength);
    // Four placeholder bytes go in behind the kind byte and are then overwritten in place with the
    // run count, which completes the record's head.
    file.insert(file.end(), 4, 0);
    fixture::put32(file, file.size() - 4, runCount);
    file.insert(file.end(), size_t(runCount), 0x00);
  }
  return file;
}

// Each record claims 1048576 bytes of runs. The refusal names channel 0 and the claimed count, so
// it comes at the group's first record, and the byte total shows that the run data wasn't fetched.
TEST(TileReaderTest, RunDataPastTheBoundIsRefusedUnread) {
  std::vector<uint8_t> file = noOpRunsFile(64, 1 << 20);
  QdxHeader header = headerOf(file);
  CountingSource source = countingSource(file);
  std::vector<uint8_t> planes(3 * kPlaneBytes);
  for (int32_t row = 0; row < 64; ++row) {
    Finding f = readTile(&source.head, header, 0, 0, row, 3, planes.data());
    ASSERT_EQ(f.code, kFindingWorkBound);
    EXPECT_EQ(f.channel, 0);
    EXPECT_EQ(f.value, 1 << 20);
  }
  // A tile costs its entry and one group's worth of raw records, whatever the runs claim.
  EXPECT_LE(source.bytesRead, 64 * (4 + 3 * kRawRecordBytes));

  // Exactly kMaxRunBytes is still accepted, so the bound is inclusive.
  std::vector<uint8_t> withinBound = noOpRunsFile(1, int32_t(kMaxRunBytes));
  CountingSource small = countingSource(withinBound);
  EXPECT_EQ(readTile(&small.head, headerOf(withinBound), 0, 0, 0, 3, planes.data()).code, kFindingNone);
  // The allowance is the 4-byte directory entry, three run heads with their full data, and one
  // group's worth of raw records on top for reading ahead.
  EXPECT_LE(small.bytesRead, 4 + 3 * (kRunHeadBytes + kMaxRunBytes) + 3 * kRawRecordBytes);
  EXPECT_EQ(planes, std::vector<uint8_t>(3 * kPlaneBytes, 0));  // no-op runs leave the plane 0
}

TEST(TileReaderTest, ManyThreadsReadOneSource) {
  fixture::Recipe recipe;
  recipe.width = 1024;
  recipe.height = 256;
  recipe.sample = sampleOf;
  recipe.form = [](int32_t, int32_t column, int32_t row, int32_t) {
    return (column + row) % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
  };
  std::vector<uint8_t> file = fixture::build(recipe);
  QdxHeader header = headerOf(file);
  HeldBytes source = heldBytes(file.data(), int64_t(file.size()));
  // The image has 8 x 2 tiles at level 0, so t % 8 is the column and t / 8 the row. These planes
  // are decoded before any thread starts and serve as the reference.
  std::vector<std::vector<uint8_t>> alone(16, std::vector<uint8_t>(3 * kPlaneBytes));
  for (int32_t t = 0; t < 16; ++t) {
    ASSERT_EQ(readTile(&source.head, header, 0, t % 8, t / 8, 3, alone[t].data()).code, kFindingNone);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&] {
      // Each thread decodes into its own buffer; source, header and reference planes are shared
      // and must not be written meanwhile.
      std::vector<uint8_t> planes(3 * kPlaneBytes);
      for (int round = 0; round < 20; ++round) {
        for (int32_t t = 0; t < 16; ++t) {
          Finding f = readTile(&source.head, header, 0, t % 8, t / 8, 3, planes.data());
          // The threads only count mismatches, in an atomic; the check waits until after the
          // joins. Together they make 4 x 20 x 16 = 1280 reads.
          if (f.code != kFindingNone || planes != alone[t]) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
