// qdx thumbnail IN.qdx OUT --size N
#include "tool/cli/commands.h"
#include "tool/cli/raster_target.h"

namespace {

const OptionSpec kOptions[] = {{"size", true}, {"quality", true}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx thumbnail IN.qdx OUT --size N [--quality Q]\n"
    "\n"
    "Writes the image scaled so that its longer side is N pixels (any N; an image smaller than that\n"
    "keeps its size), reading only the tiles of the smallest level that covers N and scaling it down\n"
    "with an area filter: each pixel of the thumbnail is the mean of the pixels under it. OUT's\n"
    "extension picks the format, as for `qdx import` (JPEG drops alpha). The thumbnail is held whole,\n"
    "within --max-memory.\n"
    "\n"
    "  --size N     the longer side, in pixels\n"
    "  --quality Q  JPEG quality, 1 to 100 (default 90)\n";

// Checks the options and the target's format, then leaves the reading and writing to
// writeRasterTarget. Both positional arguments are indexed unchecked, relying on the count of 2 in
// kThumbnailCommand.
int runThumbnail(const Arguments& arguments) {
  const std::string& in = arguments.positional[0];
  const std::string& out = arguments.positional[1];
  // 90 stands unless --quality is given, as the number is parsed only then.
  int64_t size = 0, quality = 90;
  if (!arguments.has("size")) {
    reportError("thumbnail", "needs --size N, the longer side in pixels");
    return kExitUsage;
  }
  // The upper bound is the largest int32_t, so the cast in `whole` below cannot change the value.
  if (!parseNumber(arguments.value("size"), 1, 0x7FFFFFFF, &size)) {
    reportError("thumbnail", "--size takes the longer side in pixels, from 1, not '" + arguments.value("size") + "'");
    return kExitUsage;
  }
  if (arguments.has("quality") && !parseNumber(arguments.value("quality"), 1, 100, &quality)) {
    reportError("thumbnail", "--quality takes a JPEG quality, 1 to 100, not '" + arguments.value("quality") + "'");
    return kExitUsage;
  }
  // hasLayout stays false, so the thumbnail keeps the raster's layout, or drops alpha where the
  // format has none.
  RasterTarget target;
  target.in = in;
  target.out = out;
  target.options.jpegQuality = static_cast<int32_t>(quality);
  target.memoryBound = maxMemoryBytes(arguments);
  // The first call fills target.format, which the second then tests, so their order is fixed.
  if (!outputFormatOf(out, &target.format) || !outputFormatAvailable(target.format)) {
    reportError("thumbnail", "'" + out + "' names no format this qdx writes");
    return kExitUsage;
  }
  std::string error;
  // The image's size is known only once writeRasterTarget has opened the file, so the request is
  // shaped in this callback. It asks for all of level 0 at the reduced size: 4000x3000 with --size
  // 400 gives 400x300.
  auto whole = [size](const QdxHeader& header, RasterRequest* request, std::string*) {
    request->width = header.width;
    request->height = header.height;
    fitInBox(header.width, header.height, static_cast<int32_t>(size), &request->outWidth, &request->outHeight);
    return true;
  };
  if (!writeRasterTarget(target, whole, &error)) {
    reportError("thumbnail", error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const Command kThumbnailCommand = {"thumbnail", "write a QDX file's image scaled to a size, from its smallest level that covers it",
                                   kHelp, kOptions, 2, runThumbnail};
