// Files the plug-in's writer never makes, read at every level in every type
// they offer: the pixels are worked out from the fixture's samples.
#include <vector>

#include "import/import_harness.h"

namespace {

using fixture::Form;
using refhost::ReceptorChoice;

class ImportFilesTest : public PluginImportTest {
 protected:
  // Imports every level in every offered type and compares the pixels.
  void expectEveryLevelAndType(const fixture::Recipe& recipe, const std::vector<int32_t>& offer) {
    // The file is built once; each import below gets the same bytes with a different level and
    // type.
    std::vector<uint8_t> bytes = fixture::build(recipe);
    for (int32_t level = 0; level < 7; ++level) {
      for (int32_t pixelType : offer) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", pixelType " << pixelType);
        fixture::Level size = fixture::levelOf(recipe, level);
        ReceptorChoice choice;
        choice.pixelType = pixelType;
        // Sizes are given as height, then width, and the receptor picks a level by its size rather
        // than by its number.
        choice.size = {size.height, size.width};
        // A level of no columns but some rows gives kErrBadFormat, so it can't be compared. A
        // level without rows stays in: 129 x 5 is 16 x 0 at level 3 and must import as no pixels.
        if (size.width == 0 && size.height > 0) continue;  // refused, shown elsewhere
        ImportRun run = this->run(bytes, choice);
        ASSERT_EQ(run.result, kOk);
        // Compares order as well as content, and the offer must be the same whichever level is
        // chosen.
        EXPECT_EQ(run.received->offeredTypes, offer);
        EXPECT_EQ(run.received->rowNumbers.size(), size_t(size.height));
        EXPECT_EQ(run.received->pixels, expectedPixels(recipe, level, pixelType));
      }
    }
  }
};

TEST_F(ImportFilesTest, Grey) { expectEveryLevelAndType(recipeOf(300, 130, 2, 1), {2, 0}); }

TEST_F(ImportFilesTest, GreyWithAlpha) { expectEveryLevelAndType(recipeOf(130, 260, 2, 2), {3, 2, 0, 1}); }

// 257 x 129 leaves a third tile column one pixel wide and a second tile row one pixel high.
TEST_F(ImportFilesTest, Cmyk) { expectEveryLevelAndType(recipeOf(257, 129, 1, 4), {4, 0}); }

TEST_F(ImportFilesTest, CmykWithAlphaInFiveChannels) {
  expectEveryLevelAndType(recipeOf(200, 150, 1, 5), {4, 1, 0});
}

// The spare channels still have records in each group, so the reader must find the right group
// without delivering them.
TEST_F(ImportFilesTest, MoreChannelsThanTheTypesNeed) {
  expectEveryLevelAndType(recipeOf(140, 140, 0, 6), {1, 0});
  expectEveryLevelAndType(recipeOf(129, 5, 2, 3), {3, 2, 0, 1});
}

// Channel 0 raw, channel 1 solid (uniform in every tile), channel 2 run-length,
// channel 3 solid again: each record starts behind the one before.
TEST_F(ImportFilesTest, RawSolidAndRunLengthRecordsInOneGroup) {
  fixture::Recipe recipe = recipeOf(300, 200, 0, 4);
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) {
    // Integer division keeps the value constant inside a 128 x 128 tile, which a solid record
    // needs. Level 1, x 130, y 0, channel 1 gives 40 + 9 + 3 + 0 + 1 = 53.
    if (channel % 2 == 1) return uint8_t(40 + level * 9 + (x / 128) * 3 + (y / 128) * 5 + channel);
    return patternSample(level, x, y, channel);
  };
  recipe.form = [](int32_t, int32_t column, int32_t, int32_t channel) {
    if (channel % 2 == 1) return Form::Solid;
    return channel == 2 || column == 1 ? Form::RunLength : Form::Raw;
  };
  expectEveryLevelAndType(recipe, {1, 0});
}

TEST_F(ImportFilesTest, GroupsOutOfDirectoryOrder) {
  fixture::Recipe recipe = recipeOf(400, 300, 0, 3);
  recipe.reverseGroups = true;
  recipe.form = [](int32_t level, int32_t column, int32_t row, int32_t channel) {
    return (level + column + row + channel) % 2 ? Form::RunLength : Form::Raw;
  };
  expectEveryLevelAndType(recipe, {0});
}

TEST_F(ImportFilesTest, ResolutionPerCentimetreAndAnotherMagic) {
  fixture::Recipe recipe = recipeOf(50, 40, 0, 3);
  recipe.resolutionUnit = 1;
  // 118.110 per centimetre times 2.54 is 299.9994, so the expected 299 shows that the fraction is
  // cut off, not rounded.
  recipe.resolution = 118110;
  recipe.otherMagic = true;
  ImportRun run = this->run(fixture::build(recipe));
  ASSERT_EQ(run.result, kOk);
  EXPECT_EQ(run.received->description.firstResolution, 299);
  EXPECT_EQ(run.received->description.secondResolution, 299);
  EXPECT_EQ(run.received->pixels, expectedPixels(recipe, 0, 0));
}

}  // namespace
