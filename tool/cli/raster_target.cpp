/*
 * Reads part of a QDX file into memory as one raster and writes it row by row to an image file.
 * writeRasterTarget opens the source and lets the caller's `shape` turn its header into a request,
 * for which regionOfLevel can do the arithmetic. The request is held to the memory bound before
 * any pixel is read. The target is created only once the raster is there and its layout is
 * settled, and is committed only after the writer has finished.
 */
#include "tool/cli/raster_target.h"

#include <algorithm>
#include <memory>

#include "tool/formats/image_reader.h"

#include "tool/sys/target_file.h"

namespace {

// The layout written: --as's, or the raster's own, or that without alpha
// where the format has none (a JPEG thumbnail of an image with alpha).
bool writtenLayout(const RasterTarget& target, Layout own, Layout* layout, std::string* error) {
  // Rgba falls back to Rgb and GreyAlpha to Grey; the other layouts stand for themselves.
  Layout opaque = own == Layout::Rgba ? Layout::Rgb : own == Layout::GreyAlpha ? Layout::Grey : own;
  *layout = target.hasLayout ? target.layout : outputFormatHolds(target.format, own) ? own : opaque;
  // Tests the layout that was asked for as well as the fallback, so a --as that the format cannot
  // hold ends in the message and is not quietly changed.
  if (outputFormatHolds(target.format, *layout)) return true;
  *error = "'" + target.out + "' cannot hold " + layoutName(*layout) + " pixels";
  return false;
}

}  // namespace

bool regionOfLevel(const QdxHeader& header, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                   RasterRequest* request, std::string* error) {
  LevelSize size = levelSize(header, level);
  // The sums are made in 64 bits: an x near the 32-bit limit plus a width would overflow before it
  // could be compared.
  if (int64_t(x) + width > size.width || int64_t(y) + height > size.height) {
    *error = "the region " + std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
             std::to_string(y) + " is not inside level " + std::to_string(level) + " (" + std::to_string(size.width) +
             "x" + std::to_string(size.height) + ")";
    return false;
  }
  // A pixel of level L covers 2^L x 2^L of level 0; inside level L is inside level 0.
  request->x = x << level;
  // At level 2, a region of 30x20 at 100,50 becomes 120x80 at 400,200 of level 0, while the output
  // stays 30x20.
  request->y = y << level;
  request->width = width << level;
  request->height = height << level;
  request->outWidth = width;
  request->outHeight = height;
  return true;
}

bool writeRasterTarget(const RasterTarget& target,
                       const std::function<bool(const QdxHeader&, RasterRequest*, std::string*)>& shape,
                       std::string* error) {
  QdxTileReader reader;
  RasterRequest request;
  if (!reader.open(target.in, error) || !shape(reader.header(), &request, error)) return false;
  // A negative side counts as zero, and the product is made in 64 bits: 10000x5000 pixels come to
  // 200000000 bytes.
  uint64_t bytes = uint64_t(std::max(request.outWidth, 0)) * uint64_t(std::max(request.outHeight, 0)) * 4;
  if (bytes > uint64_t(target.memoryBound)) {  // four bytes a pixel at most
    *error = "cannot read '" + target.in + "': its " + std::to_string(request.outWidth) + "x" +
             std::to_string(request.outHeight) + " pixels, held whole, would need " + overBound(bytes, target.memoryBound);
    return false;
  }
  // The same bound counted in pixels, for readRaster to keep to.
  request.maxPixels = target.memoryBound / 4;
  RasterImage raster;
  std::string why;
  if (readRaster(reader, request, &raster, &why) != RasterResult::Done) {
    *error = "cannot read '" + target.in + "': " + why;
    return false;
  }
  ImageInfo info;
  info.width = raster.width;
  info.height = raster.height;
  info.resolution = wholePixelsPerInch(reader.header());
  if (!writtenLayout(target, raster.layout, &info.layout, error)) return false;
  TargetFile file(target.out, target.in);
  if (!file.create(error)) return false;
  std::unique_ptr<ImageWriter> writer = openImageWriter(file.temporaryPath(), target.format, info, target.options, error);
  // Without a writer the loop and the finish are skipped, and control reaches the shared failure
  // path below with the writer's message in `error`.
  bool written = writer != nullptr;
  std::vector<uint8_t> row(size_t(info.width) * layoutBytes(info.layout));
  // The raster's rows keep its own layout, so their length can differ from that of `row`, which
  // has the layout written.
  size_t rawRow = size_t(raster.width) * layoutBytes(raster.layout);
  for (int32_t y = 0; written && y < raster.height; ++y) {
    convertRow(raster.pixels.data() + rawRow * size_t(y), raster.layout, row.data(), info.layout, raster.width);
    written = writer->writeRow(row.data(), error);
  }
  // The order matters: finish completes the temporary file, and commit must not run on one that is
  // incomplete.
  if (written && writer->finish(error) && file.commit(error)) return true;
  *error = file.inTargetTerms(*error);
  return false;
}
