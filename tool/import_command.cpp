// qdx import IN.qdx OUT [--level N | --size WxH] [--as LAYOUT]
#include "tool/commands.h"
#include "tool/qdx_input.h"
#include "tool/image_io.h"
#include "tool/level_import.h"
#include "tool/target_file.h"

namespace {

// The flag marks options that take a value, and the null name ends the list.
const OptionSpec kOptions[] = {{"level", true}, {"size", true}, {"as", true}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx import IN.qdx OUT [--level N | --size WxH] [--as LAYOUT] [--plugin PATH] [--quiet]\n"
    "\n"
    "Reads one level of a QDX file through the plug-in's ImportAgent and writes it as OUT, whose\n"
    "extension picks the format: .png, .tif/.tiff, .ppm, .pgm or .pam (the Windows build: .ppm, .pgm and\n"
    ".pam only). The file's resolution is carried over where the format holds one (PNG, TIFF).\n"
    "\n"
    "  --level N      the level to read, 0 (full size, the default) to 6; each is half the one before\n"
    "  --size WxH     the level of that size instead, e.g. --size 250x175\n"
    "  --as LAYOUT    rgb, rgba, grey, grey-alpha or cmyk: one of the layouts the file offers (an RGB\n"
    "                 file offers rgb, and rgba too with an alpha channel; a CMYK file cmyk and rgb; a\n"
    "                 grey file grey and rgb). Without it, the first offered layout the target holds.\n"
    "                 CMYK stays CMYK in TIFF and PAM; PNG holds every layout but cmyk.\n"
    "\n"
    "The target is written under a temporary name beside it and renamed when complete.\n";

// Splits at the first 'x': "250x175" gives 250 and 175, while "250" has no 'x' and fails. The
// limits passed to parseNumber keep both numbers within int32_t. The outputs are set only after
// both halves parse.
bool parseSize(const std::string& text, int32_t* width, int32_t* height) {
  size_t x = text.find('x');
  int64_t w = 0, h = 0;
  if (x == std::string::npos || !parseNumber(text.substr(0, x), 0, 0x7FFFFFFF, &w) ||
      !parseNumber(text.substr(x + 1), 0, 0x7FFFFFFF, &h)) {
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// Fills the request from the options; false with the message for a usage error.
bool readRequest(const Arguments& arguments, LevelRequest* request, std::string* error) {
  // Tested before either value is parsed, so giving both is reported as a conflict even if one of
  // them is malformed.
  if (arguments.has("level") && arguments.has("size")) {
    *error = "--level and --size both choose the level: give one";
    return false;
  }
  int64_t level = 0;
  if (arguments.has("level") && !parseNumber(arguments.value("level"), 0, 1000, &level)) {
    *error = "--level takes a level number, 0 to 6, not '" + arguments.value("level") + "'";
    return false;
  }
  // Without --level this is 0, the full size. It is set even when --size is given, where bySize
  // makes the receptor go by width and height instead.
  request->level = static_cast<int32_t>(level);
  if (arguments.has("size")) {
    request->bySize = true;
    if (!parseSize(arguments.value("size"), &request->width, &request->height)) {
      *error = "--size takes WIDTHxHEIGHT, e.g. 250x175, not '" + arguments.value("size") + "'";
      return false;
    }
  }
  if (arguments.has("as")) {
    // Tells the receptor to use this layout; otherwise it takes the first offered one that the
    // accepts callback allows.
    request->hasLayout = true;
    if (!layoutFromName(arguments.value("as"), &request->layout)) {
      *error = "--as takes rgb, rgba, grey, grey-alpha or cmyk, not '" + arguments.value("as") + "'";
      return false;
    }
  }
  return true;
}

// Runs from cheap checks to costly ones: options, target format, input file, plug-in, import, and
// last the target. Mistakes in the command line exit with kExitUsage, and later failures with
// kExitFailure.
int runImport(const Arguments& arguments) {
  const std::string& in = arguments.positional[0];
  const std::string& out = arguments.positional[1];
  LevelRequest request;
  std::string error;
  if (!readRequest(arguments, &request, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  ImageFormat format;
  // JPEG is an extension formatFromExtension can recognise but not a format this command writes,
  // so it is turned away with the unknown ones.
  if (!formatFromExtension(out, &format) || format == ImageFormat::Jpeg) {
    reportError("import", "'" + out + "' names no format qdx writes (.png, .tif, .tiff, .ppm, .pgm, .pam)");
    return kExitUsage;
  }
  if (!formatAvailable(format)) {
    reportError("import", std::string("this build of qdx writes PPM/PGM/PAM only, not ") + formatName(format));
    return kExitFailure;
  }
  // An explicit --as that the target can't hold is refused here, before the plug-in is loaded or
  // any pixel is read. Without --as the same test reaches the receptor through accepts.
  if (request.hasLayout && !formatHolds(format, out, request.layout)) {
    reportError("import", "'" + out + "' cannot hold " + layoutName(request.layout) +
                              " pixels: choose another --as, or a .tif or .pam target");
    return kExitFailure;
  }
  // Captures copies of the format and path, so the callback doesn't depend on the lifetime of
  // these locals.
  request.accepts = [format, out](Layout layout) { return formatHolds(format, out, layout); };
  PluginSession session;
  // The short circuit means the plug-in isn't opened for an input that has already failed its
  // check.
  if (!checkQdxInput(in, &error) || !session.open(arguments.value("plugin"), &error)) {
    reportError("import", error);
    return kExitFailure;
  }
  LevelOutcome outcome;
  Progress progress("import " + in, arguments.has("quiet"));
  if (!importLevel(session, in, request, &progress, &outcome, &error)) {
    reportError("import", error);
    return kExitFailure;
  }
  // A level can be imported successfully and still have no pixels. Stopping before the TargetFile
  // exists means no output is started for it.
  if (outcome.raster.width == 0 || outcome.raster.height == 0) {
    reportError("import", "the chosen level of '" + in + "' is empty (" + std::to_string(outcome.raster.width) +
                              "x" + std::to_string(outcome.raster.height) + " pixels); nothing written");
    return kExitFailure;
  }
  TargetFile target(out, in);
  // The order is fixed: create the temporary file, write the image to it, then commit it under the
  // real name. A failed step skips the rest, so a partly written image is not committed.
  if (!target.create(&error) || !writeImage(target.temporaryPath(), outcome.raster, &error) ||
      !target.commit(&error)) {
    reportError("import", error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// The 2 is the number of positional arguments; runImport indexes IN and OUT without checking the
// count itself.
const Command kImportCommand = {"import", "read one level of a QDX file into PNG, TIFF, PPM or PAM", kHelp,
                                kOptions, 2, runImport};
