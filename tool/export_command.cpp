// qdx export IN OUT.qdx [--depth 24|32]
#include "frame/ids.h"
#include "tool/commands.h"
#include "tool/extension.h"
#include "tool/image_io.h"
#include "tool/plugin_session.h"
#include "tool/progress.h"
#include "tool/target_file.h"

namespace {

const OptionSpec kOptions[] = {{"depth", true}, {"force", false}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx export IN OUT.qdx [--depth 24|32] [--force] [--plugin PATH] [--quiet]\n"
    "\n"
    "Writes the image IN as the QDX file OUT through the plug-in's ExportAgent: the tool hands the\n"
    "image to the agent as a host image source, and the plug-in writes all seven levels.\n"
    "IN is a PNG, JPEG, TIFF (RGB, RGBA or CMYK), PPM, PGM or PAM image (the Windows build: PPM, PGM\n"
    "and PAM only). Grey images go in as RGB, grey with alpha as RGBA.\n"
    "\n"
    "  --depth 24     24-bit colour: RGB without alpha\n"
    "  --depth 32     32-bit colour with alpha (opaque where the image has none)\n"
    "                 Either way the choice reaches the plug-in as its export options\n"
    "                 (\"PixelFormat_BitsPerPixel\"). Without --depth the image's own layout decides:\n"
    "                 RGB, RGBA or CMYK.\n"
    "  --force        write OUT even when its name does not end in .qdx\n"
    "\n"
    "OUT is written under a temporary name beside it and renamed when complete: a failed export\n"
    "leaves an existing OUT as it was. The image's resolution goes into the file (72 ppi if it has\n"
    "none).\n";

constexpr int32_t kDefaultResolution = 72;
const char kBitsPerPixel[] = "PixelFormat_BitsPerPixel";

// The layout handed to the plug-in, which writes RGB, RGBA and CMYK.
Layout exportLayout(Layout own, int64_t depth) {
  // A depth of 0 means that --depth was not given. Otherwise it overrides the image's own layout:
  // a grey image goes in as Rgb by default, but as Rgba with 32.
  if (depth == 24) return Layout::Rgb;
  if (depth == 32) return Layout::Rgba;
  if (own == Layout::Grey) return Layout::Rgb;
  if (own == Layout::GreyAlpha) return Layout::Rgba;
  return own;
}

// Passes the depth on as a dictionary with a single entry. The 4 is the size in bytes of the
// int32_t that is put.
Result handOptions(refhost::Host& host, ExportAgent* agent, int32_t bitsPerPixel) {
  HostDictionary* options = host.newDictionary();
  if (!options) return kErrOutOfMemory;
  Result result = options->table->put(options, kDictInt32, &bitsPerPixel, 4, kBitsPerPixel);
  // Runs only when the entry went in, so `result` keeps the first failure. The dictionary is
  // released either way.
  if (result == kOk) result = agent->table->setOptions(agent, options);
  release(options);
  return result;
}

// Runs the export into `path`; the message names the step that failed.
bool exportRaster(PluginSession& session, const Raster& raster, Layout layout, int64_t depth, const std::string& path,
                  Progress* progress, std::string* error) {
  refhost::Host& host = session.host();
  ExportAgent* agent = nullptr;
  Result result = host.create(session.instance(), kExportAgentId, &agent);
  if (result != kOk) {
    *error = describeFailure("the plug-in made no ExportAgent", result);
    return false;
  }
  // Supplies one row at a time, converted straight into the buffer it is given, and moves the
  // progress on as a side effect. It holds `raster` by reference, so the raster has to outlive the
  // source.
  auto rowOf = [&raster, layout, progress](int32_t y, int32_t width, uint8_t* out) {
    convertRow(raster.row(y), raster.layout, out, layout, width);
    progress->advance(y + 1);
  };
  // A resolution of zero or less counts as none.
  int32_t resolution = raster.resolution > 0 ? raster.resolution : kDefaultResolution;
  HostImageSource* source = host.newGeneratedSource(raster.width, raster.height, layoutPixelType(layout), rowOf,
                                                    true, resolution);
  // `step` is set ahead of each call, so that whichever one fails is named in the single message
  // at the end.
  std::string step = "the ExportAgent refused the image source";
  result = agent->table->setSource(agent, source);
  // Without --depth the agent's setOptions is not called at all, and the plug-in goes by the
  // source's pixel type.
  if (result == kOk && depth != 0) {
    step = "the ExportAgent refused the export options";
    result = handOptions(host, agent, static_cast<int32_t>(depth));
  }
  if (result == kOk) {
    step = "cannot export to '" + path + "'";
    // Started before exportToFile, as rowOf reports its rows to it, and finished whether or not
    // the export succeeds.
    progress->start(raster.height);
    FileSpec spec = host.fileSpec(path);
    result = agent->table->exportToFile(agent, &spec);
    progress->finish();
  }
  // Every path past the creation of the source comes through here, so a failed step gives up both
  // references too.
  release(source);
  release(agent);
  if (result != kOk) *error = describeFailure(step, result);
  return result == kOk;
}

int runExport(const Arguments& arguments) {
  const std::string& in = arguments.positional[0];
  const std::string& out = arguments.positional[1];
  int64_t depth = 0;
  // The range passed to parseNumber still admits 25 to 31, so the two allowed values are tested by
  // themselves.
  if (arguments.has("depth") && (!parseNumber(arguments.value("depth"), 24, 32, &depth) || (depth != 24 && depth != 32))) {
    reportError("export", "--depth takes 24 or 32, not '" + arguments.value("depth") + "'");
    return kExitUsage;
  }
  // Tested before the image is read, so that a mistyped OUT is refused at once.
  if (lowerExtension(out) != ".qdx" && !arguments.has("force")) {
    reportError("export", "'" + out + "' does not end in .qdx; --force writes a QDX file there all the same");
    return kExitUsage;
  }
  Raster raster;
  std::string error;
  // The whole image is decoded before the plug-in is opened or the target created, so an
  // unreadable IN leaves OUT alone.
  if (!readImage(in, &raster, &error)) {
    reportError("export", error);
    return kExitFailure;
  }
  // An image without pixels is refused here and never reaches the plug-in.
  if (raster.width == 0 || raster.height == 0) {
    reportError("export", "'" + in + "' holds no pixels");
    return kExitFailure;
  }
  PluginSession session;
  if (!session.open(arguments.value("plugin"), &error)) {
    reportError("export", error);
    return kExitFailure;
  }
  TargetFile target(out, in);
  Progress progress("export " + out, arguments.has("quiet"));
  // Each step runs only if the one before it succeeded: the plug-in writes to the temporary path,
  // and commit follows a complete export only. The depth goes along beside the layout made from
  // it, because exportRaster also uses it to decide whether to hand over options.
  if (!target.create(&error) ||
      !exportRaster(session, raster, exportLayout(raster.layout, depth), depth, target.temporaryPath(), &progress,
                    &error) ||
      !target.commit(&error)) {
    reportError("export", "'" + in + "' to '" + out + "': " + error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const Command kExportCommand = {"export", "write an image as a QDX file", kHelp, kOptions, 2, runExport};
