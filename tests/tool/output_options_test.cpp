// What the output options make of a file: JPEG's chroma sampling, scans,
// density and orientation; PNG's compression and height; TIFF's compression,
// tiles and pyramid; and options given to a format they are not for.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>

#include "image_fixtures.h"
#include "image_writing.h"
#include "tool/formats/exif_orientation.h"
#include "tool_runner.h"

namespace {

// What a JPEG's header says of the options it was written with. The zero defaults match no
// expected factor, density or orientation, so a file that cannot be opened fails the checks.
struct JpegFacts {
  int lumaH = 0, lumaV = 0;  // the first component's sampling factors
  bool progressive = false;
  int density = 0;
  int32_t orientation = 0;  // from the APP1 marker; 0 for none
};

// Reads the header and decodes no pixels: the sampling factors, the progressive flag and the saved
// markers are all known once jpeg_read_header returns.
JpegFacts jpegFacts(const std::string& path) {
  JpegFacts facts;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return facts;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  // Must come before jpeg_read_header, since libjpeg drops APP1 markers unless told to keep them.
  // 0xFFFF is the longest length asked for, so no marker is shortened.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  facts.lumaH = info.comp_info[0].h_samp_factor;
  facts.lumaV = info.comp_info[0].v_samp_factor;
  facts.progressive = info.progressive_mode;
  // Unit 1 is dots per inch. A density in another unit, or a bare aspect ratio, is reported as 0
  // and so cannot pass for 72.
  facts.density = info.density_unit == 1 ? info.X_density : 0;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1) facts.orientation = exifOrientation(marker->data, marker->data_length);
  }
  // Frees the marker list too, so the orientation has to be read before this.
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return facts;
}

// Without --subsample, or with auto, the quality decides: 90 and above keep chroma whole, 89
// halves it both ways. The values on and off override the quality in either direction, which the
// cases at 95 and 50 show.
TEST(OutputOptionsTest, JpegSamplesChromaWholeFromQuality90AndAsAsked) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 64, 48, Layout::Rgb);
  struct Case {
    const char* options;
    int factor;  // luma's, both ways: 1 for 4:4:4, 2 for 4:2:0
    bool progressive;
  } cases[] = {{"--quality 95", 1, false},
               {"", 1, false},  // the default quality, 90
               {"--quality 89", 2, false},
               {"--quality 95 --subsample on", 2, false},
               {"--quality 50 --subsample off", 1, false},
               {"--quality 50 --subsample auto --progressive", 2, true}};
  for (const Case& c : cases) {
    // One name serves all the cases, so each import after the first also writes over an existing
    // file.
    std::string out = folder + "/out.jpg";
    ToolRun run = runTool("import " + qdx + " " + out + " " + c.options);
    ASSERT_EQ(0, run.status) << c.options << ": " << run.err;
    JpegFacts facts = jpegFacts(out);
    EXPECT_EQ(c.factor, facts.lumaH) << c.options;
    EXPECT_EQ(c.factor, facts.lumaV) << c.options;
    EXPECT_EQ(c.progressive, facts.progressive) << c.options;
    EXPECT_EQ(72, facts.density) << c.options;  // the export's default, kept
    EXPECT_EQ(1, facts.orientation) << c.options;
  }
  // Exit status 2 marks a usage error, as against 1 for an import that fails on its data.
  ToolRun bad = runTool("import " + qdx + " " + folder + "/bad.jpg --subsample sometimes");
  EXPECT_EQ(2, bad.status);
  EXPECT_NE(std::string::npos, bad.err.find("--subsample takes on, off or auto")) << bad.err;
}

// A progressive JPEG is written in several scans over the same coefficients, so the whole image's
// coefficients are held at once. The refusal must name a bound that would be enough, not just say
// that this one is too small.
TEST(OutputOptionsTest, AProgressiveJpegOverTheBoundSaysWhichMaxMemoryWouldDo) {
  std::string folder = testFolder();
  std::string error, out = folder + "/big.jpg";
  WriteOptions options;
  options.progressive = true;
  // 1 MiB, against 1024 x 1024 x 3 components x 2 bytes = 6 MiB needed, which is the 6 in the
  // message.
  options.memoryBound = 1 << 20;
  Raster raster = sampleRaster(1024, 1024, Layout::Rgb);  // 4:4:4: 6 MiB of coefficients
  EXPECT_FALSE(writeThroughWriter(out, raster, &error, options));
  EXPECT_NE(std::string::npos, error.find("--max-memory 6 would do")) << error;
}

// PNG is lossless, so the level may change the file's size but not one pixel. The sizes are
// collected in the order of the levels: index 0 is level 0, 1 is level 1 and 2 is level 9.
TEST(OutputOptionsTest, PngCompressionLevelsReadBackTheSame) {
  std::string folder = testFolder();
  Raster raster = sampleRaster(200, 150, Layout::Rgba);
  std::vector<size_t> sizes;
  for (int32_t level : {0, 1, 9}) {
    std::string path = folder + "/level" + std::to_string(level) + ".png", error;
    WriteOptions options;
    options.pngCompression = level;
    ASSERT_TRUE(writeThroughWriter(path, raster, &error, options)) << error;
    Raster back;
    ASSERT_TRUE(readThroughReader(path, ReadOptions(), &back, &error)) << error;
    EXPECT_TRUE(raster.pixels == back.pixels) << level;
    sizes.push_back(fileBytes(path).size());
  }
  // The raster is 200 x 150 x 4 = 120000 bytes. Stored rows add a filter byte each, and the chunks
  // add their own, so the file must be larger than that.
  EXPECT_GT(sizes[0], raster.pixels.size()) << "level 0 stores the rows";
  EXPECT_LT(sizes[1], sizes[0] / 2);
  EXPECT_LE(sizes[2], sizes[1]);
  std::string qdx = exportSample(folder, 40, 30, Layout::Rgb);
  // One past the highest level, to pin the upper end of the range.
  ToolRun bad = runTool("import " + qdx + " " + folder + "/bad.png --compression 10");
  EXPECT_EQ(2, bad.status);
  EXPECT_NE(std::string::npos, bad.err.find("0 (none) to 9")) << bad.err;
}

// 1000001 rows is one more than libpng accepts by default, so a writer or reader built on it has
// to raise that limit. One grey column keeps the raster near 1 MB.
TEST(OutputOptionsTest, APngOfMoreThanAMillionRowsIsWrittenAndRead) {
  std::string path = testFolder() + "/tall.png", error;
  Raster tall;
  ASSERT_TRUE(allocateRaster(&tall, 1, 1000001, Layout::Grey));
  // A mark in the last row, so that a file which loses its end does not pass on its height alone.
  tall.pixels.back() = 200;
  ASSERT_TRUE(writeThroughWriter(path, tall, &error)) << error;
  Raster back;
  ASSERT_TRUE(readThroughReader(path, ReadOptions(), &back, &error)) << error;
  EXPECT_EQ(1000001, back.height);
  EXPECT_EQ(200, back.pixels.back());
}

// One page's tags. Compression 0 is no scheme's number, so a tag that was not read fails the
// comparison.
struct TiffFacts {
  uint16_t compression = 0;
  bool tiled = false;
  uint32_t subfileType = 0;
};

// Lists the pages in file order, and gives an empty list when the file cannot be opened.
std::vector<TiffFacts> tiffPages(const std::string& path) {
  std::vector<TiffFacts> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return pages;
  // TIFFOpen has already read the first directory, so the body runs before TIFFReadDirectory moves
  // on. That call returns 0 after the last page.
  do {
    TiffFacts facts;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &facts.compression);
    // When the tag is absent libtiff leaves the variable alone, so the 0 of a full-size image
    // stands.
    TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &facts.subfileType);
    facts.tiled = TIFFIsTiled(tiff);
    pages.push_back(facts);
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

// Writes 3 layouts x 4 compressions x 2 arrangements, 24 files in all, and checks both the tags
// and the pixels of each.
TEST(OutputOptionsTest, TiffCompressionsAndTilesReadBack) {
  std::string folder = testFolder();
  struct Case {
    TiffCompression compression;
    uint16_t tag;
    bool lossless;
  } cases[] = {{TiffCompression::None, COMPRESSION_NONE, true},
               {TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE, true},
               {TiffCompression::Lzw, COMPRESSION_LZW, true},
               {TiffCompression::Jpeg, COMPRESSION_JPEG, false}};
  // Across a tile's edge both ways, so that the partial tiles show.
  for (Layout layout : {Layout::Rgb, Layout::Rgba, Layout::Grey}) {
    // With 256-pixel tiles this makes 2 x 2 tiles: the right ones hold 44 columns of image and the
    // bottom ones 14 rows.
    Raster raster = sampleRaster(300, 270, layout);
    for (const Case& c : cases) {
      // 0 asks for strips, 256 for square tiles of that side.
      for (int32_t tile : {0, 256}) {
        std::string path = folder + "/out.tif", error;
        WriteOptions options;
        options.tiffCompression = c.compression;
        options.tiffTile = tile;
        std::string label = std::string(layoutName(layout)) + " " + std::to_string(c.tag) + " tile " + std::to_string(tile);
        ASSERT_TRUE(writeThroughWriter(path, raster, &error, options)) << label << ": " << error;
        std::vector<TiffFacts> pages = tiffPages(path);
        ASSERT_EQ(1u, pages.size()) << label;
        EXPECT_EQ(c.tag, pages[0].compression) << label;
        EXPECT_EQ(tile != 0, pages[0].tiled) << label;
        Raster back;
        ASSERT_TRUE(readThroughReader(path, ReadOptions(), &back, &error)) << label << ": " << error;
        // Has to stop the test on a mismatch, because the loop below indexes both rasters by the
        // size of one.
        ASSERT_EQ(raster.pixels.size(), back.pixels.size()) << label;
        // The sum of absolute differences: exactly 0 for the lossless schemes, and for JPEG a mean
        // below 8 per sample.
        int64_t sum = 0;
        for (size_t i = 0; i < back.pixels.size(); ++i) sum += std::abs(int(back.pixels[i]) - int(raster.pixels[i]));
        if (c.lossless) {
          EXPECT_EQ(0, sum) << label;
        } else {
          EXPECT_LT(double(sum) / double(back.pixels.size()), 8.0) << label;  // as the JPEG writer's own test allows
        }
      }
    }
  }
}

// Each page must equal the level of the same number imported by itself. Deflate and PAM are both
// lossless, so the pixels are compared exactly.
TEST(OutputOptionsTest, APyramidsPagesAreTheFilesOwnLevels) {
  std::string folder = testFolder();
  // Level 6 of 300 x 40 is 4 x 0: no page.
  std::string qdx = exportSample(folder, 300, 40, Layout::Rgb), pyramid = folder + "/pyramid.tif";
  ToolRun run = runTool("import " + qdx + " " + pyramid + " --pyramid --compression deflate");
  ASSERT_EQ(0, run.status) << run.err;
  // The level left out is only reported: the import still ends with status 0.
  EXPECT_NE(std::string::npos, run.err.find("level 6 of '" + qdx + "' has no pixels (4x0)")) << run.err;
  std::vector<TiffFacts> pages = tiffPages(pyramid);
  // Levels 0 to 5: 300x40, 150x20, 75x10, 37x5, 18x2 and 9x1.
  ASSERT_EQ(6u, pages.size());
  for (size_t page = 0; page < pages.size(); ++page) {
    EXPECT_TRUE(pages[page].tiled) << page;
    // Page 0 is the full image. The others carry the reduced-image flag, by which TIFF readers
    // tell a pyramid's levels from separate pages.
    EXPECT_EQ(page == 0 ? 0u : uint32_t(FILETYPE_REDUCEDIMAGE), pages[page].subfileType) << page;
    std::string level = folder + "/level" + std::to_string(page) + ".pam", error;
    ASSERT_EQ(0, runTool("import " + qdx + " " + level + " --level " + std::to_string(page)).status);
    Raster expected, got;
    ReadOptions options;
    options.page = int32_t(page);
    ASSERT_TRUE(readThroughReader(level, ReadOptions(), &expected, &error)) << error;
    ASSERT_TRUE(readThroughReader(pyramid, options, &got, &error)) << error;
    EXPECT_EQ(expected.width, got.width) << page;
    EXPECT_TRUE(expected.pixels == got.pixels) << page;
  }
}

// Each case pairs an option with a target or another option it does not fit. The wording is
// checked as well as the status, since --compression takes numbers for PNG and names for TIFF.
TEST(OutputOptionsTest, AnOptionForAnotherFormatIsAUsageError) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 40, 30, Layout::Rgb);
  struct Case {
    const char* target;
    const char* options;
    const char* said;
  } cases[] = {{"x.png", "--tile", "--tile is for TIFF, not PNG"},
               {"x.jpg", "--compression 5", "--compression is for PNG and TIFF, not JPEG"},
               {"x.tif", "--progressive", "--progressive is for JPEG, not TIFF"},
               {"x.tif", "--compression 5", "--compression takes none, deflate, lzw or jpeg"},
               {"x.tif", "--quality 80", "--quality is for TIFF's --compression jpeg"},
               {"x.tif", "--pyramid --level 2", "--level, --size and --region don't go with it"}};
  for (const Case& c : cases) {
    ToolRun run = runTool("import " + qdx + " " + folder + "/" + c.target + " " + c.options);
    EXPECT_EQ(2, run.status) << c.options;
    EXPECT_NE(std::string::npos, run.err.find(c.said)) << run.err;
    // The refusal comes before any output is made. Targets repeat between cases, so a file left by
    // one would fail the later ones too.
    EXPECT_FALSE(fileExists(folder + "/" + c.target));
  }
}

}  // namespace
