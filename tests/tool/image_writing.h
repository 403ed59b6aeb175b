// A whole raster written through the tool's row writers, the format named by
// the path's extension: how tests make their source images.
#pragma once

#include <string>

#include "tool/formats/image_writer.h"
#include "whole_image.h"

bool writeThroughWriter(const std::string& path, const Raster& raster, std::string* error,
                        const WriteOptions& options = WriteOptions());
// The size, layout and resolution of an image, as a writer is opened with.
ImageInfo imageInfo(int32_t width, int32_t height, Layout layout, int32_t resolution = 0);

// FOLDER/image.qdx, exported by the tool from a sample image of that size
// and layout; failures are test failures.
std::string exportSample(const std::string& folder, int32_t width, int32_t height, Layout layout);
