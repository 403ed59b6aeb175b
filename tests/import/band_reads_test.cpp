// What an import reads of a file laid out as the writer lays it out: the
// header, then per band its directory entries and, in one read, its groups;
// no byte of them twice and nothing of the other levels.
#include <gtest/gtest.h>

#include "import/import_harness.h"

namespace {

using BandReads = PluginImportTest;

TEST_F(BandReads, EachGroupOnceAndOnlyTheLevelsOwn) {
  const fixture::Recipe recipe = recipeOf(1000, 700, 0, 3);
  const std::vector<uint8_t> file = fixture::build(recipe);
  for (int32_t level : {0, 1, 3}) {
    SCOPED_TRACE(level);
    fixture::Level size = fixture::levelOf(recipe, level);
    refhost::ReceptorChoice choice;
    choice.pixelType = 0;
    choice.size = {size.height, size.width};
    const refhost::Accounts before = host.accounts();
    ImportRun run = this->run(file, choice);
    ASSERT_EQ(run.result, kOk);
    EXPECT_EQ(run.received->pixels, expectedPixels(recipe, level, 0));
    int64_t reads = host.accounts().streamReads - before.streamReads;
    int64_t bytes = host.accounts().streamReadBytes - before.streamReadBytes;
    int64_t tiles = int64_t(size.tilesAcross) * size.tilesDown;
    EXPECT_EQ(reads, 1 + 2 * size.tilesDown);
    EXPECT_EQ(bytes, 512 + tiles * (4 + 3 * 16385));
  }
}

}  // namespace
