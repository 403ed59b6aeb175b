// The tool's own host: blocks that stay put, the memory ceiling of
// --max-memory, and the system's error of a full disk in the tool's message.
#include <gtest/gtest.h>

#include <cstdio>

#include "tool/cli/command_line.h"
#include "tool/session/plugin_session.h"
#include "tool_runner.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// A PPM of `width` x `height` whose bytes vary, written by hand.
void writePpm(const std::string& path, int width, int height) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (int i = 0; i < width * height * 3; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 1000));
  writeBytes(path, bytes);
}

Arguments withOptions(std::map<std::string, std::string> options) {
  Arguments arguments;
  arguments.options = std::move(options);
  return arguments;
}

TEST(ToolHost, NeverMovesABlock) {
  PluginSession session;
  std::string error;
  ASSERT_TRUE(session.open("", maxMemoryBytes(Arguments()), &error)) << error;
  refhost::Host& host = session.host();
  EXPECT_EQ(host.profile(), refhost::Profile::Production);
  HostMemory* memory = host.memory();
  // Below and at the largest size the checking host moves, and the band
  // buffer of a row 10880 RGB pixels wide.
  for (int32_t bytes : {16, 4 << 20, 10880 * 3 * 128}) {
    MemoryHandle handle = memory->table->alloc(memory, bytes);
    ASSERT_NE(handle, nullptr);
    void* first = memory->table->lock(memory, handle);
    ASSERT_NE(first, nullptr);
    memory->table->unlock(memory, handle);
    for (int cycle = 0; cycle < 100; ++cycle) {
      ASSERT_EQ(memory->table->lock(memory, handle), first) << bytes << " bytes, cycle " << cycle;
      memory->table->unlock(memory, handle);
    }
    memory->table->free(memory, handle);
  }
  release(memory);
}

TEST(ToolHost, MemoryCeilingIs256MiBUnlessMaxMemorySaysOtherwise) {
  PluginSession standard;
  std::string error;
  ASSERT_TRUE(standard.open("", maxMemoryBytes(Arguments()), &error)) << error;
  EXPECT_EQ(standard.host().memoryCeiling(), 256 * kMiB);
  PluginSession chosen;
  ASSERT_TRUE(chosen.open("", maxMemoryBytes(withOptions({{"max-memory", "3000"}})), &error)) << error;
  EXPECT_EQ(chosen.host().memoryCeiling(), 3000 * kMiB);
}

TEST(ToolHost, MaxMemoryTakesWholeMiBFromOne) {
  std::string folder = testFolder();
  writePpm(folder + "/in.ppm", 8, 8);
  for (const char* value : {"0", "-1", "1.5", "64M", "", "1048577"}) {
    ToolRun run = runTool("export " + folder + "/in.ppm " + folder + "/out.qdx --max-memory=" + value);
    EXPECT_EQ(2, run.status) << value;
    EXPECT_NE(std::string::npos, run.err.find("--max-memory takes a whole number of MiB")) << value << ": " << run.err;
  }
  EXPECT_FALSE(fileExists(folder + "/out.qdx"));
}

// A row 4000 RGB pixels wide: the plug-in's band of 128 such rows is more
// than 1 MiB, in both directions.
TEST(ToolHost, WorkBeyondTheCeilingSaysWhatTheFileNeeds) {
  std::string folder = testFolder();
  writePpm(folder + "/wide.ppm", 4000, 8);
  ASSERT_EQ(0, runTool("export " + folder + "/wide.ppm " + folder + "/wide.qdx").status);
  struct Case {
    std::string command;
    std::string target;  // what a refused run must not leave
  };
  const Case cases[] = {
      {"export " + folder + "/wide.ppm " + folder + "/out.qdx", folder + "/out.qdx"},
      {"import " + folder + "/wide.qdx " + folder + "/out.ppm", folder + "/out.ppm"},
      {"levels " + folder + "/wide.qdx " + folder + "/levels", folder + "/levels/level-0.png"},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool(c.command + " --max-memory 1");
    EXPECT_EQ(1, run.status) << c.command << ": " << run.err;
    EXPECT_NE(std::string::npos, run.err.find("the file needs 2 MiB of memory at once, more than the 1 MiB allowed "
                                              "(--max-memory 2 or more would do) (kErrOutOfMemory)"))
        << c.command << ": " << run.err;
    EXPECT_FALSE(fileExists(c.target)) << c.command;
    EXPECT_EQ(0, runTool(c.command + " --max-memory 2").status) << c.command;
  }
}

#if !defined(_WIN32)
// As root, in a mount namespace of its own, the tool writes into a tmpfs of
// 256 KiB: an export of a 1 MB image fills it.
TEST(ToolHost, FullDiskNamesTheSystemsError) {
  std::string folder = testFolder();
  writePpm(folder + "/photo.ppm", 600, 600);
  std::string script = "mkdir \"$1\" && mount -t tmpfs -o size=256k qdx-full \"$1\" || exit 99\nshift\nexec \"$@\"\n";
  writeBytes(folder + "/small-disk.sh", std::vector<uint8_t>(script.begin(), script.end()));
  ToolRun run = runTool("export " + folder + "/photo.ppm " + folder + "/disk/photo.qdx",
                        "unshare -m sh " + folder + "/small-disk.sh " + folder + "/disk ");
  if (run.status == 99) GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << run.err;
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("No space left on device")) << run.err;
}
#endif

}  // namespace
