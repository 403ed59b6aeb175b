// Parts of files: a region of a level read from the tiles under it alone, an
// image at a size no level has, and thumbnails of a long side.
#include <gtest/gtest.h>

#include <filesystem>

#include "image_fixtures.h"
#include "image_writing.h"
#include "tool_runner.h"

namespace {

Raster readImage(const std::string& path) {
  Raster raster;
  std::string error;
  EXPECT_TRUE(readThroughReader(path, ReadOptions(), &raster, &error)) << error;
  return raster;
}

Raster crop(const Raster& whole, int32_t x, int32_t y, int32_t width, int32_t height) {
  Raster part;
  part.width = width;
  part.height = height;
  part.layout = whole.layout;
  size_t pixel = size_t(layoutBytes(whole.layout));
  for (int32_t row = y; row < y + height; ++row) {
    const uint8_t* from = whole.pixels.data() + (size_t(row) * whole.width + x) * pixel;
    part.pixels.insert(part.pixels.end(), from, from + size_t(width) * pixel);
  }
  return part;
}

// The plug-in's import of the whole level against the region read from the
// tiles: CMYK goes to RGB by the plug-in's rule in one and the tool's in the other.
TEST(RegionTest, ARegionHasThePixelsOfThatPartOfTheLevel) {
  struct Case {
    Layout layout;
    int32_t level, x, y, width, height;
  } cases[] = {
      {Layout::Rgb, 0, 120, 100, 150, 60},   // across tile edges
      {Layout::Rgb, 1, 0, 0, 150, 100},      // all of level 1, to its last column and row
      {Layout::Rgb, 2, 74, 49, 1, 1},        // the last pixel of level 2
      {Layout::Rgba, 0, 127, 127, 2, 2},     // where four tiles meet
      {Layout::Cmyk, 1, 60, 10, 80, 70},
  };
  for (const Case& c : cases) {
    std::string folder = testFolder() + "/" + layoutName(c.layout) + std::to_string(c.level);
    std::filesystem::create_directories(folder);
    std::string qdx = exportSample(folder, 300, 200, c.layout);
    std::string as = c.layout == Layout::Cmyk ? " --as rgb" : c.layout == Layout::Rgba ? " --as rgba" : "";
    std::string level = " --level " + std::to_string(c.level);
    ASSERT_EQ(0, runTool("import " + qdx + " " + folder + "/whole.pam" + level + as).status);
    std::string region = std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.width) + "," +
                         std::to_string(c.height);
    ToolRun run = runTool("import " + qdx + " " + folder + "/part.pam" + level + as + " --region " + region);
    ASSERT_EQ(0, run.status) << region << ": " << run.err;
    Raster expected = crop(readImage(folder + "/whole.pam"), c.x, c.y, c.width, c.height);
    Raster part = readImage(folder + "/part.pam");
    EXPECT_EQ(expected.layout, part.layout) << region;
    EXPECT_EQ(c.width, part.width) << region;
    EXPECT_EQ(c.height, part.height) << region;
    EXPECT_TRUE(expected.pixels == part.pixels) << layoutName(c.layout) << " level " << c.level << " " << region;
  }
}

TEST(RegionTest, ARegionOutsideItsLevelOrMalformedIsRefused) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 300, 200, Layout::Rgb);
  struct Case {
    std::string options, phrase;
    int status;
  } cases[] = {
      {"--level 1 --region 100,0,51,10", "the region 51x10 at 100,0 is not inside level 1 (150x100)", 1},
      {"--region 0,0,0,10", "--region takes X,Y,WIDTH,HEIGHT", 2},
      {"--region 1,2,3", "--region takes X,Y,WIDTH,HEIGHT", 2},
      {"--region 1,2,3,4,5", "--region takes four numbers", 2},
      {"--region 0,0,10,10 --size 10x10", "--region and --size both give the size", 2},
      {"--size 1000x1000 --max-memory 1",
       "would need 4000000 bytes, above qdx's bound of 1048576 bytes (--max-memory 4 would do)", 1},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool("import " + qdx + " " + folder + "/part.ppm " + c.options);
    EXPECT_EQ(c.status, run.status) << c.options;
    EXPECT_NE(std::string::npos, run.err.find(c.phrase)) << c.options << ": " << run.err;
    EXPECT_FALSE(fileExists(folder + "/part.ppm")) << c.options;
  }
}

// The mean of every sample: what an area filter keeps, whatever the scale.
double meanOf(const Raster& raster) {
  double sum = 0;
  for (uint8_t sample : raster.pixels) sum += sample;
  return sum / double(raster.pixels.size());
}

TEST(ThumbnailTest, TheLongSideHasTheSizeAndTheSmallestCoveringLevelIsRead) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 300, 200, Layout::Rgb);
  ASSERT_EQ(0, runTool("import " + qdx + " " + folder + "/level2.ppm --level 2").status);
  struct Case {
    const char* size;
    int32_t width, height;
  } cases[] = {{"75", 75, 50}, {"100", 100, 67}, {"64", 64, 43}, {"1000", 300, 200}};
  Raster whole = readImage(folder + "/level2.ppm");
  for (const Case& c : cases) {
    std::string out = folder + "/thumb" + c.size + ".ppm";
    ToolRun run = runTool("thumbnail " + qdx + " " + out + " --size " + c.size);
    ASSERT_EQ(0, run.status) << c.size << ": " << run.err;
    Raster thumbnail = readImage(out);
    EXPECT_EQ(c.width, thumbnail.width) << c.size;
    EXPECT_EQ(c.height, thumbnail.height) << c.size;
    EXPECT_NEAR(meanOf(whole), meanOf(thumbnail), 1.0) << c.size;
  }
  // Level 2 is 75 x 50: a thumbnail of that size is that level as it is.
  EXPECT_TRUE(readImage(folder + "/thumb75.ppm").pixels == whole.pixels);
  EXPECT_EQ(2, runTool("thumbnail " + qdx + " " + folder + "/t.ppm").status);
}

TEST(ImportSizeTest, ASizeNoLevelHasIsScaledFromALargerLevel) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 300, 200, Layout::Rgb);
  ASSERT_EQ(0, runTool("import " + qdx + " " + folder + "/level1.ppm --level 1").status);
  ASSERT_EQ(0, runTool("import " + qdx + " " + folder + "/exact.ppm --size 150x100").status);
  EXPECT_EQ(fileBytes(folder + "/level1.ppm"), fileBytes(folder + "/exact.ppm"));
  ToolRun run = runTool("import " + qdx + " " + folder + "/scaled.ppm --size 120x80");
  ASSERT_EQ(0, run.status) << run.err;
  Raster scaled = readImage(folder + "/scaled.ppm");
  EXPECT_EQ(120, scaled.width);
  EXPECT_EQ(80, scaled.height);
  EXPECT_NEAR(meanOf(readImage(folder + "/level1.ppm")), meanOf(scaled), 1.0);
}

}  // namespace
