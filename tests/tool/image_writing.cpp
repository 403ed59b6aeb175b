#include "image_writing.h"

#include "tool/formats/image_writer.h"

bool writeThroughWriter(const std::string& path, const Raster& raster, std::string* error) {
  OutputFormat format;
  if (!outputFormatOf(path, &format)) {
    *error = "'" + path + "' names no format the writers know";
    return false;
  }
  ImageInfo info = {raster.width, raster.height, raster.layout, raster.resolution};
  std::unique_ptr<ImageWriter> writer = openImageWriter(path, format, info, WriteOptions(), error);
  if (!writer) return false;
  for (int32_t y = 0; y < raster.height; ++y) {
    if (!writer->writeRow(raster.row(y), error)) return false;
  }
  return writer->finish(error);
}
