// `qdx info`: the header, the seven levels, the directory and the record
// kinds of a file, as text and as JSON.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "image_writing.h"
#include "tool/qdxfile/finding_text.h"
#include "tool_runner.h"

namespace {

// Before each test, SetUp writes a PPM through the row writers and has the tool export it to
// in.qdx. A fatal failure in SetUp keeps the test body from running, so the tests can count on the
// file.
class InfoTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = testFolder();
    std::string error;
    // 1000 x 700 RGB: 68 tiles, the directory from 512 to 784.
    ASSERT_TRUE(writeThroughWriter(folder + "/in.ppm", sampleRaster(1000, 700, Layout::Rgb), &error)) << error;
    ASSERT_EQ(0, runTool("export " + folder + "/in.ppm " + folder + "/in.qdx").status);
  }
  std::string folder;
};

// The figures follow from the size: level 0 takes 8 x 6 tiles of 128 pixels and level 1 takes 4 x
// 3, so level 2 starts at entry 48 + 12 = 60. Levels 2 to 6 add 4 + 1 + 1 + 1 + 1, which makes 68
// entries of 4 bytes, 512 to 784. Each tile holds three raw records of 16385 bytes, so the file
// ends at 784 + 68 x 49155 = 3343324.
TEST_F(InfoTest, TextShowsHeaderLevelsDirectoryAndRecords) {
  ToolRun run = runTool("info " + folder + "/in.qdx");
  ASSERT_EQ(0, run.status) << run.err;
  for (const char* line : {"3343324 bytes", "version         100", "size            1000 x 700 pixels",
                           "resolution      72 pixels per inch", "colour mode     0 (RGB)", "channels        3, mask 0x7",
                           "  2      250 x 175       2 x 2      60", "  6      15 x 10         1 x 1      67",
                           "68 entries from offset 512 to 784; tile groups from 784 to 3343324",
                           "raw 204, run-length 0, solid 0", "problems: none"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
  }
}

TEST(DescribeResolution, InPixelsPerInch) {
  struct Case {
    int32_t unit, resolution;
    const char* text;
  };
  // The stored value counts thousandths: 72500 gives 72.5 and 1 gives 0.001. For unit 1, 118.11 x
  // 2.54 is 299.9994 per inch, shown as 300. An unknown unit is named by its number, not taken for
  // inches.
  for (const Case& c : {Case{0, 72000, "72 pixels per inch"}, Case{0, 72500, "72.5 pixels per inch"},
                        Case{0, 1, "0.001 pixels per inch"},
                        Case{1, 118110, "118.11 pixels per centimetre (300 pixels per inch)"},
                        Case{7, 72000, "72 pixels per unit 7, which is not inch or centimetre"}}) {
    QdxHeader h = {};
    h.resolutionUnit = c.unit;
    h.resolution = c.resolution;
    EXPECT_EQ(describeResolution(h), c.text);
  }
}

TEST_F(InfoTest, JsonHoldsTheSameFigures) {
  ToolRun run = runTool("info " + folder + "/in.qdx --json");
  ASSERT_EQ(0, run.status) << run.err;
  nlohmann::json info = nlohmann::json::parse(run.out);
  EXPECT_EQ(3343324, info["bytes"]);
  EXPECT_EQ(1000, info["header"]["width"]);
  EXPECT_EQ(700, info["header"]["height"]);
  EXPECT_EQ(3, info["header"]["channelCount"]);
  EXPECT_EQ(true, info["header"]["signatureValid"]);
  // Level sizes round down: 700 / 8 is 87.5, given as 87. The whole object is compared, so a key
  // added to a level fails here just as a wrong value does.
  EXPECT_EQ((nlohmann::json{{"level", 3}, {"width", 125}, {"height", 87}, {"tilesAcross", 1}, {"tilesDown", 1},
                            {"firstEntry", 64}}),
            info["levels"][3]);
  EXPECT_EQ(68, info["directory"]["entries"]);
  EXPECT_EQ(784, info["directory"]["end"]);
  EXPECT_EQ(3343324, info["directory"]["groupsTo"]);
  EXPECT_EQ(204, info["records"]["raw"]);
  EXPECT_EQ(68, info["soundTiles"]);
  EXPECT_EQ(0, info["problems"]);
}

#if !defined(_WIN32)
// A Linux file name is any bytes; JSON text must stay UTF-8 all the same.
TEST_F(InfoTest, JsonOfAPathThatIsNotUtf8IsStillUtf8) {
  // \xE9 opens a three-byte sequence that the hyphen breaks off, and \xFF is no UTF-8 byte at all.
  // Each comes out as U+FFFD, the bytes EF BF BD.
  std::string path = folder + "/caf\xE9-\xFF.qdx";
  std::filesystem::copy_file(folder + "/in.qdx", path);
  ToolRun run = runTool("info " + path + " --json");
  ASSERT_EQ(0, run.status) << run.err;
  nlohmann::json info = nlohmann::json::parse(run.out);  // throws on invalid UTF-8
  EXPECT_EQ(folder + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD.qdx", info["file"]);
}
#endif

// A file that is no QDX file gets no fields made up from its bytes.
TEST_F(InfoTest, RefusesWhatIsNotQdxAndSaysWhy) {
  std::vector<uint8_t> sound = fileBytes(folder + "/in.qdx");
  // Takes the first 4096 bytes of the good file, enough for the header and the directory up to
  // 784, and overwrites some at one offset. Header values are little-endian int32s: {99, 0, 0, 0}
  // at 18 makes the version 99.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f(sound.begin(), sound.begin() + 4096);
    std::copy(bytes.begin(), bytes.end(), f.begin() + at);
    return f;
  };
  // 600 bytes is more than the 512-byte header, so the signature and not the length gets it
  // refused.
  std::vector<uint8_t> png(600, 0);  // a PNG's signature and the start of its first chunk
  const char pngStart[] = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR";
  // Exactly 16 bytes: signature 8, chunk length 4, chunk name 4. The text contains zero bytes, so
  // strlen would stop short.
  std::copy(pngStart, pngStart + 16, png.begin());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string phrase;
  } cases[] = {
      {"empty", {}, " is empty (0 bytes), not a QDX file"},
      {"png_signature", png, " is not a QDX file: the signature is not"},
      {"short_header", std::vector<uint8_t>(sound.begin(), sound.begin() + 300),
       " is truncated: the file is 300 bytes long, shorter"},
      {"version_99", with(18, {99, 0, 0, 0}), " is not a QDX file: version is 99, not 100"},
      {"zero_width", with(22, {0, 0, 0, 0}), " is not a QDX file: width is 0"},
      {"negative_height", with(26, {0xFF, 0xFF, 0xFF, 0xFF}), " is not a QDX file: height is -1"},
      {"resolution_unit_2", with(30, {2, 0, 0, 0}), " is not a QDX file: resolution unit is 2, neither 0 nor 1"},
      // 2147483647 x 2147483647: a directory of about 2^48 entries, which no int32 offset reaches
      {"directory_beyond_offsets", with(22, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}),
       " is not a QDX file: the header's 2147483647 x 2147483647 image has a tile directory of 375277062455296 entries, which ends at "
       "1501108249821696, beyond the 2147483647 bytes that QDX offsets reach"},
      // 1000 x 700 needs 68 entries to 784; 600 bytes hold the header and 22
      {"directory_past_the_end", std::vector<uint8_t>(sound.begin(), sound.begin() + 600),
       " is truncated: the file ends inside the tile directory: the header's 1000 x 700 image has a tile directory of 68 entries, "
       "which ends at 784, but the file is 600 bytes long"},
  };
  for (const Case& c : cases) {
    std::string path = folder + "/" + c.name + ".qdx";
    writeBytes(path, c.bytes);
    // Both forms must leave standard output empty on refusal, so a script reading the JSON gets no
    // partial document.
    for (const char* json : {"", " --json"}) {
      ToolRun run = runTool("info " + path + json);
      EXPECT_EQ(1, run.status) << c.name;
      EXPECT_EQ("", run.out) << c.name;
      EXPECT_NE(std::string::npos, run.err.find("'" + path + "'" + c.phrase)) << c.name << ": " << run.err;
    }
  }
}

}  // namespace
