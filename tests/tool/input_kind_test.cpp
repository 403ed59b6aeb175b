// Inputs that are no file, or files that claim more than they hold: every
// command refuses them with a message that names the input, exit status 1,
// and nothing written; none blocks, none crashes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_runner.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

TEST(InputKindTest, WhatIsNoFileIsRefusedByEveryCommandThatReadsQdx) {
  std::string folder = testFolder();
  std::filesystem::create_directories(folder + "/folder.qdx");
  struct Input {
    std::string path;
    std::string walked;    // what info and check say after the path
    std::string imported;  // what import and levels say after the path
  };
  std::vector<Input> inputs = {{folder + "/folder.qdx", "': it is a directory", "' is a directory"}};
#if defined(_WIN32)
  inputs.push_back({"NUL", "': it is a device", "' is not a regular file"});
#else
  inputs.push_back({"/dev/zero", "': it is a device", "' is not a regular file"});
  // Nobody writes to it: a command that opened it to read would wait forever.
  ASSERT_EQ(0, mkfifo((folder + "/pipe.qdx").c_str(), 0600));
  inputs.push_back({folder + "/pipe.qdx", "': it is a FIFO", "' is not a regular file"});
#endif
  for (const Input& input : inputs) {
    const std::string& in = input.path;
    std::pair<std::string, std::string> commands[] = {
        {"info " + in, input.walked},
        {"check " + in, input.walked},
        {"import " + in + " " + folder + "/out.ppm", input.imported},
        {"levels " + in + " " + folder + "/levels", input.imported}};
    for (const auto& [command, phrase] : commands) {
      ToolRun run = runTool(command);
      EXPECT_EQ(1, run.status) << command;
      EXPECT_NE(std::string::npos, run.err.find("'" + in + phrase)) << command << ": " << run.err;
    }
  }
  EXPECT_FALSE(fileExists(folder + "/out.ppm"));
  EXPECT_FALSE(fileExists(folder + "/levels"));
}

TEST(InputKindTest, StandardInputIsNoQdxFile) {
  std::string folder = testFolder();
  for (const char* command : {"info -", "check -"}) {
    ToolRun run = runTool(command);
    EXPECT_EQ(1, run.status) << command;
    EXPECT_NE(std::string::npos, run.err.find("cannot come from standard input ('-')")) << command << ": " << run.err;
  }
  EXPECT_TRUE(folderEntries(folder).empty());
}

// A 19-byte PPM whose header claims 25000 x 25000 pixels (1.9 GB): however
// the reader meets it, the command ends with a message, never an abort.
TEST(InputKindTest, AClaimedSizeThatCannotBeHeldEndsInAMessage) {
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
