// qdxload and qdxsave inside vips, which loads the module as it loads any:
// from the module folder of a vips home that links the built module.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <lcms2.h>

#include "import/qdx_fixture.h"
#include "qdx/header.h"
#include "tool/odd_files.h"
#include "tool/formats/image_reader.h"
#include "tool/tool_runner.h"

namespace {

class VipsHome : public testing::Environment {
 public:
  void SetUp() override {
    setenv("VIPSHOME", QDX_VIPS_HOME, 1);
    ASSERT_EQ(VIPS_INIT("vips_tests"), 0) << vips_error_buffer();
    // Every open reads its file again: the byte counts below depend on it.
    vips_cache_set_max(0);
  }
};

testing::Environment* const kHome = testing::AddGlobalTestEnvironment(new VipsHome);

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// What `qdx import` writes for a level as a PAM, read back whole.
std::vector<uint8_t> importedPixels(const std::string& qdx, int level, const char* as, const std::string& folder) {
  std::string out = folder + "/level" + std::to_string(level) + "-" + as + ".pam";
  std::string arguments = "import " + qdx + " " + out + " --level " + std::to_string(level) + " --as " + as;
  ToolRun run = runTool(arguments + " --quiet");
  if (run.status != 0) {
    ADD_FAILURE() << "qdx " << arguments << " failed: " << run.err;
    return {};
  }
  std::string error;
  std::unique_ptr<ImageReader> reader = openImageReader(out, ReadOptions(), &error);
  if (!reader) {
    ADD_FAILURE() << error;
    return {};
  }
  const ImageInfo& info = reader->info();
  size_t rowBytes = size_t(info.width) * layoutBytes(info.layout);
  std::vector<uint8_t> pixels(rowBytes * info.height);
  for (int32_t y = 0; y < info.height; ++y) {
    if (!reader->readRow(pixels.data() + rowBytes * y, &error)) ADD_FAILURE() << error;
  }
  return pixels;
}

std::vector<uint8_t> pixelsOf(VipsImage* image) {
  size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  if (!memory) {
    ADD_FAILURE() << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  std::vector<uint8_t> pixels(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
  g_free(memory);
  return pixels;
}

Image openLevel(const std::string& path, int level) {
  return Image(vips_image_new_from_file(path.c_str(), "level", level, nullptr));
}

// Samples with structure at every level, and padding that differs from them.
uint8_t sampleAt(int32_t level, int32_t x, int32_t y, int32_t channel) {
  return static_cast<uint8_t>(x * (3 + channel) + y * (5 - channel) + level * 37 + channel * 61);
}

// Raw and run-length records side by side.
fixture::Form alternating(int32_t, int32_t column, int32_t row, int32_t channel) {
  return (column + row + channel) % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
}

fixture::Recipe recipeOf(int32_t width, int32_t height, int32_t colorMode, int32_t channels) {
  return {.width = width, .height = height, .colorMode = colorMode, .channelCount = channels, .sample = sampleAt,
          .form = alternating};
}

std::string writeFixture(const fixture::Recipe& recipe, const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name + ".qdx";
  writeBytes(path, fixture::build(recipe));
  return path;
}

struct LayoutCase {
  const char* name;
  int32_t colorMode;
  int32_t channels;
  const char* as;  // qdx import's layout for the colour channels
  int bands;
  VipsInterpretation interpretation;
};

const LayoutCase kLayouts[] = {
    {"rgb", 0, 3, "rgb", 3, VIPS_INTERPRETATION_sRGB},
    {"rgba", 0, 4, "rgba", 4, VIPS_INTERPRETATION_sRGB},
    {"grey", 2, 1, "grey", 1, VIPS_INTERPRETATION_B_W},
    {"grey_alpha", 2, 2, "grey-alpha", 2, VIPS_INTERPRETATION_B_W},
    {"cmyk", 1, 4, "cmyk", 4, VIPS_INTERPRETATION_CMYK},
    // qdx import has no CMYK with alpha: its CMYK is compared, the alpha with the samples.
    {"cmyk_alpha", 1, 5, "cmyk", 5, VIPS_INTERPRETATION_CMYK},
};

class LevelTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LevelTest, EveryLevelEqualsQdxImport) {
  const LayoutCase& c = GetParam();
  std::string dir = testFolder();
  fixture::Recipe recipe = recipeOf(261, 389, c.colorMode, c.channels);
  std::string path = writeFixture(recipe, dir, c.name);
  for (int level = 0; level < 7; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    fixture::Level size = fixture::levelOf(recipe, level);
    Image image = openLevel(path, level);
    if (size.width == 0 || size.height == 0) {  // 261 x 389 has 4 x 6 at level 6, 2 x 3 at 7
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image) << vips_error_buffer();
    EXPECT_EQ(image->Xsize, size.width);
    EXPECT_EQ(image->Ysize, size.height);
    EXPECT_EQ(image->Bands, c.bands);
    EXPECT_EQ(image->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(image->Type, c.interpretation);
    std::vector<uint8_t> got = pixelsOf(image.get());
    std::vector<uint8_t> imported = importedPixels(path, level, c.as, dir);
    if (c.bands == 5) {
      std::vector<uint8_t> colours, alpha;
      for (size_t i = 0; i < got.size(); ++i) (i % 5 < 4 ? colours : alpha).push_back(got[i]);
      EXPECT_EQ(colours, imported);
      for (int32_t i = 0; i < int32_t(alpha.size()); ++i) {
        ASSERT_EQ(alpha[i], sampleAt(level, i % size.width, i / size.width, 4)) << "pixel " << i;
      }
    } else {
      EXPECT_EQ(got, imported);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LevelTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(QdxLoad, LevelSixOfASmallImageHoldsNoPixels) {
  std::string path = writeFixture(recipeOf(40, 300, 0, 3), testFolder(), "narrow");
  EXPECT_FALSE(openLevel(path, 6));  // 0 x 4
  EXPECT_NE(std::string(vips_error_buffer()).find("holds none"), std::string::npos) << vips_error_buffer();
  vips_error_clear();
  EXPECT_TRUE(openLevel(path, 5));  // 1 x 9
}

TEST(QdxLoad, RegionInTheMiddleEqualsTheSameCrop) {
  std::string dir = testFolder();
  fixture::Recipe recipe = recipeOf(700, 517, 0, 4);
  std::string path = writeFixture(recipe, dir, "rgba");
  std::vector<uint8_t> whole = importedPixels(path, 0, "rgba", dir);
  // Across tile edges on both axes, starting and ending inside tiles.
  const VipsRect crop = {150, 90, 333, 211};
  Image image = openLevel(path, 0);
  ASSERT_TRUE(image);
  VipsImage* part = nullptr;
  ASSERT_EQ(vips_crop(image.get(), &part, crop.left, crop.top, crop.width, crop.height, nullptr), 0);
  Image cropped(part);
  std::vector<uint8_t> expected;
  for (int y = crop.top; y < crop.top + crop.height; ++y) {
    auto row = whole.begin() + (size_t(y) * recipe.width + crop.left) * 4;
    expected.insert(expected.end(), row, row + size_t(crop.width) * 4);
  }
  EXPECT_EQ(pixelsOf(cropped.get()), expected);
}

TEST(QdxLoad, MetadataGivesResolutionInterpretationAndLevels) {
  std::string dir = testFolder();
  fixture::Recipe inch = recipeOf(300, 200, 0, 3);
  inch.resolution = 300999;  // thousandths: whole pixels per inch are taken, as the plug-in does
  fixture::Recipe centimetre = recipeOf(300, 3, 1, 4);
  centimetre.resolutionUnit = 1;
  centimetre.resolution = 40000;  // 40 per cm: 40 * 254 / 100 = 101 per inch
  Image a = openLevel(writeFixture(inch, dir, "inch"), 0);
  Image b = openLevel(writeFixture(centimetre, dir, "centimetre"), 0);
  ASSERT_TRUE(a && b);
  EXPECT_DOUBLE_EQ(a->Xres, 300 / 25.4);
  EXPECT_DOUBLE_EQ(a->Yres, 300 / 25.4);
  EXPECT_DOUBLE_EQ(b->Xres, 101 / 25.4);
  const char* unit = nullptr;
  ASSERT_EQ(vips_image_get_string(b.get(), "resolution-unit", &unit), 0);
  EXPECT_STREQ(unit, "cm");
  // The levels of at least 2 x 2 pixels, which vips' thumbnailer takes as pages of a pyramid.
  int pages = 0;
  ASSERT_EQ(vips_image_get_int(a.get(), "n-pages", &pages), 0);
  EXPECT_EQ(pages, 7);  // level 6 is 4 x 3
  ASSERT_EQ(vips_image_get_int(b.get(), "n-pages", &pages), 0);
  EXPECT_EQ(pages, 1);  // level 1 is 150 x 1
}

// Bytes this process has read through read() and pread() so far.
int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(QdxLoad, ThumbnailReadsOnlyASmallLevel) {
  std::string dir = testFolder();
  fixture::Recipe recipe = recipeOf(2048, 1536, 0, 3);
  recipe.form = nullptr;  // raw records: level 0 alone is 192 tiles of 49155 bytes
  std::string path = writeFixture(recipe, dir, "large");
  const int64_t levelZeroBytes = int64_t(16 * 12) * 3 * 16385;

  int64_t before = bytesRead();
  VipsImage* small = nullptr;
  ASSERT_EQ(vips_thumbnail(path.c_str(), &small, 100, nullptr), 0) << vips_error_buffer();
  Image thumbnail(small);
  EXPECT_EQ(pixelsOf(thumbnail.get()).size(), size_t(100 * 75 * 3));
  int64_t thumbnailBytes = bytesRead() - before;
  // Level 4, 128 x 96, is one tile; the header and the directory are read besides.
  EXPECT_LT(thumbnailBytes, levelZeroBytes / 20);

  // The measure sees a read of level 0 whole.
  before = bytesRead();
  Image whole = openLevel(path, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(pixelsOf(whole.get()).size(), size_t(2048 * 1536 * 3));
  EXPECT_GE(bytesRead() - before, levelZeroBytes);
}

// A kilobyte field of /proc/self/status, -1 when missing.
int64_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return -1;
}

// A 32768 x 32768 RGB file of 350 KB: every directory entry names one group
// of three solid records, so its level 0 decodes to 3 GiB.
std::vector<uint8_t> sharedGroupFile() {
  fixture::Recipe recipe = recipeOf(32768, 32768, 0, 3);
  std::vector<uint8_t> file = fixture::header(recipe);
  int32_t tiles = fixture::totalTiles(recipe);
  int32_t group = 512 + 4 * tiles;
  for (int32_t i = 0; i < tiles; ++i) {
    file.resize(file.size() + 4);
    fixture::put32(file, file.size() - 4, group);
  }
  file.insert(file.end(), {2, 10, 2, 120, 2, 230});  // solid 10, 120 and 230
  return file;
}

// Reading every tile of a level holds a few tiles per thread, whatever the
// level's size.
TEST(QdxLoad, MemoryStaysBoundedOverAHugeLevel) {
  std::string path = testFolder() + "/huge.qdx";
  writeBytes(path, sharedGroupFile());
  Image image = openLevel(path, 0);
  ASSERT_TRUE(image) << vips_error_buffer();
  // Writing 5 resets the high-water mark to the present size.
  std::ofstream("/proc/self/clear_refs") << "5";
  int64_t before = statusKilobytes("VmRSS:");
  double mean = 0;
  ASSERT_EQ(vips_avg(image.get(), &mean, nullptr), 0) << vips_error_buffer();
  int64_t added = statusKilobytes("VmHWM:") - before;
  EXPECT_DOUBLE_EQ(mean, 120.0);
  // A sixth of the level: the sanitizer's quarantine of freed blocks, up to
  // 256 MiB, is counted too.
  EXPECT_LT(added, 512 * 1024) << added << " KiB more at the peak";
}

// vips 8.14.1's thread pool takes its error flag before it waits for its
// workers: when a tile fails while the last of the work is still running and
// another worker has found none left, the sink returns success with that
// region unwritten (`vips copy` of a file with its last tile damaged does so
// in two runs of three at 15 threads). One worker does its work and then asks
// for more, so there every error comes through: the tests of damage run so.
class OneThread {
 public:
  OneThread() : before_(vips_concurrency_get()) { vips_concurrency_set(1); }
  ~OneThread() { vips_concurrency_set(before_); }

 private:
  int before_;
};

// A damaged file gives vips' error from qdxload, at open or when pixels are asked for.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
};

const Damage kDamages[] = {
    {"cut_inside_header", [](std::vector<uint8_t>& f) { f.resize(300); }},
    {"version_101", [](std::vector<uint8_t>& f) { fixture::put32(f, 18, 101); }},
    {"colour_mode_3", [](std::vector<uint8_t>& f) { fixture::put32(f, 42, 3); }},
    {"rgb_with_two_channels", [](std::vector<uint8_t>& f) { fixture::put32(f, 38, 2); }},
    {"width_0", [](std::vector<uint8_t>& f) { fixture::put32(f, 22, 0); }},
    {"directory_beyond_the_file", [](std::vector<uint8_t>& f) { fixture::put32(f, 26, 1 << 30); }},
    {"entry_beyond_the_file", [](std::vector<uint8_t>& f) { fixture::put32(f, 512, 1 << 30); }},
    {"entry_negative", [](std::vector<uint8_t>& f) { fixture::put32(f, 512, -5); }},
    {"record_kind_7", [](std::vector<uint8_t>& f) { f[fixture::get32(f, 512)] = 7; }},
    {"run_count_beyond_the_file", [](std::vector<uint8_t>& f) {
       size_t at = fixture::get32(f, 512);
       f[at] = 1;
       fixture::put32(f, at + 1, 0x7FFFFFF0);
     }},
    {"cut_inside_a_tile", [](std::vector<uint8_t>& f) { f.resize(fixture::get32(f, 512) + 9000); }},
};

class DamageTest : public testing::TestWithParam<Damage> {};

TEST_P(DamageTest, GivesAnErrorNotACrash) {
  OneThread oneThread;
  std::string dir = testFolder();
  fixture::Recipe recipe = recipeOf(200, 150, 0, 3);
  recipe.form = nullptr;
  std::vector<uint8_t> bytes = fixture::build(recipe);
  GetParam().apply(bytes);
  std::string path = dir + "/damaged.qdx";
  writeBytes(path, bytes);
  vips_error_clear();
  Image image(vips_image_new_from_file(path.c_str(), nullptr));
  if (image) {
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    g_free(memory);
    EXPECT_EQ(memory, nullptr) << "the damage went unseen";
  }
  EXPECT_NE(std::string(vips_error_buffer()).find("qdxload"), std::string::npos) << vips_error_buffer();
  vips_error_clear();
}

INSTANTIATE_TEST_SUITE_P(Files, DamageTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The table of odd and hostile files every reader is held to: what the tool's
// readers read, qdxload reads as `qdx import` does; what they refuse, it
// refuses with their reason, at open or when the pixels are asked for.
TEST(QdxLoad, OddFilesAreJudgedAsByEveryReader) {
  OneThread oneThread;
  std::string dir = testFolder();
  for (const OddFile& file : oddFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = dir + "/" + file.name + ".qdx";
    writeBytes(path, file.bytes);
    bool signed_ = std::memcmp(file.bytes.data(), kQdxMagic, kMagicBytes) == 0;
    if (!signed_) {
      // vips finds loaders by signature; asked for by name, qdxload reads the file all the same.
      Image found(vips_image_new_from_file(path.c_str(), nullptr));
      EXPECT_FALSE(found);
      EXPECT_NE(std::string(vips_error_buffer()).find("is not a known file format"), std::string::npos)
          << vips_error_buffer();
      vips_error_clear();
    }
    VipsImage* loaded = nullptr;
    std::vector<uint8_t> pixels;
    if (vips_call("qdxload", path.c_str(), &loaded, nullptr) == 0) {
      Image image(loaded);
      size_t size = 0;
      void* memory = vips_image_write_to_memory(image.get(), &size);
      if (memory) pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
      g_free(memory);
    }
    std::string error = vips_error_buffer();
    vips_error_clear();
    EXPECT_EQ(!pixels.empty(), readByAll(file.verdict)) << error;
    if (pixels.empty()) {
      EXPECT_NE(error.find("qdxload"), std::string::npos) << error;
      EXPECT_NE(error.find(file.reason), std::string::npos) << error;
    } else {
      EXPECT_EQ(pixels, importedPixels(path, 0, pixels.size() == 4 ? "rgba" : "rgb", dir));
    }
  }
}

// An image saved by vips, with the options qdxsave passes on, and exported by qdx.
struct SaveCase {
  const char* name;
  const char* input;  // vips writes it from its test image, but a JPEG comes from qdx import
  int bands;
  VipsInterpretation interpretation;
  const char* saveOptions;    // as vips takes them after the file name
  const char* exportOptions;  // the same for qdx export
  int orientation = 1;        // EXIF's, in the input
  bool wideProfile = false;   // an ICC profile of wider primaries than sRGB's in the input
};

// vips writes a JPEG's resolution in EXIF alone, which qdx export doesn't
// read: the JPEGs come from qdx's own writer, which puts it in the JFIF header.
const SaveCase kSaves[] = {
    {"jpeg_300_ppi", "photo.jpg", 3, VIPS_INTERPRETATION_sRGB, "", ""},
    {"jpeg_as_32_bits", "photo.jpg", 3, VIPS_INTERPRETATION_sRGB, "[depth=32]", "--depth 32"},
    {"jpeg_with_the_plugin_named", "photo.jpg", 3, VIPS_INTERPRETATION_sRGB, "[plugin=" QDX_PLUGIN_FILE "]", ""},
    {"png_with_alpha", "alpha.png", 4, VIPS_INTERPRETATION_sRGB, "", ""},
    {"png_with_alpha_as_24_bits", "alpha.png", 4, VIPS_INTERPRETATION_sRGB, "[depth=24]", "--depth 24"},
    {"grey_png", "grey.png", 1, VIPS_INTERPRETATION_B_W, "", ""},
    {"cmyk_tiff", "ink.tif", 4, VIPS_INTERPRETATION_CMYK, "", ""},
    {"ppm_without_resolution", "plain.ppm", 3, VIPS_INTERPRETATION_sRGB, "", ""},
    {"tiff_turned", "turned.tif", 3, VIPS_INTERPRETATION_sRGB, "", "", 6},
    {"tiff_turned_kept_in_stored_order", "turned.tif", 3, VIPS_INTERPRETATION_sRGB, "[no_rotate=true]", "--no-rotate", 6},
    {"tiff_mirrored", "mirrored.tif", 4, VIPS_INTERPRETATION_sRGB, "", "", 2},
    {"png_with_a_wide_profile", "wide.png", 3, VIPS_INTERPRETATION_sRGB, "", "", 1, true},
    {"png_with_a_wide_profile_kept", "wide.png", 3, VIPS_INTERPRETATION_sRGB, "[keep_values=true]", "--keep-values", 1,
     true},
};

// An RGB profile of wider primaries than sRGB's and a gamma of 2.2, as bytes.
std::vector<uint8_t> wideProfile() {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Band b of pixel (x, y) is ((b + 1) x + (3 - b % 3) y) / 2 + 40 b, modulo 256.
Image gradient(VipsImage* coordinates, int b) {
  double scale[] = {double(b + 1), double(3 - b % 3)};
  double offset[] = {double(b * 40), double(b * 40)};
  VipsImage* steps[4] = {};
  Image band;
  if (!vips_linear(coordinates, &steps[0], scale, offset, 2, nullptr) && !vips_bandmean(steps[0], &steps[1], nullptr) &&
      !vips_andimage_const1(steps[1], &steps[2], 255, nullptr) && !vips_cast_uchar(steps[2], &steps[3], nullptr)) {
    band.reset(steps[3]);
    steps[3] = nullptr;
  }
  for (VipsImage* step : steps) {
    if (step) g_object_unref(step);
  }
  return band;
}

// 333 x 211 of gradients in each band, at 300 pixels per inch.
Image testImage(int bands, VipsInterpretation interpretation) {
  VipsImage* xy = nullptr;
  if (vips_xyz(&xy, 333, 211, nullptr)) return nullptr;
  Image coordinates(xy);
  std::vector<VipsImage*> channels;
  for (int b = 0; b < bands; ++b) {
    Image band = gradient(coordinates.get(), b);
    if (!band) break;
    channels.push_back(band.release());
  }
  if (int(channels.size()) != bands) {
    for (VipsImage* band : channels) g_object_unref(band);
    return nullptr;
  }
  VipsImage* joined = nullptr;
  int failed = vips_bandjoin(channels.data(), &joined, bands, nullptr);
  for (VipsImage* band : channels) g_object_unref(band);
  if (failed) return nullptr;
  VipsImage* out = nullptr;
  failed = vips_copy(joined, &out, "interpretation", interpretation, "xres", 300 / 25.4, "yres", 300 / 25.4, nullptr);
  g_object_unref(joined);
  return failed ? nullptr : Image(out);
}

class SaveTest : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, WritesWhatQdxExportWrites) {
  const SaveCase& c = GetParam();
  std::string dir = testFolder();
  std::string input = dir + "/" + c.input;
  if (std::string(c.input).ends_with(".jpg")) {
    fixture::Recipe recipe = recipeOf(333, 211, 0, 3);
    recipe.resolution = 300000;
    ASSERT_EQ(runTool("import " + writeFixture(recipe, dir, "made") + " " + input + " --quiet").status, 0);
  } else {
    Image made = testImage(c.bands, c.interpretation);
    ASSERT_TRUE(made) << vips_error_buffer();
    if (c.orientation != 1) vips_image_set_int(made.get(), VIPS_META_ORIENTATION, c.orientation);
    if (c.wideProfile) {
      std::vector<uint8_t> profile = wideProfile();
      void* copy = g_memdup2(profile.data(), profile.size());
      auto release = [](void* data, void*) -> int {
        g_free(data);
        return 0;
      };
      vips_image_set_blob(made.get(), VIPS_META_ICC_NAME, release, copy, profile.size());
    }
    ASSERT_EQ(vips_image_write_to_file(made.get(), input.c_str(), nullptr), 0) << vips_error_buffer();
  }

  Image loaded(vips_image_new_from_file(input.c_str(), nullptr));
  ASSERT_TRUE(loaded) << vips_error_buffer();
  std::string saved = dir + "/vips.qdx";
  ASSERT_EQ(vips_image_write_to_file(loaded.get(), (saved + c.saveOptions).c_str(), nullptr), 0)
      << vips_error_buffer();
  std::string exported = dir + "/qdx.qdx";
  ASSERT_EQ(runTool("export " + input + " " + exported + " " + c.exportOptions + " --quiet").status, 0);
  std::vector<uint8_t> ours = fileBytes(saved);
  ASSERT_GT(ours.size(), 512u);
  bool turned = c.orientation >= 5 && std::string(c.saveOptions).find("no_rotate") == std::string::npos;
  EXPECT_EQ(fixture::get32(ours, 22), turned ? 211 : 333) << "the width in the header";
  EXPECT_TRUE(ours == fileBytes(exported)) << "qdxsave and qdx export wrote different files";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SaveTest, testing::ValuesIn(kSaves),
                         [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

// Saves `image` as `target`, which must fail: vips' message.
std::string failedSave(VipsImage* image, const std::string& target) {
  EXPECT_NE(vips_image_write_to_file(image, target.c_str(), nullptr), 0) << target << " was written";
  std::string error = vips_error_buffer();
  vips_error_clear();
  return error;
}

TEST(QdxSave, RefusesADepthExportDoesNotTake) {
  Image made = testImage(3, VIPS_INTERPRETATION_sRGB);
  ASSERT_TRUE(made);
  std::string error = failedSave(made.get(), testFolder() + "/out.qdx[depth=16]");
  EXPECT_NE(error.find("depth takes 24 or 32"), std::string::npos) << error;
}

// vips computes the rows on threads of its own while the plug-in writes: a
// failure on either side ends both, with the failure's message.
TEST(QdxSave, PassesOnAnImageThatCannotBeComputed) {
  OneThread oneThread;
  std::string dir = testFolder();
  fixture::Recipe recipe = recipeOf(300, 700, 0, 3);
  recipe.form = nullptr;
  std::vector<uint8_t> bytes = fixture::build(recipe);
  bytes[fixture::groupOffset(recipe, bytes, 0, 2, 4)] = 9;  // a tile in the fifth band of rows
  writeBytes(dir + "/damaged.qdx", bytes);
  Image damaged = openLevel(dir + "/damaged.qdx", 0);
  ASSERT_TRUE(damaged);
  std::string error = failedSave(damaged.get(), dir + "/out.qdx");
  EXPECT_NE(error.find("qdxsave"), std::string::npos) << error;
  EXPECT_NE(error.find("kind 9"), std::string::npos) << error;
}

TEST(QdxSave, StopsVipsWhenThePlugInCannotWrite) {
  Image made = testImage(3, VIPS_INTERPRETATION_sRGB);
  ASSERT_TRUE(made);
  std::string error = failedSave(made.get(), testFolder() + "/no-such-folder/out.qdx");
  EXPECT_NE(error.find("cannot export to"), std::string::npos) << error;
}

// The plug-in named by $QDX_PLUGIN, or by the option, which comes first.
TEST(QdxSave, NamesAPlugInThatWillNotLoad) {
  std::string dir = testFolder();
  Image made = testImage(3, VIPS_INTERPRETATION_sRGB);
  ASSERT_TRUE(made);
  setenv("QDX_PLUGIN", (dir + "/missing.so").c_str(), 1);
  std::string error = failedSave(made.get(), dir + "/out.qdx");
  EXPECT_NE(error.find("cannot load the plug-in"), std::string::npos) << error;
  EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
  error = failedSave(made.get(), dir + "/out.qdx[plugin=" + dir + "/absent.so]");
  unsetenv("QDX_PLUGIN");
  EXPECT_NE(error.find("absent.so"), std::string::npos) << error;
}

}  // namespace
