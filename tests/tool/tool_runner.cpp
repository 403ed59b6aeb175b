/*
 * Runs the tool through the system's shell for the tests, captures what it prints, and gives them
 * folders and files to work with. A run sends both output streams to files in the shared output
 * folder, waits for the command to end, reads the files back and deletes them. Test folders live
 * under that same folder and are emptied each time they are asked for. All paths are relative, so
 * the tests depend on the working directory they start in.
 */
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const char kTool[] = "qdx.exe";
#else
const char kTool[] = "./qdx";
#endif

const char kOutputFolder[] = "tool-test-output";

int exitStatus(int raw) {
#if defined(_WIN32)
  return raw;
#else
  // On POSIX, std::system returns a wait status with the exit code packed inside: an exit with 3
  // typically arrives as 768 and comes out as 3. A command that did not exit normally becomes -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

}  // namespace

// Whatever an earlier run left under this name is deleted, and a folder that does not exist yet is
// no error. Asking twice for one name in a test loses the first files.
std::string freshFolder(const std::string& name) {
  std::string folder = std::string(kOutputFolder) + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string testFolder() {
  // Null outside a running test, so this must be called from a test body or its fixture.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : leaf) {
    if (c == '/') c = '_';  // parameterised names
  }
  return freshFolder(leaf);
}

ToolRun runTool(const std::string& arguments, const std::string& launcher, const std::string& program) {
  // Counts across the whole process, so consecutive runs in one process get different file names.
  static int runs = 0;
  // Named for the process too: the tool's and serve's test programs run side by side.
  std::string leaf = "run-" + std::to_string(processId()) + "-" + std::to_string(++runs);
#if defined(_WIN32)
  std::string stem = std::string(kOutputFolder) + "\\" + leaf;  // cmd's redirections want backslashes
#else
  std::string stem = std::string(kOutputFolder) + "/" + leaf;
#endif
  fs::create_directories(kOutputFolder);
  std::string command = launcher + (program.empty() ? std::string(kTool) : program) + " " + arguments + " >" + stem + ".out 2>" + stem + ".err";
  ToolRun run;
  run.status = exitStatus(std::system(command.c_str()));
  // The command has ended by now, so both files are complete; they must be read before they are
  // removed below.
  run.out = fileText(stem + ".out");
  run.err = fileText(stem + ".err");
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return run;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  // A file that cannot be opened yields an empty result, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // The order is whatever the file system gives, so callers that compare lists need to sort. A
  // missing folder throws.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

Raster sampleRaster(int32_t width, int32_t height, Layout layout) {
  Raster raster;
  allocateRaster(&raster, width, height, layout);
  int32_t bytes = layoutBytes(layout);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = raster.row(y);
    for (int32_t x = 0; x < width; ++x) {
      // The first two channels run from 0 to 255 across the image: at width 5, x gives 0, 63, 127,
      // 191, 255. A side of one pixel divides by 1 instead of 0. The other two wrap modulo 256 on
      // large images.
      const uint8_t values[4] = {static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)),
                                 static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1)),
                                 static_cast<uint8_t>((x + 2 * y) * 7), static_cast<uint8_t>(255 - (x ^ y))};
      for (int32_t c = 0; c < bytes; ++c) row[size_t(x) * bytes + c] = values[c];
    }
  }
  raster.resolution = 150;
  return raster;
}
