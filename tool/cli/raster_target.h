// A part of a QDX file read from its tiles alone (a region of a level, the
// image at a size no level has, a thumbnail) and written to a target in the
// format its name asks for: what `import --region`, `import --size` and
// `thumbnail` share.
#pragma once

#include <functional>
#include <string>

#include "tool/formats/image_writer.h"
#include "tool/raster/raster.h"

struct RasterTarget {
  std::string in, out;
  OutputFormat format = OutputFormat::Png;
  WriteOptions options;
  bool hasLayout = false;  // --as; otherwise the raster's own, without alpha where the format has none
  Layout layout = Layout::Rgb;
  int64_t memoryBound = 0;  // the most bytes the raster may take
};

// The rectangle of level 0 for a region of level `level`, checked against
// that level's size; false with the message.
bool regionOfLevel(const QdxHeader& header, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                   RasterRequest* request, std::string* error);

// Opens the file, lets `shape` fill the request from its header (false with
// the message stops there), reads the raster and writes it to the target.
bool writeRasterTarget(const RasterTarget& target,
                       const std::function<bool(const QdxHeader&, RasterRequest*, std::string*)>& shape,
                       std::string* error);
