// A whole raster written through the tool's row writers, the format named by
// the path's extension: how tests make their source images.
#pragma once

#include <string>

#include "whole_image.h"

bool writeThroughWriter(const std::string& path, const Raster& raster, std::string* error);
