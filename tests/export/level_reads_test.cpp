// What the reduced levels read back from the stream: whole source groups,
// several in one read, each once, and never the directory, which the writer
// holds itself.
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

using LevelReads = ExportFixture;

constexpr int64_t kRgbGroup = 3 * 16385;

// Tiles of levels 0 to 5 of a width × height image: the levels that are read back.
int64_t sourceTiles(int32_t width, int32_t height) {
  int64_t tiles = 0;
  for (int32_t l = 0; l < 6; ++l) tiles += int64_t(((width >> l) + 127) / 128) * (((height >> l) + 127) / 128);
  return tiles;
}

TEST_F(LevelReads, WholeGroupsInRunsAndNoDirectory) {
  struct Case {
    int32_t width;
    int32_t height;
  };
  // 1000 x 700: 67 source groups over six levels; 3000 x 260: wide bands, levels
  // 1 and 2 taking two tile rows; 100 x 900: a single tile column, whose band
  // block holds one group at a time.
  for (Case c : {Case{1000, 700}, Case{3000, 260}, Case{100, 900}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const refhost::Accounts before = host.accounts();
    std::vector<uint8_t> file;
    ASSERT_EQ(exportImage(model::patterned(c.width, c.height, kPixelRgb, 3), &file), kOk);
    int64_t reads = host.accounts().streamReads - before.streamReads;
    int64_t bytes = host.accounts().streamReadBytes - before.streamReadBytes;
    int64_t groups = sourceTiles(c.width, c.height);
    // A directory entry or the directory read back would leave a remainder.
    EXPECT_EQ(bytes % kRgbGroup, 0) << bytes;
    EXPECT_GE(bytes, groups * kRgbGroup);
    EXPECT_LE(bytes * 10, groups * kRgbGroup * 11);
    if (c.width > 128) {
      EXPECT_LE(2 * reads, groups) << reads << " reads";  // runs of several groups
    }
    EXPECT_EQ(file, model::file(*model::patterned(c.width, c.height, kPixelRgb, 3), 3, 0));
  }
}

}  // namespace
