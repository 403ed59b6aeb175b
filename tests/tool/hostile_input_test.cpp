// Inputs that are no file, or files that claim more than they hold: every
// command refuses them with a message that names the input, exit status 1,
// and nothing written; none blocks, none crashes.
#include <gtest/gtest.h>

#include <filesystem>

#include "qdx_bytes.h"
#include "tool_runner.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

TEST(HostileInputTest, WhatIsNoFileIsRefusedByEveryCommandThatReadsQdx) {
  std::string folder = testFolder();
  std::filesystem::create_directories(folder + "/folder.qdx");
  std::vector<std::pair<std::string, std::string>> inputs = {{folder + "/folder.qdx", "it is a directory"}};
#if defined(_WIN32)
  inputs.push_back({"NUL", "it is a device"});
#else
  inputs.push_back({"/dev/zero", "it is a device"});
  // Nobody writes to it: a command that opened it to read would wait forever.
  ASSERT_EQ(0, mkfifo((folder + "/pipe.qdx").c_str(), 0600));
  inputs.push_back({folder + "/pipe.qdx", "it is a FIFO"});
#endif
  for (const auto& [input, phrase] : inputs) {
    for (std::string command : {"info " + input, "check " + input, "import " + input + " " + folder + "/out.ppm",
                                "levels " + input + " " + folder + "/levels"}) {
      ToolRun run = runTool(command);
      EXPECT_EQ(1, run.status) << command;
      EXPECT_NE(std::string::npos, run.err.find("'" + input + "': " + phrase)) << command << ": " << run.err;
    }
  }
  EXPECT_FALSE(fileExists(folder + "/out.ppm"));
  EXPECT_FALSE(fileExists(folder + "/levels"));
}

// QDX files too short for what their header claims: import and levels name
// the fault before the plug-in reads a byte, and write nothing.
TEST(HostileInputTest, ShortAndCutShortQdxFilesAreNamedSoByImportAndLevels) {
  std::string folder = testFolder();
  std::vector<uint8_t> cutShort = qdxHeader(1000, 700, 3, 0);  // 68 entries: the directory ends at 784
  cutShort.resize(600, 0);
  std::vector<uint8_t> claimsTooMuch = qdxHeader(0x7FFFFFFF, 0x7FFFFFFF, 3, 0);
  claimsTooMuch.resize(600, 0);
  std::vector<uint8_t> shortHeader = qdxHeader(1, 1, 3, 0);
  shortHeader.resize(300);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string phrase;
  } cases[] = {
      {"empty", {}, "is 0 bytes long, shorter than the 512-byte QDX header"},
      {"short_header", shortHeader, "is 300 bytes long, shorter than the 512-byte QDX header"},
      {"directory_cut_short", cutShort,
       "is 600 bytes long, but its header's 1000 x 700 image has a tile directory that ends at 784: the file is cut "
       "short"},
      {"directory_beyond_offsets", claimsTooMuch,
       "is 600 bytes long, and its header's 2147483647 x 2147483647 image has a tile directory that ends at "
       "1501108249821696, beyond the 2147483647 bytes that QDX offsets reach"},
  };
  for (const Case& c : cases) {
    std::string path = folder + "/" + c.name + ".qdx";
    writeBytes(path, c.bytes);
    for (std::string command :
         {"import " + path + " " + folder + "/out.ppm", "levels " + path + " " + folder + "/levels"}) {
      ToolRun run = runTool(command);
      EXPECT_EQ(1, run.status) << command;
      EXPECT_NE(std::string::npos, run.err.find("'" + path + "' " + c.phrase)) << command << ": " << run.err;
    }
  }
  EXPECT_FALSE(fileExists(folder + "/out.ppm"));
  EXPECT_FALSE(fileExists(folder + "/levels"));
}

TEST(HostileInputTest, StandardInputIsNoQdxFile) {
  std::string folder = testFolder();
  for (std::string command : {std::string("info -"), std::string("check -"), "import - " + folder + "/out.ppm",
                              "levels - " + folder + "/levels"}) {
    ToolRun run = runTool(command);
    EXPECT_EQ(1, run.status) << command;
    EXPECT_NE(std::string::npos, run.err.find("cannot come from standard input ('-')")) << command << ": " << run.err;
  }
  EXPECT_TRUE(folderEntries(folder).empty());
}

// A 19-byte PPM whose header claims 25000 x 25000 pixels (1.9 GB): however
// the reader meets it, the command ends with a message, never an abort.
TEST(HostileInputTest, AClaimedSizeThatCannotBeHeldEndsInAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' operator new aborts where the plain one throws";
#endif
  std::string folder = testFolder();
  std::string header = "P6 25000 25000 255\n";
  writeBytes(folder + "/claims.ppm", std::vector<uint8_t>(header.begin(), header.end()));
  ToolRun run = runTool("export " + folder + "/claims.ppm " + folder + "/out.qdx");
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(0u, run.err.find("qdx export: ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(folder + "/claims.ppm")) << run.err;
  EXPECT_EQ(std::vector<std::string>{"claims.ppm"}, folderEntries(folder));
}

}  // namespace
