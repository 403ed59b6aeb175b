// The driver through GDAL's C API, loaded from GDAL_DRIVER_PATH as GDAL's own
// programs load it: bands and their colours, resolution, refusals, damaged
// files, and reading from many threads at once.
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "import/qdx_fixture.h"
#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/odd_files.h"
#include "tool/qdxfile/tile_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds QDX files with the fixture writer, opens them through GDAL and compares bands, metadata
// and pixels with the recipe or with the tool's own tile reader. The environment registers GDAL's
// drivers before the first test and tears GDAL down after the last. Files live in MemoryFile or
// DiskFile objects, which remove them on destruction, so a dataset is closed before its file
// object leaves scope. readLevel fetches whole levels for the pixel comparisons.
class GdalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { GDALAllRegister(); }
  void TearDown() override { GDALDestroy(); }
};
// The variable exists so that its initializer runs before main starts the tests. GoogleTest takes
// ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

// A file in GDAL's memory file system, removed with the object.
class MemoryFile {
 public:
  MemoryFile(const std::string& name, const Bytes& bytes) : path_("/vsimem/" + name), bytes_(bytes) {
    // FALSE leaves the buffer in our ownership: GDAL reads straight from bytes_, which must stay
    // alive and unresized until the unlink. Closing the handle does not remove the file.
    VSIFCloseL(VSIFileFromMemBuffer(path_.c_str(), bytes_.data(), bytes_.size(), FALSE));
  }
  ~MemoryFile() { VSIUnlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
  Bytes bytes_;
};

class DiskFile {
 public:
  DiskFile(const std::string& name, const Bytes& bytes) : path_(::testing::TempDir() + "gdal-" + name) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anyone opens it.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~DiskFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

fixture::Recipe recipeOf(int32_t colorMode, int32_t channels, int32_t width, int32_t height) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorMode = colorMode;
  recipe.channelCount = channels;
  // The sum wraps to a byte: level 1, x 10, y 20, channel 2 gives 50 + 220 + 106 + 29 + 0 = 405,
  // stored as 149. Each argument has its own factor, so swapped axes, channels or levels show up
  // as wrong pixels.
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) -> uint8_t {
    return static_cast<uint8_t>(x * 5 + y * 11 + channel * 53 + level * 29 + (x * y) / 256);
  };
  // Neighbouring tiles and channels alternate: in tile 0,0 channel 0 is raw and channel 1
  // run-length, so one file exercises both decoders.
  recipe.form = [](int32_t, int32_t column, int32_t row, int32_t channel) {
    return (column + row + channel) % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
  };
  return recipe;
}

// Every pixel of one level of the dataset, band after band; empty on failure.
Bytes readLevel(GDALDatasetH dataset, int overview) {
  // GDAL counts bands from 1 but overviews from 0. A negative overview stands for full resolution,
  // and overview 0 is level 1 of the file.
  int bands = GDALGetRasterCount(dataset);
  GDALRasterBandH first = GDALGetRasterBand(dataset, 1);
  if (overview >= 0) first = GDALGetOverview(first, overview);
  int width = GDALGetRasterBandXSize(first), height = GDALGetRasterBandYSize(first);
  Bytes pixels(size_t(bands) * width * height);
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    if (overview >= 0) band = GDALGetOverview(band, overview);
    // Buffer and window have the same size, so GDAL resamples nothing, and the two zeros ask for
    // tightly packed pixels. Band b starts at (b - 1) * width * height.
    if (GDALRasterIO(band, GF_Read, 0, 0, width, height, pixels.data() + size_t(b - 1) * width * height, width,
                     height, GDT_Byte, 0, 0) != CE_None) {
      return {};
    }
  }
  return pixels;
}

// The length of colours is the expected band count, which can be lower than channels: the
// six-channel case expects four bands.
struct Layout {
  int32_t colorMode;
  int32_t channels;
  std::vector<GDALColorInterp> colours;
};

TEST(GdalDriver, EveryLayoutGivesItsBandsWithTheirColours) {
  const Layout layouts[] = {
      {0, 3, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand}},
      {0, 4, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand}},
      {1, 4, {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand, GCI_BlackBand}},
      {1, 5, {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand, GCI_BlackBand, GCI_AlphaBand}},
      {2, 1, {GCI_GrayIndex}},
      {2, 2, {GCI_GrayIndex, GCI_AlphaBand}},
      {0, 6, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand}},  // channels past alpha are never read
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.colorMode) + "/" + std::to_string(layout.channels));
    MemoryFile file("layout.qdx", fixture::build(recipeOf(layout.colorMode, layout.channels, 130, 129)));
    GDALDatasetH dataset = GDALOpen(file.path(), GA_ReadOnly);
    ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
    // This must stop the test on a mismatch, because the loop below indexes colours by band
    // number.
    ASSERT_EQ(GDALGetRasterCount(dataset), int(layout.colours.size()));
    for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
      GDALRasterBandH band = GDALGetRasterBand(dataset, b);
      EXPECT_EQ(GDALGetRasterColorInterpretation(band), layout.colours[b - 1]) << "band " << b;
      EXPECT_EQ(GDALGetRasterDataType(band), GDT_Byte);
      // 130 x 129: levels 1 to 6 hold pixels, down to 2 x 2.
      EXPECT_EQ(GDALGetOverviewCount(band), 6);
    }
    GDALClose(dataset);
  }
}

TEST(GdalDriver, OverviewsStopAtTheFirstEmptyLevelAndHoldTheFileLevels) {
  fixture::Recipe recipe = recipeOf(2, 1, 200, 20);  // level 5 is 6 x 0
  MemoryFile file("small.qdx", fixture::build(recipe));
  GDALDatasetH dataset = GDALOpen(file.path(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  // The four overviews are 100 x 10, 50 x 5, 25 x 2 and 12 x 1.
  ASSERT_EQ(GDALGetOverviewCount(band), 4);
  for (int overview = 0; overview < 4; ++overview) {
    int32_t level = overview + 1;
    GDALRasterBandH reduced = GDALGetOverview(band, overview);
    ASSERT_EQ(GDALGetRasterBandXSize(reduced), 200 >> level);
    ASSERT_EQ(GDALGetRasterBandYSize(reduced), 20 >> level);
    Bytes pixels = readLevel(dataset, overview);
    ASSERT_FALSE(pixels.empty()) << CPLGetLastErrorMsg();
    size_t at = 0;
    // The shift binds tighter than the comparison, so the bound is 20 >> level: 10 rows at level 1
    // and 1 row at level 4.
    for (int32_t y = 0; y < 20 >> level; ++y) {
      for (int32_t x = 0; x < 200 >> level; ++x) {
        ASSERT_EQ(pixels[at++], recipe.sample(level, x, y, 0)) << x << "," << y;
      }
    }
  }
  GDALClose(dataset);
}

TEST(GdalDriver, ResolutionBecomesMetadataInTheFileUnit) {
  fixture::Recipe recipe = recipeOf(0, 3, 5, 5);
  recipe.resolutionUnit = 1;
  // The file holds thousandths: 118110 becomes 118.11 pixels per centimetre, which is 300 per
  // inch.
  recipe.resolution = 118110;
  MemoryFile file("resolution.qdx", fixture::build(recipe));
  GDALDatasetH dataset = GDALOpen(file.path(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
  EXPECT_STREQ(GDALGetMetadataItem(dataset, "TIFFTAG_XRESOLUTION", nullptr), "118.11");
  EXPECT_STREQ(GDALGetMetadataItem(dataset, "TIFFTAG_YRESOLUTION", nullptr), "118.11");
  EXPECT_STREQ(GDALGetMetadataItem(dataset, "TIFFTAG_RESOLUTIONUNIT", nullptr), "3 (pixels/cm)");
  double transform[6];
  // Resolution must not pass for georeferencing, so the dataset reports that it has no transform.
  EXPECT_EQ(GDALGetGeoTransform(dataset, transform), CE_Failure);
  GDALClose(dataset);
}

TEST(GdalDriver, UpdateIsRefused) {
  MemoryFile file("update.qdx", fixture::build(recipeOf(0, 3, 5, 5)));
  CPLErrorReset();
  // The quiet handler prints nothing but the message is still recorded, so it can be read after
  // the handler is popped. The reset before it makes sure the message comes from this open.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset = GDALOpen(file.path(), GA_Update);
  CPLPopErrorHandler();
  EXPECT_EQ(dataset, nullptr);
  EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("reads only"), std::string::npos) << CPLGetLastErrorMsg();
}

// The table of odd and hostile files that every reader is held to: what the
// tool's readers read, the driver reads, pixel for pixel; what they refuse, it
// refuses with their reason, as a failed open or a failed read.
TEST(GdalDriver, OddFilesAreJudgedAsByEveryReader) {
  for (const OddFile& file : oddFiles()) {
    SCOPED_TRACE(file.name);
    DiskFile disk(std::string(file.name) + ".qdx", file.bytes);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    if (std::memcmp(file.bytes.data(), kQdxMagic, kMagicBytes) != 0) {
      // Among all of GDAL's formats a file is QDX by its signature; the driver named alone judges it below.
      CPLErrorReset();
      GDALDatasetH sniffed = GDALOpen(disk.path(), GA_ReadOnly);
      EXPECT_EQ(sniffed, nullptr);
      EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("not recognized as a supported file format"),
                std::string::npos) << CPLGetLastErrorMsg();
      if (sniffed != nullptr) GDALClose(sniffed);
    }
    CPLErrorReset();
    // The list of allowed drivers ends with a null pointer. With only QDX in it, no other format
    // can claim the file or supply the error.
    const char* const qdxAlone[] = {"QDX", nullptr};
    GDALDatasetH dataset = GDALOpenEx(disk.path(), GDAL_OF_RASTER | GDAL_OF_READONLY, qdxAlone, nullptr, nullptr);
    Bytes pixels;
    if (dataset != nullptr) pixels = readLevel(dataset, -1);
    // Taken after both the open and the read, so it holds the reason whichever of the two failed,
    // and copied before later GDAL calls can replace it.
    std::string error = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    bool read = !pixels.empty();
    EXPECT_EQ(read, readByAll(file.verdict)) << error;
    if (read) {
      QdxTileReader reader;
      std::string tileError;
      ASSERT_TRUE(reader.open(disk.path(), &tileError)) << tileError;
      Bytes planes(size_t(reader.planeCount()) * kPlaneBytes);
      ASSERT_TRUE(reader.readTile(0, 0, 0, planes.data(), &tileError)) << tileError;
      // One byte per plane means that a readable odd file must be a single pixel. Pixel p is then
      // the first byte of plane p, so the third is compared with planes[2 * kPlaneBytes].
      ASSERT_EQ(pixels.size(), size_t(reader.planeCount()));
      for (int p = 0; p < reader.planeCount(); ++p) EXPECT_EQ(pixels[p], planes[size_t(p) * kPlaneBytes]) << p;
    } else {
      EXPECT_NE(error.find(file.reason), std::string::npos) << error;
    }
    if (dataset != nullptr) GDALClose(dataset);
  }
}

TEST(GdalDriver, EightThreadsReadTheSameBytes) {
  // A file on disk, read through a file handle per dataset, as GDAL's programs read.
  DiskFile file("threads.qdx", fixture::build(recipeOf(0, 4, 1100, 900)));
  std::vector<Bytes> expected;
  GDALDatasetH dataset = GDALOpen(file.path(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
  // Overview -1 goes to index 0 and overview 5 to index 6, hence the overview + 1 in the threads.
  for (int overview = -1; overview < 6; ++overview) expected.push_back(readLevel(dataset, overview));
  GDALClose(dataset);
  for (const Bytes& level : expected) ASSERT_FALSE(level.empty());

  // A cache far smaller than the image: blocks are dropped and decoded again
  // while the other threads read.
  GIntBig cache = GDALGetCacheMax64();
  // The limit is 1 MiB, while level 0 alone takes 1100 * 900 * 4 = 3960000 bytes. It applies to
  // the whole process, so the old value is put back after the join.
  GDALSetCacheMax64(1 << 20);
  // A slot stays at -1 if its thread could not open the file, and otherwise counts the levels that
  // differed. Each thread writes only its own slot and the vector keeps its size, so no lock is
  // needed.
  std::vector<int> mismatches(8, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // A GDAL dataset handle must not be used by several threads at once, so each thread opens
      // its own.
      GDALDatasetH own = GDALOpen(file.path(), GA_ReadOnly);
      if (own == nullptr) return;
      mismatches[t] = 0;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 7; ++i) {
          // Thread 0 starts with -1, thread 1 with 0 and thread 6 with 5; thread 7 wraps round to
          // -1 and reads in the same order as thread 0.
          int overview = (i + t) % 7 - 1;  // each thread starts at another level
          if (readLevel(own, overview) != expected[overview + 1]) ++mismatches[t];
        }
      }
      GDALClose(own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  GDALSetCacheMax64(cache);
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
