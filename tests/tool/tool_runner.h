// Runs the qdx program beside the test (qdx natively, qdx.exe in the Windows
// build) in a folder of its own, and reads back what it wrote: the helpers of
// every test of the tool, qdx serve's included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whole_image.h"

struct ToolRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A fresh, empty folder `name` under the working directory's test output.
std::string freshFolder(const std::string& name);
// The same, named for the running test.
std::string testFolder();

// `arguments` follow the program; paths in tests hold no spaces. `launcher`
// goes before it, e.g. to run it as another user; `program` replaces the
// tool beside the test, e.g. with a copy of it.
ToolRun runTool(const std::string& arguments, const std::string& launcher = "", const std::string& program = "");

std::vector<uint8_t> fileBytes(const std::string& path);
// The same bytes as a string: for messages, and bodies to compare with.
std::string fileText(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
// Names in a folder, "." and ".." left out.
std::vector<std::string> folderEntries(const std::string& folder);

// A gradient with structure at every level: x, y and a diagonal in the channels.
Raster sampleRaster(int32_t width, int32_t height, Layout layout);
