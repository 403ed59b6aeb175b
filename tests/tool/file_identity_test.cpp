// sameFile: one file however it is reached, and standard input when it is
// redirected from that file.
#include "tool/sys/file_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tool_runner.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// File b holds the same byte as a, so its case fails if contents are compared instead of identity.
// The hard link is the reverse: a different name that no tidying of the path would turn into a.
TEST(FileIdentityTest, OneFileThroughAnyPath) {
  std::string folder = testFolder();
  writeBytes(folder + "/a", {1});
  writeBytes(folder + "/b", {1});
  fs::create_directories(folder + "/sub");
  fs::create_hard_link(folder + "/a", folder + "/hard");
  struct Case {
    std::string path;
    bool same;
  } cases[] = {{folder + "/a", true},        {folder + "/sub/../a", true}, {folder + "/./a", true},
               {folder + "/hard", true},     {folder + "/b", false},       {folder + "/missing", false},
               {folder + "/sub", false}};
  for (const Case& c : cases) EXPECT_EQ(c.same, sameFile(c.path, folder + "/a")) << c.path;
  // Equal path strings don't match when nothing exists there.
  EXPECT_FALSE(sameFile(folder + "/missing", folder + "/missing"));
}

#if !defined(_WIN32)
TEST(FileIdentityTest, StandardInputRedirectedFromTheTarget) {
  std::string folder = testFolder();
  writeBytes(folder + "/a", {1});
  writeBytes(folder + "/b", {2});
  fs::create_symlink("a", folder + "/link");
  // Descriptor 0 belongs to the whole test process, so a duplicate keeps the original until it is
  // put back after the loop.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  for (const char* input : {"a", "b"}) {
    int file = open((folder + "/" + input).c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(0, dup2(file, 0));
    close(file);
    bool fromA = std::string(input) == "a";
    EXPECT_EQ(fromA, sameFile(folder + "/a", "-")) << input;
    // The link's target, "a", is relative to the link's own folder, and must be followed to match.
    EXPECT_EQ(fromA, sameFile(folder + "/link", "-")) << input;
  }
  dup2(saved, 0);
  close(saved);
}
#endif

}  // namespace
