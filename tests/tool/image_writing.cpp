/*
 * Makes the image files tests start from: a raster goes row by row through the tool's own writers,
 * and exportSample sends such a file on through the tool's export to get a QDX file.
 */
#include "image_writing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tool/formats/image_writer.h"
#include "tool_runner.h"

ImageInfo imageInfo(int32_t width, int32_t height, Layout layout, int32_t resolution) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.layout = layout;
  info.resolution = resolution;
  return info;
}

bool writeThroughWriter(const std::string& path, const Raster& raster, std::string* error,
                        const WriteOptions& options) {
  OutputFormat format;
  if (!outputFormatOf(path, &format)) {
    *error = "'" + path + "' names no format the writers know";
    return false;
  }
  ImageInfo info = imageInfo(raster.width, raster.height, raster.layout, raster.resolution);
  std::unique_ptr<ImageWriter> writer = openImageWriter(path, format, info, options, error);
  if (!writer) return false;
  for (int32_t y = 0; y < raster.height; ++y) {
    if (!writer->writeRow(raster.row(y), error)) return false;
  }
  // Reached only once every row was taken; a refused row returns before it.
  return writer->finish(error);
}

std::string exportSample(const std::string& folder, int32_t width, int32_t height, Layout layout) {
  std::string error, source = folder + "/source.pam", qdx = folder + "/image.qdx";
  // EXPECT rather than ASSERT, as gtest's fatal checks need a function returning void; the path is
  // returned even after a failure.
  EXPECT_TRUE(writeThroughWriter(source, sampleRaster(width, height, layout), &error)) << error;
  ToolRun run = runTool("export " + source + " " + qdx);
  EXPECT_EQ(0, run.status) << run.err;
  std::filesystem::remove(source);
  return qdx;
}
