// A whole raster written through the tool's row writers, the format named by
// the path's extension: how tests make their source images.
#pragma once

#include <string>

#include "whole_image.h"

bool writeThroughWriter(const std::string& path, const Raster& raster, std::string* error);

// FOLDER/image.qdx, exported by the tool from a sample image of that size
// and layout; failures are test failures.
std::string exportSample(const std::string& folder, int32_t width, int32_t height, Layout layout);
