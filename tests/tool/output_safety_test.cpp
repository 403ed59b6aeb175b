// What the tool writes never costs data: the target is never the source, only
// a .qdx name gets a QDX file unless forced, a file written over keeps its
// mode, a symbolic link is written through, and a signal leaves no temporary
// file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "image_writing.h"
#include "tool_runner.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class OutputSafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = testFolder();
    std::string error;
    ASSERT_TRUE(writeThroughWriter(folder + "/photo.ppm", sampleRaster(40, 30, Layout::Rgb), &error)) << error;
    photo = fileBytes(folder + "/photo.ppm");
  }
  std::string folder;
  std::vector<uint8_t> photo;
};

TEST_F(OutputSafetyTest, TheSourceIsNeverTheTarget) {
  fs::create_directories(folder + "/sub");
  std::vector<std::string> targets = {"photo.ppm", "sub/../photo.ppm", "./photo.ppm"};
  fs::create_hard_link(folder + "/photo.ppm", folder + "/hard.ppm");
  targets.push_back("hard.ppm");
#if !defined(_WIN32)
  fs::create_symlink("photo.ppm", folder + "/link.ppm");
  targets.push_back("link.ppm");
#endif
  size_t entries = folderEntries(folder).size();
  for (const std::string& target : targets) {
    ToolRun run = runTool("export " + folder + "/photo.ppm " + folder + "/" + target + " --force");
    EXPECT_EQ(1, run.status) << target;
    EXPECT_NE(std::string::npos, run.err.find("is the file being read")) << target << ": " << run.err;
    EXPECT_EQ(photo, fileBytes(folder + "/photo.ppm")) << target;
    EXPECT_EQ(entries, folderEntries(folder).size()) << target;
  }
}

TEST_F(OutputSafetyTest, OnlyAQdxNameGetsAQdxFileUnlessForced) {
  struct Case {
    const char* target;
    const char* options;
    int status;
  } cases[] = {{"out.qdx", "", 0}, {"OUT.QDX", "", 0}, {"out.Qdx", "", 0},  {"out.png", "", 2},
               {"out", "", 2},     {"out.qdx.png", "", 2}, {"out.png", " --force", 0}};
  for (const Case& c : cases) {
    std::string target = folder + "/" + c.target;
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target + c.options);
    EXPECT_EQ(c.status, run.status) << c.target << c.options << ": " << run.err;
    EXPECT_EQ(c.status == 0, fileExists(target)) << c.target << c.options;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, run.err.find("does not end in .qdx")) << run.err;
    }
    fs::remove(target);
  }
}

TEST_F(OutputSafetyTest, ADirectoryOrDeviceIsNoTarget) {
  fs::create_directories(folder + "/dir.qdx");
  std::vector<std::pair<std::string, std::string>> targets = {{folder + "/dir.qdx", "is a directory"}};
#if !defined(_WIN32)
  targets.push_back({"/dev/null", "not a regular file"});
#endif
  for (const auto& [target, phrase] : targets) {
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target + " --force");
    EXPECT_EQ(1, run.status) << target;
    EXPECT_NE(std::string::npos, run.err.find(phrase)) << target << ": " << run.err;
  }
  EXPECT_EQ(2u, folderEntries(folder).size());
#if !defined(_WIN32)
  struct stat status;
  ASSERT_EQ(0, stat("/dev/null", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
#endif
}

#if !defined(_WIN32)
mode_t modeOf(const std::string& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST_F(OutputSafetyTest, WritingOverAFileKeepsItsMode) {
  std::string target = folder + "/out.qdx";
  ASSERT_EQ(0, runTool("export " + folder + "/photo.ppm " + target).status);
  for (mode_t mode : {0600, 0640, 0755}) {
    ASSERT_EQ(0, chmod(target.c_str(), mode));
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(mode, modeOf(target));
  }
}

TEST_F(OutputSafetyTest, ASymbolicLinkIsWrittenThrough) {
  fs::create_directories(folder + "/real");
  ASSERT_EQ(0, runTool("export " + folder + "/photo.ppm " + folder + "/real/kept.qdx").status);
  ASSERT_EQ(0, chmod((folder + "/real/kept.qdx").c_str(), 0604));
  std::vector<uint8_t> before = fileBytes(folder + "/real/kept.qdx");
  fs::create_symlink("real/kept.qdx", folder + "/existing.qdx");
  fs::create_symlink("real/new.qdx", folder + "/dangling.qdx");
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/other.ppm", sampleRaster(50, 20, Layout::Rgb), &error)) << error;

  for (const char* link : {"existing.qdx", "dangling.qdx"}) {
    ToolRun run = runTool("export " + folder + "/other.ppm " + folder + "/" + link);
    EXPECT_EQ(0, run.status) << link << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(folder + "/" + link)) << link;
  }
  EXPECT_NE(before, fileBytes(folder + "/real/kept.qdx"));
  EXPECT_EQ(fileBytes(folder + "/real/new.qdx"), fileBytes(folder + "/real/kept.qdx"));
  EXPECT_EQ(0604u, modeOf(folder + "/real/kept.qdx"));
  EXPECT_EQ(5u, folderEntries(folder).size());  // photo, other, real, and the two links
  EXPECT_EQ(2u, folderEntries(folder + "/real").size());
}

// A folder on a file system of 256 KiB: room for a 1 x 1 file, not for a 300 x 300 one.
TEST_F(OutputSafetyTest, AFullDiskLeavesTheTargetAsItWas) {
  char pattern[] = "/tmp/qdx-full-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string disk = pattern;
  if (std::system(("mount -t tmpfs -o size=256k tmpfs " + disk + " 2>/dev/null").c_str()) != 0) {
    fs::remove(disk);
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/tiny.ppm", sampleRaster(1, 1, Layout::Rgb), &error)) << error;
  ASSERT_TRUE(writeThroughWriter(folder + "/large.ppm", sampleRaster(300, 300, Layout::Rgb), &error)) << error;
  ToolRun first = runTool("export " + folder + "/tiny.ppm " + disk + "/out.qdx");
  ToolRun second = runTool("export " + folder + "/large.ppm " + disk + "/out.qdx");
  std::vector<uint8_t> left = fileBytes(disk + "/out.qdx");
  std::vector<std::string> names = folderEntries(disk);
  std::system(("umount " + disk).c_str());
  fs::remove(disk);
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_EQ(1, second.status);
  EXPECT_NE(std::string::npos, second.err.find(disk + "/out.qdx")) << second.err;
  EXPECT_NE(std::string::npos, second.err.find("No space left on device")) << second.err;
  EXPECT_EQ(49671u, left.size());
  EXPECT_EQ(std::vector<std::string>{"out.qdx"}, names);
}

// The tool, started on its own, so that the test can signal it mid-export.
pid_t startTool(const std::vector<std::string>& arguments) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>("./qdx")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("./qdx", argv.data());
    _exit(127);
  }
  return child;
}

bool holdsTemporaryFile(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.find(".partial-") != std::string::npos) return true;
  }
  return false;
}

TEST_F(OutputSafetyTest, ASignalMidExportLeavesNoTemporaryFile) {
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/large.ppm", sampleRaster(3000, 3000, Layout::Rgb), &error)) << error;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t tool = startTool({"export", folder + "/large.ppm", folder + "/large.qdx", "--quiet"});
    ASSERT_GT(tool, 0);
    int status = 0;
    bool exited = false;
    while (!holdsTemporaryFile(folder) && !exited) {
      exited = waitpid(tool, &status, WNOHANG) == tool;
      usleep(1000);
    }
    ASSERT_FALSE(exited) << "the export ended before it could be interrupted";
    kill(tool, signal);
    ASSERT_EQ(tool, waitpid(tool, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
    EXPECT_FALSE(holdsTemporaryFile(folder)) << signal;
    EXPECT_FALSE(fileExists(folder + "/large.qdx")) << signal;
  }
}
#endif

}  // namespace
