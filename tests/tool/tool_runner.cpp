#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const char kTool[] = "qdx.exe";
#else
const char kTool[] = "./qdx";
#endif

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int exitStatus(int raw) {
#if defined(_WIN32)
  return raw;
#else
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

}  // namespace

std::string testFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : leaf) {
    if (c == '/') c = '_';  // parameterised names
  }
  std::string name = "tool-test-output/" + leaf;
  fs::remove_all(name);
  fs::create_directories(name);
  return name;
}

ToolRun runTool(const std::string& arguments, const std::string& launcher, const std::string& program) {
  static int runs = 0;
#if defined(_WIN32)
  std::string stem = "tool-test-output\\run-" + std::to_string(++runs);  // cmd's redirections want backslashes
#else
  std::string stem = "tool-test-output/run-" + std::to_string(++runs);
#endif
  fs::create_directories("tool-test-output");
  std::string command = launcher + (program.empty() ? std::string(kTool) : program) + " " + arguments + " >" + stem + ".out 2>" + stem + ".err";
  ToolRun run;
  run.status = exitStatus(std::system(command.c_str()));
  run.out = readText(stem + ".out");
  run.err = readText(stem + ".err");
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return run;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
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
      const uint8_t values[4] = {static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)),
                                 static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1)),
                                 static_cast<uint8_t>((x + 2 * y) * 7), static_cast<uint8_t>(255 - (x ^ y))};
      for (int32_t c = 0; c < bytes; ++c) row[size_t(x) * bytes + c] = values[c];
    }
  }
  raster.resolution = 150;
  return raster;
}
