// The row writers: every format and layout written a row at a time and read
// back, the formats named by extension in any case, and write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "tool/formats/image_writer.h"
#include "image_fixtures.h"
#include "image_writing.h"
#include "tool_runner.h"

namespace {

// One row of the exact round trip. keepsResolution is false for the PPM, PGM, PNM and PAM cases,
// whose resolution is expected to read back as 0.
struct WriteCase {
  const char* name;
  const char* extension;
  Layout layout;
  Layout readBack;  // what the tool's reader makes of the file
  bool keepsResolution;
};

// JPEG is absent because these cases demand identical pixels; JpegWriterTest judges it by
// tolerance instead.
const WriteCase kCases[] = {
    {"PngGrey", ".png", Layout::Grey, Layout::Grey, true},
    {"PngGreyAlpha", ".png", Layout::GreyAlpha, Layout::GreyAlpha, true},
    {"PngRgb", ".png", Layout::Rgb, Layout::Rgb, true},
    {"PngRgba", ".png", Layout::Rgba, Layout::Rgba, true},
    {"TiffGrey", ".tif", Layout::Grey, Layout::Grey, true},
    {"TiffRgba", ".tiff", Layout::Rgba, Layout::Rgba, true},
    {"TiffCmyk", ".tif", Layout::Cmyk, Layout::Cmyk, true},
    {"Ppm", ".ppm", Layout::Rgb, Layout::Rgb, false},
    {"Pgm", ".pgm", Layout::Grey, Layout::Grey, false},
    {"PnmGreyIsPgm", ".pnm", Layout::Grey, Layout::Grey, false},
    {"PamGreyAlpha", ".pam", Layout::GreyAlpha, Layout::GreyAlpha, false},
    {"PamCmyk", ".pam", Layout::Cmyk, Layout::Cmyk, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

// Takes one image through the writer's whole life: open, rows from the top, finish. The result of
// finish counts as much as that of a row, since buffered bytes may reach the disk only there.
// False means that one of the steps failed, with its message in error.
bool writeRows(const std::string& path, OutputFormat format, const Raster& raster, const WriteOptions& options,
               std::string* error) {
  ImageInfo info = imageInfo(raster.width, raster.height, raster.layout, raster.resolution);
  std::unique_ptr<ImageWriter> writer = openImageWriter(path, format, info, options, error);
  if (!writer) return false;
  for (int32_t y = 0; y < raster.height; ++y) {
    if (!writer->writeRow(raster.row(y), error)) return false;
  }
  return writer->finish(error);
}

class ImageWriterTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ImageWriterTest, RowsWrittenOneByOneReadBackExactly) {
  const WriteCase& c = GetParam();
  OutputFormat format;
  // The format is looked up from a path, so the bare extension gets a stem in front.
  ASSERT_TRUE(outputFormatOf(std::string("x") + c.extension, &format));
  if (!outputFormatAvailable(format)) GTEST_SKIP() << "this build writes PPM/PGM/PAM only";
  std::string path = testFolder() + "/image" + c.extension;
  Raster source = sampleRaster(131, 67, c.layout);
  std::string error;
  ASSERT_TRUE(writeRows(path, format, source, WriteOptions(), &error)) << error;
  Raster back;
  ASSERT_TRUE(readThroughReader(path, ReadOptions(), &back, &error)) << error;
  EXPECT_EQ(c.readBack, back.layout);
  EXPECT_EQ(source.width, back.width);
  EXPECT_EQ(source.height, back.height);
  // Compared as one bool, so a mismatch doesn't print both pixel arrays.
  EXPECT_TRUE(source.pixels == back.pixels);
  EXPECT_EQ(c.keepsResolution ? 150 : 0, back.resolution);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageWriterTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Mean and largest difference of two images of one size and layout.
void difference(const Raster& a, const Raster& b, double* mean, int* largest) {
  // Walks b by a's size, so both need the same number of bytes, and at least one; the caller
  // asserts equal sizes first. For bytes 10, 20 against 12, 19 the differences are 2 and 1: mean
  // 1.5, largest 2.
  int64_t sum = 0;
  *largest = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    sum += d;
    *largest = std::max(*largest, d);
  }
  *mean = double(sum) / double(a.pixels.size());
}

// Gradients in every channel, as photographs are smooth: JPEG is judged on what it is for.
Raster smoothRaster(int32_t width, int32_t height, Layout layout) {
  // Supplies the size and the resolution; the loops below overwrite every pixel.
  Raster raster = sampleRaster(width, height, layout);
  int32_t bytes = layoutBytes(layout);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < bytes; ++c) {
        // The weights of x and y add up to 5 in each channel, and shift from 1 and 4 in channel 0
        // to 4 and 1 in channel 3, so the channels differ. Neither weight exceeds 4, so values
        // stay between 32 and 32 + 190 * 4 / 5 = 184 and the cast never wraps. At 160 x 96 the
        // last pixel's channel 0 is 32 + (159 + 95 * 4) * 190 / 1280 = 112.
        raster.row(y)[size_t(x) * bytes + c] = static_cast<uint8_t>(32 + (x * (c + 1) + y * (4 - c)) * 190 / (5 * (width + height)));
      }
    }
  }
  return raster;
}

TEST(JpegWriterTest, ReadsBackWithinToleranceAndQualityDecidesHowClose) {
  if (!outputFormatAvailable(OutputFormat::Jpeg)) GTEST_SKIP() << "this build writes PPM/PGM/PAM only";
  std::string folder = testFolder();
  struct Case {
    Layout layout;
    int32_t quality;
    double meanBound;
    int largestBound;
  } cases[] = {{Layout::Rgb, 95, 1.5, 8}, {Layout::Rgb, 20, 6.0, 24}, {Layout::Grey, 90, 1.0, 4}, {Layout::Cmyk, 95, 1.0, 4}};
  // Indexed by quality, 0 to 100. Only the RGB cases fill it, so the CMYK case at 95 can't replace
  // the RGB mean at 95.
  double meanAt[101] = {};
  for (const Case& c : cases) {
    Raster source = smoothRaster(160, 96, c.layout);
    // Quality and layout both go into the name, since RGB and CMYK share quality 95.
    std::string path = folder + "/q" + std::to_string(c.quality) + layoutName(c.layout) + ".jpg";
    WriteOptions options;
    options.jpegQuality = c.quality;
    std::string error;
    ASSERT_TRUE(writeRows(path, OutputFormat::Jpeg, source, options, &error)) << error;
    Raster back;
    ASSERT_TRUE(readThroughReader(path, ReadOptions(), &back, &error)) << error;
    ASSERT_EQ(c.layout, back.layout);
    ASSERT_EQ(source.pixels.size(), back.pixels.size());
    // The density is a JFIF field, and CMYK JPEGs carry no JFIF marker.
    EXPECT_EQ(c.layout == Layout::Cmyk ? 0 : 150, back.resolution) << layoutName(c.layout);
    double mean = 0;
    int largest = 0;
    difference(source, back, &mean, &largest);
    EXPECT_LT(mean, c.meanBound) << layoutName(c.layout) << " at quality " << c.quality;
    EXPECT_LT(largest, c.largestBound) << layoutName(c.layout) << " at quality " << c.quality;
    if (c.layout == Layout::Rgb) meanAt[c.quality] = mean;
  }
  // Shows that the option reaches the encoder: one that ignored it and wrote everything at high
  // quality could still meet the bounds above.
  EXPECT_LT(meanAt[95], meanAt[20]);
}

// The unknown paths have no dot, a dot only in a folder's name, an unsupported extension, or
// nothing after the dot. Their Png is a filler that is never compared.
TEST(OutputFormatTest, ExtensionsAndNamesInAnyCase) {
  struct Case {
    const char* path;
    bool known;
    OutputFormat format;
  } cases[] = {
      {"out.Pam", true, OutputFormat::Pam},   {"OUT.PPM", true, OutputFormat::Ppm},
      {"a/b.TIFF", true, OutputFormat::Tiff}, {"x.JpEg", true, OutputFormat::Jpeg},
      {"x.pgm", true, OutputFormat::Pgm},     {"x.Pnm", true, OutputFormat::Pnm},
      {"png", false, OutputFormat::Png},      {"dir.png/out", false, OutputFormat::Png},
      {"x.gif", false, OutputFormat::Png},    {"x.", false, OutputFormat::Png},
  };
  for (const Case& c : cases) {
    OutputFormat format = OutputFormat::Png;
    EXPECT_EQ(c.known, outputFormatOf(c.path, &format)) << c.path;
    if (c.known) {
      EXPECT_EQ(c.format, format) << c.path;
    }
  }
  OutputFormat named;
  ASSERT_TRUE(outputFormatNamed("PAM", &named));
  EXPECT_EQ(OutputFormat::Pam, named);
  // The whole string has to be a format's name; a path ending in one isn't accepted.
  EXPECT_FALSE(outputFormatNamed("x.pam", &named));
}

// Each refusal is a null writer with a message. The expected texts differ, so a message left in
// error by an earlier refusal can't satisfy a later check.
TEST(ImageWriterTest, RefusesWhatItCannotWrite) {
  std::string folder = testFolder();
  std::string error;
  ImageInfo cmyk = imageInfo(4, 4, Layout::Cmyk);
  ImageInfo rgb = imageInfo(4, 4, Layout::Rgb);
  ImageInfo empty = imageInfo(0, 4, Layout::Rgb);
  EXPECT_EQ(nullptr, openImageWriter(folder + "/x.ppm", OutputFormat::Ppm, cmyk, WriteOptions(), &error));
  EXPECT_NE(std::string::npos, error.find("cannot hold cmyk")) << error;
  EXPECT_EQ(nullptr, openImageWriter(folder + "/x.ppm", OutputFormat::Ppm, empty, WriteOptions(), &error));
  EXPECT_NE(std::string::npos, error.find("no rows")) << error;
  // The folder "none" doesn't exist, so this one fails at creating the file, with an image that is
  // otherwise acceptable.
  EXPECT_EQ(nullptr, openImageWriter(folder + "/none/x.ppm", OutputFormat::Ppm, rgb, WriteOptions(), &error));
  EXPECT_NE(std::string::npos, error.find("cannot create")) << error;
  if (outputFormatAvailable(OutputFormat::Tiff)) {
    EXPECT_EQ(nullptr, openImageWriter("-", OutputFormat::Tiff, rgb, WriteOptions(), &error));
    EXPECT_NE(std::string::npos, error.find("standard output")) << error;
  }
  // Holds for all the refusals together: none may leave even an empty file.
  EXPECT_TRUE(folderEntries(folder).empty());
}

// Rows handed on in blocks, as the import's writer thread hands them, make the
// same file as rows one by one: blocks of a few rows go through the file's
// buffer, and blocks of more than half a MiB past it, between rows that don't.
TEST(ImageWriterTest, RowsInBlocksMakeTheFileThatRowsOneByOneMake) {
  for (OutputFormat format : {OutputFormat::Ppm, OutputFormat::Pam, OutputFormat::Png}) {
    if (!outputFormatAvailable(format)) continue;
    Raster source = sampleRaster(1000, 500, Layout::Rgb);
    ImageInfo info = imageInfo(source.width, source.height, source.layout, source.resolution);
    std::string byRows = testFolder() + "/rows", byBlocks = testFolder() + "/blocks";
    std::string error;
    ASSERT_TRUE(writeRows(byRows, format, source, WriteOptions(), &error)) << error;
    std::unique_ptr<ImageWriter> writer = openImageWriter(byBlocks, format, info, WriteOptions(), &error);
    ASSERT_TRUE(writer) << error;
    // A row is 3000 bytes, so 250 rows (750000 bytes) and 245 rows (735000) both exceed half a
    // MiB, 524288, while the blocks of 1 and 3 rows stay far below it.
    const int32_t blocks[] = {1, 3, 250, 1, 245};  // 750 KB, then the rest
    int32_t y = 0;
    for (int32_t rows : blocks) {
      ASSERT_TRUE(writer->writeRows(source.row(y), rows, source.rowBytes(), &error)) << error;
      y += rows;
    }
    // Guards the table above: the blocks have to add up to the image's 500 rows for the two files
    // to be comparable.
    ASSERT_EQ(source.height, y);
    ASSERT_TRUE(writer->finish(&error)) << error;
    EXPECT_TRUE(fileBytes(byRows) == fileBytes(byBlocks)) << outputFormatName(format);
  }
}

#if !defined(_WIN32)
// A full disk is a failure of the write that meets it, named for what it is,
// also of a block of rows written past the file's buffer.
TEST(ImageWriterTest, FullDiskIsAnErrorOfABlockOfRows) {
  // On Linux /dev/full opens normally and fails each write for lack of space. The block is 1000 *
  // 3 * 500 = 1500000 bytes, and the error has to come from writeRows itself, not from a later
  // finish.
  Raster source = sampleRaster(1000, 500, Layout::Rgb);
  ImageInfo info = imageInfo(source.width, source.height, source.layout, source.resolution);
  std::string error;
  std::unique_ptr<ImageWriter> writer = openImageWriter("/dev/full", OutputFormat::Ppm, info, WriteOptions(), &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_FALSE(writer->writeRows(source.row(0), source.height, source.rowBytes(), &error));
  EXPECT_NE(std::string::npos, error.find("No space left on device")) << error;
}

// A full disk is a failure of the write that meets it, named for what it is.
TEST(ImageWriterTest, FullDiskIsAnErrorOfEveryFormat) {
  for (OutputFormat format : {OutputFormat::Ppm, OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Tiff}) {
    Raster source = sampleRaster(512, 64, Layout::Rgb);
    std::string error;
    // Any step may report the failure here: these images are 512 * 3 * 64 = 98304 bytes before
    // compression, so a writer that buffers may meet the full disk only in finish.
    EXPECT_FALSE(writeRows("/dev/full", format, source, WriteOptions(), &error)) << outputFormatName(format);
    EXPECT_NE(std::string::npos, error.find("No space left on device")) << outputFormatName(format) << ": " << error;
  }
}

// Uncompressed files take their blocks before they are written, but never
// more than they end up holding: PPM, TIFF in strips, and a tiled pyramid,
// whose pages each take theirs.
TEST(ImageWriterTest, FilesTakeNoBlocksBeyondWhatTheyHold) {
  Raster source = sampleRaster(1000, 700, Layout::Rgb);
  ImageInfo info = imageInfo(source.width, source.height, source.layout, source.resolution);
  // The pyramid's second page, half the first in each direction.
  ImageInfo half = imageInfo(500, 350, source.layout, source.resolution);
  struct Case {
    const char* name;
    OutputFormat format;
    int32_t tile;
  };
  for (const Case& c : {Case{"x.ppm", OutputFormat::Ppm, 0}, Case{"strips.tif", OutputFormat::Tiff, 0},
                        Case{"pyramid.tif", OutputFormat::Tiff, 256}}) {
    if (!outputFormatAvailable(c.format)) continue;
    std::string path = testFolder() + "/" + c.name, error;
    WriteOptions options;
    options.tiffTile = c.tile;
    // Follows from the tile size, so only the tiled case gets a second page.
    options.pyramid = c.tile > 0;
    std::unique_ptr<ImageWriter> writer = openImageWriter(path, c.format, info, options, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->writeRows(source.row(0), source.height, source.rowBytes(), &error)) << error;
    if (options.pyramid) {
      ASSERT_TRUE(writer->startPage(half, &error)) << error;
      // The left 500 pixels of the source's first 350 rows stand in for a scaled image, since only
      // the space taken is checked, not the picture.
      for (int32_t y = 0; y < half.height; ++y) ASSERT_TRUE(writer->writeRow(source.row(y), &error)) << error;
    }
    ASSERT_TRUE(writer->finish(&error)) << error;
    // Asked for only after finish, when the file has its final size.
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // st_blocks counts units of 512 bytes, whatever the file system's block size. The file's size
    // is rounded up to whole blocks of 4096: 5000 bytes may take (5000 + 4095) / 4096 * 4096 =
    // 8192, which is 16 units.
    EXPECT_LE(int64_t(status.st_blocks) * 512, (int64_t(status.st_size) + 4095) / 4096 * 4096) << c.name;
  }
}
#endif

}  // namespace
