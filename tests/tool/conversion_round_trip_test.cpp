// Images through `qdx export` and back through `qdx import`, pixel for pixel,
// with `qdx check` passing every file the writer made on the way.
#include <gtest/gtest.h>


#include "tool/formats/image_format.h"
#include "image_writing.h"
#include "image_fixtures.h"
#include "tool_runner.h"


namespace {

// Sends sample images through the tool's own commands and compares the pixels that come back. For
// each table row, writeSource puts an image on disk and returns the raster to compare with; the
// test then exports, checks and imports it, and convertRow brings the source raster to the layout
// the import should give. The later tests follow the same write, run and read back path for
// --depth, for reduced levels and for the levels command. Each step reads the file the step before
// it wrote, so their order is fixed.
struct RoundTrip {
  const char* name;
  const char* input;   // extension of the source image
  Layout layout;       // of the source image
  const char* target;  // extension of the imported image
  Layout back;         // layout the import gives
  // False for the PPM and PAM rows, where the resolution that comes back is not compared.
  bool keepsResolution;
};

// The layout changes in the grey row alone, so there the source must be converted before
// comparing. The JPEG row imports to TIFF, because a second lossy compression would spoil an exact
// comparison.
const RoundTrip kRoundTrips[] = {
    {"PngRgb", ".png", Layout::Rgb, ".png", Layout::Rgb, true},
    {"PngRgba", ".png", Layout::Rgba, ".png", Layout::Rgba, true},
    {"PngGreyComesBackAsRgb", ".png", Layout::Grey, ".png", Layout::Rgb, true},
    {"JpegAsDecoded", ".jpg", Layout::Rgb, ".tif", Layout::Rgb, true},
    {"TiffRgb", ".tif", Layout::Rgb, ".tif", Layout::Rgb, true},
    {"TiffRgba", ".tif", Layout::Rgba, ".tif", Layout::Rgba, true},
    {"TiffCmykStaysCmyk", ".tif", Layout::Cmyk, ".tif", Layout::Cmyk, true},
    {"Ppm", ".ppm", Layout::Rgb, ".ppm", Layout::Rgb, false},
    {"PamRgba", ".pam", Layout::Rgba, ".pam", Layout::Rgba, false},
    {"PamCmyk", ".pam", Layout::Cmyk, ".pam", Layout::Cmyk, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip; without it a failing case prints as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

// The std::string wrapping matters: comparing the bare pointers would compare addresses, not text.
bool needsLibraries(const char* extension) { return std::string(extension) != ".ppm" && std::string(extension) != ".pam"; }

// Writes the source image; gives what the import must give back, before any layout change.
Raster writeSource(const RoundTrip& c, const std::string& path) {
  // 200 rows are more than one band of 128, so the image takes a second, partly filled band of 72
  // rows.
  Raster source = sampleRaster(300, 200, c.layout);
  std::string error;
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  // JPEG is lossy, so the sample raster is not what the file holds. The decoded file becomes the
  // baseline, and the test then measures the QDX trip alone.
  if (std::string(c.input) == ".jpg") {
    writeJpegImage(path, source, false, 85);
    Raster decoded;
    EXPECT_TRUE(readThroughReader(path, ReadOptions{}, &decoded, &error)) << error;
    return decoded;
  }
#endif
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function must return a
  // Raster.
  EXPECT_TRUE(writeThroughWriter(path, source, &error)) << error;
  return source;
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, ImportGivesBackTheExportedPixels) {
  const RoundTrip& c = GetParam();
  // PNG stands for all the library formats here: if it is unavailable, a row with any other
  // extension than .ppm or .pam at either end is skipped.
  if ((needsLibraries(c.input) || needsLibraries(c.target)) && !formatAvailable(ImageFormat::Png)) {
    GTEST_SKIP() << "this build converts PPM/PAM only";
  }
  std::string folder = testFolder();
  std::string in = folder + "/in" + c.input, qdx = folder + "/image.qdx", back = folder + "/back" + c.target;
  Raster source = writeSource(c, in);

  ToolRun exported = runTool("export " + in + " " + qdx);
  ASSERT_EQ(0, exported.status) << exported.err;
  // This also rules out notes on the conversion, for the grey source too.
  EXPECT_EQ("", exported.err) << "progress goes to a terminal only";
  ToolRun checked = runTool("check " + qdx);
  EXPECT_EQ(0, checked.status) << checked.out;
  ToolRun imported = runTool("import " + qdx + " " + back);
  ASSERT_EQ(0, imported.status) << imported.err;

  Raster result;
  std::string error;
  ASSERT_TRUE(readThroughReader(back, ReadOptions{}, &result, &error)) << error;
  Raster expected;
  // Where the two layouts are equal, convertRow has to act as a plain copy for the comparison
  // below to hold.
  allocateRaster(&expected, source.width, source.height, c.back);
  for (int32_t y = 0; y < source.height; ++y) convertRow(source.row(y), source.layout, expected.row(y), c.back, source.width);
  EXPECT_EQ(c.back, result.layout);
  // Sizes are asserted first, so a wrong size is reported as such and not as a bare pixel
  // mismatch.
  ASSERT_EQ(expected.width, result.width);
  ASSERT_EQ(expected.height, result.height);
  EXPECT_TRUE(expected.pixels == result.pixels);
  if (c.keepsResolution) {
    EXPECT_EQ(150, result.resolution);
  }
  // The three are the source, image.qdx and the imported image.
  EXPECT_EQ(3u, folderEntries(folder).size()) << "no temporary file is left behind";
}

// The names become the last part of each test's name, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(DepthTest, ThirtyTwoBitsAddsOpaqueAlphaAndTwentyFourDropsIt) {
  std::string folder = testFolder();
  // 129 rows are one more than a band of 128, which leaves a last band of a single row.
  Raster rgb = sampleRaster(130, 129, Layout::Rgb), rgba = sampleRaster(130, 129, Layout::Rgba);
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/rgb.ppm", rgb, &error)) << error;
  ASSERT_TRUE(writeThroughWriter(folder + "/rgba.pam", rgba, &error)) << error;

  ASSERT_EQ(0, runTool("export " + folder + "/rgb.ppm " + folder + "/wide.qdx --depth 32").status);
  ASSERT_EQ(0, runTool("export " + folder + "/rgba.pam " + folder + "/narrow.qdx --depth 24").status);
  // No --as is given, so the layout of the PAM shows which depth the export stored.
  ASSERT_EQ(0, runTool("import " + folder + "/wide.qdx " + folder + "/wide.pam").status);
  ASSERT_EQ(0, runTool("import " + folder + "/narrow.qdx " + folder + "/narrow.pam").status);

  Raster wide, narrow;
  ASSERT_TRUE(readThroughReader(folder + "/wide.pam", ReadOptions{}, &wide, &error)) << error;
  ASSERT_TRUE(readThroughReader(folder + "/narrow.pam", ReadOptions{}, &narrow, &error)) << error;
  ASSERT_EQ(Layout::Rgba, wide.layout);
  ASSERT_EQ(Layout::Rgb, narrow.layout);
  Raster expectedWide, expectedNarrow;
  allocateRaster(&expectedWide, 130, 129, Layout::Rgba);
  allocateRaster(&expectedNarrow, 130, 129, Layout::Rgb);
  for (int32_t y = 0; y < 129; ++y) {
    convertRow(rgb.row(y), Layout::Rgb, expectedWide.row(y), Layout::Rgba, 130);
    convertRow(rgba.row(y), Layout::Rgba, expectedNarrow.row(y), Layout::Rgb, 130);
  }
  EXPECT_TRUE(expectedWide.pixels == wide.pixels);
  EXPECT_TRUE(expectedNarrow.pixels == narrow.pixels);
}

TEST(LevelChoiceTest, LevelAndSizePickReducedLevelsAndCmykCanComeAsRgb) {
  std::string folder = testFolder();
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/in.pam", sampleRaster(300, 200, Layout::Cmyk), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/in.pam " + folder + "/in.qdx").status);

  // Level n divides both sides by 2 to the n, rounding down. 300x200 gives 150x100 at level 1 and
  // 75x50 at level 2, which the --size case asks for by its pixels; at level 6, 300 / 64 gives 4
  // and 200 / 64 gives 3.
  struct Case {
    std::string options;
    int32_t width, height;
    Layout layout;
  } cases[] = {
      {"--level 1", 150, 100, Layout::Cmyk},
      {"--size 75x50", 75, 50, Layout::Cmyk},
      {"--level 6 --as rgb", 4, 3, Layout::Rgb},
  };
  for (const Case& c : cases) {
    // Every pass writes the same out.pam, so the import must replace the one before it, and the
    // file is read before the next pass.
    ToolRun run = runTool("import " + folder + "/in.qdx " + folder + "/out.pam " + c.options);
    ASSERT_EQ(0, run.status) << c.options << ": " << run.err;
    Raster level;
    ASSERT_TRUE(readThroughReader(folder + "/out.pam", ReadOptions{}, &level, &error)) << error;
    EXPECT_EQ(c.width, level.width) << c.options;
    EXPECT_EQ(c.height, level.height) << c.options;
    EXPECT_EQ(c.layout, level.layout) << c.options;
  }
}

TEST(LevelsCommandTest, WritesEveryLevelAndAContactSheetOfThemAll) {
  std::string folder = testFolder();
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/in.pam", sampleRaster(300, 200, Layout::Rgba), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/in.pam " + folder + "/in.qdx").status);
  ToolRun run = runTool("levels " + folder + "/in.qdx " + folder + "/levels");
  ASSERT_EQ(0, run.status) << run.err;
  std::string extension = formatAvailable(ImageFormat::Png) ? ".png" : ".pam";
  // Each width is half the one before, rounded down: 75 gives 37, and 37 gives 18.
  const int32_t widths[] = {300, 150, 75, 37, 18, 9, 4};
  int32_t sum = 0;
  for (int32_t level = 0; level < 7; ++level) {
    Raster image;
    ASSERT_TRUE(readThroughReader(folder + "/levels/level-" + std::to_string(level) + extension, ReadOptions{}, &image, &error)) << error;
    EXPECT_EQ(widths[level], image.width);
    EXPECT_EQ(Layout::Rgba, image.layout);
    sum += image.width;
  }
  Raster sheet;
  ASSERT_TRUE(readThroughReader(folder + "/levels/contact-sheet" + extension, ReadOptions{}, &sheet, &error)) << error;
  // The levels stand side by side, with 16 pixels at both ends and 12 in each of the six gaps: 32
  // + 593 + 72 = 697. The height is that of level 0, the tallest, plus the same margins: 232.
  EXPECT_EQ(2 * 16 + sum + 6 * 12, sheet.width);
  EXPECT_EQ(2 * 16 + 200, sheet.height);
}

}  // namespace
