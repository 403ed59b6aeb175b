// `qdx info`: the header, the seven levels, the directory and the record
// kinds of a file, as text and as JSON.
#include <gtest/gtest.h>

#include "tool/image_io.h"
#include "tool_runner.h"

namespace {

class InfoTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = testFolder();
    std::string error;
    // 1000 x 700 RGB: 68 tiles, the directory from 512 to 784.
    ASSERT_TRUE(writeImage(folder + "/in.ppm", sampleRaster(1000, 700, Layout::Rgb), &error)) << error;
    ASSERT_EQ(0, runTool("export " + folder + "/in.ppm " + folder + "/in.qdx").status);
  }
  std::string folder;
};

TEST_F(InfoTest, TextShowsHeaderLevelsDirectoryAndRecords) {
  ToolRun run = runTool("info " + folder + "/in.qdx");
  ASSERT_EQ(0, run.status) << run.err;
  for (const char* line : {"3343324 bytes", "version         100", "size            1000 x 700 pixels",
                           "colour mode     0 (RGB)", "channels        3, mask 0x7",
                           "  2      250 x 175       2 x 2      60", "  6      15 x 10         1 x 1      67",
                           "68 entries from offset 512 to 784; tile groups from 784 to 3343324",
                           "raw 204, run-length 0, solid 0", "problems: none"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
  }
}

TEST_F(InfoTest, JsonHoldsTheSameFigures) {
  ToolRun run = runTool("info " + folder + "/in.qdx --json");
  ASSERT_EQ(0, run.status) << run.err;
  for (const char* field : {"\"bytes\": 3343324", "\"width\": 1000, \"height\": 700", "\"channelCount\": 3",
                            "{\"level\": 3, \"width\": 125, \"height\": 87, \"tilesAcross\": 1, \"tilesDown\": 1, "
                            "\"firstEntry\": 64}",
                            "\"entries\": 68, \"end\": 784", "\"raw\": 204", "\"problems\": 0}"}) {
    EXPECT_NE(std::string::npos, run.out.find(field)) << field << "\n" << run.out;
  }
  size_t last = run.out.find_last_not_of("\r\n");  // Windows ends text lines with CR LF
  EXPECT_EQ('{', run.out.front());
  EXPECT_EQ('}', run.out[last]);
}

}  // namespace
