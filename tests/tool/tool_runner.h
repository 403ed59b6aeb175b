// Runs the qdx program beside the test (qdx natively, qdx.exe in the Windows
// build) in a folder of its own, and reads back what it wrote.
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

// A fresh folder under the working directory, named for the running test.
std::string testFolder();

// `arguments` follow the program; paths in tests hold no spaces. `launcher`
// goes before it, e.g. to run it as another user; `program` replaces the
// tool beside the test, e.g. with a copy of it.
ToolRun runTool(const std::string& arguments, const std::string& launcher = "", const std::string& program = "");

std::vector<uint8_t> fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
// Names in a folder, "." and ".." left out.
std::vector<std::string> folderEntries(const std::string& folder);

// A gradient with structure at every level: x, y and a diagonal in the channels.
Raster sampleRaster(int32_t width, int32_t height, Layout layout);
