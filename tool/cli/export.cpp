// qdx export IN OUT.qdx [--depth 24|32] [--page N] [--no-rotate] [--keep-values], or IN... -o DIR [-j N]
#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "tool/formats/image_preparation.h"
#include "tool/formats/image_reader.h"
#include "tool/session/image_export.h"
#include "tool/session/plugin_session.h"
#include "tool/sys/extension.h"
#include "tool/sys/progress.h"
#include "tool/sys/target_file.h"

namespace {

// "output" is what switches runExport from one file to a batch. The null name ends the table for
// findOption.
const OptionSpec kOptions[] = {{"depth", true},      {"page", true},         {"force", false},
                               {"no-rotate", false}, {"keep-values", false}, {"output", true},
                               {"jobs", true},       {nullptr, false}};

const char kHelp[] =
    "Usage: qdx export IN OUT.qdx [--depth 24|32] [--page N] [--no-rotate] [--keep-values] [--force]\n"
    "                  [--plugin PATH] [--quiet]\n"
    "       qdx export IN... -o DIR [-j N] [OPTIONS]\n"
    "\n"
    "Writes the image IN as the QDX file OUT through the plug-in's ExportAgent: the tool hands the\n"
    "image to the agent as a host image source, and the plug-in writes all seven levels. Rows are\n"
    "read from IN as the plug-in takes them, so the image is never held whole.\n"
    "IN is a PNG, JPEG, TIFF (grey, palette, RGB, RGBA or CMYK; strips or tiles; 8 or 16 bits), PPM,\n"
    "PGM or PAM image (the Windows build: PPM, PGM and PAM only); \"-\" reads standard input (not\n"
    "TIFF). Grey images go in as RGB, grey with alpha as RGBA; 16-bit samples keep their high byte\n"
    "(other PNM maxvals are scaled, rounded to the nearest), and the tool says so.\n"
    "CMYK goes in as it is; taken as RGB, a pixel is R = 255 - C - K, clipped at 0 (and so for G, B).\n"
    "An interlaced PNG or a progressive JPEG must be read whole first: it is, within --max-memory.\n"
    "An image stored turned or mirrored (EXIF orientation in JPEG's APP1, PNG's eXIf chunk before the\n"
    "pixels, or TIFF's Orientation tag) is written upright. Orientations other than a left-right\n"
    "mirror take rows out of order, so the stored image first goes to an unnamed temporary file (in\n"
    "TMPDIR, else /tmp; as large as the image's pixels), and the turn holds no more than a few MB.\n"
    "An embedded ICC profile (PNG iCCP, JPEG APP2, TIFF's ICC tag) other than sRGB's: RGB and grey\n"
    "are converted to sRGB through LittleCMS (relative colorimetric), since QDX holds no profile;\n"
    "CMYK keeps its values, and the profile is dropped. Each such change is noted on standard error\n"
    "(not with --quiet).\n"
    "\n"
    "  --depth 24     24-bit colour: RGB without alpha\n"
    "  --depth 32     32-bit colour with alpha (opaque where the image has none)\n"
    "                 Either way the choice reaches the plug-in as its export options\n"
    "                 (\"PixelFormat_BitsPerPixel\"). Without --depth the image's own layout decides:\n"
    "                 RGB, RGBA or CMYK.\n"
    "  --page N       the page of a TIFF with several, from 0 (default 0)\n"
    "  --no-rotate    keep the rows in their stored order, whatever the EXIF orientation says\n"
    "  --keep-values  keep the values of an image with an ICC profile as they are, unconverted\n"
    "  --force        write OUT even when its name does not end in .qdx\n"
    "  -o, --output DIR  write each IN as DIR/NAME.qdx, NAME being IN's name without its\n"
    "                 extension (DIR is made if missing). A file that fails is named, the others\n"
    "                 go on, and the exit status is 1 when any failed.\n"
    "  -j, --jobs N   with -o: convert N files at once, each in a process of its own (default: one\n"
    "                 per processor this process may use, at most 64)\n"
    "\n"
    "OUT is written aside and put in place when complete: a failed export leaves an existing OUT as\n"
    "it was, and OUT - is refused (a QDX file is written with seeks). The image's resolution goes\n"
    "into the file (72 ppi if it has none; at most 2147483, the most the header holds).\n";

// A depth of 0 means that --depth was not given and the image's own layout decides; readOptions
// lets no other value through but 24 and 32.
struct ExportOptions {
  int64_t depth = 0;
  int64_t page = 0;
};

// False, once said, for a usage error.
bool readOptions(const Arguments& arguments, ExportOptions* options) {
  int64_t& depth = options->depth;
  // The range alone would let 25 to 31 pass, so the two valid depths are compared as well.
  if (arguments.has("depth") && (!parseNumber(arguments.value("depth"), 24, 32, &depth) || (depth != 24 && depth != 32))) {
    reportError("export", "--depth takes 24 or 32, not '" + arguments.value("depth") + "'");
    return false;
  }
  // The upper bound also keeps the later cast of the page to int32_t from losing anything.
  if (arguments.has("page") && !parseNumber(arguments.value("page"), 0, 65535, &options->page)) {
    reportError("export", "--page takes a page number from 0, not '" + arguments.value("page") + "'");
    return false;
  }
  return true;
}

// One file, as a worker of a batch converts it too.
int exportFile(const Arguments& arguments, const std::string& in, const std::string& out) {
  // The options are parsed again here because this function is also the batch's ConvertOne, which
  // receives only the arguments and two paths.
  ExportOptions options;
  if (!readOptions(arguments, &options)) return kExitUsage;
  int64_t depth = options.depth, page = options.page;
  // Both tests of the target's name come before the input is opened, so a usage error costs no
  // reading and creates no file.
  if (out == "-") {
    reportError("export", "a QDX file can't go to standard output, since it is written with seeks: name a file");
    return kExitUsage;
  }
  if (lowerExtension(out) != ".qdx" && !arguments.has("force")) {
    reportError("export", "'" + out + "' does not end in .qdx; --force writes a QDX file there all the same");
    return kExitUsage;
  }
  ReadOptions readOptions;
  readOptions.page = static_cast<int32_t>(page);
  // The reader and the preparation below get the same bound, and the plug-in session gets it again
  // when it opens.
  readOptions.memoryBound = maxMemoryBytes(arguments);
  std::string error;
  Preparation preparation;
  preparation.keepStoredOrder = arguments.has("no-rotate");
  preparation.keepValues = arguments.has("keep-values");
  preparation.memoryBound = readOptions.memoryBound;
  std::vector<std::string> notes;
  std::unique_ptr<ImageReader> reader = openImageReader(in, readOptions, &error);
  // Ownership of the reader moves into prepareImage, which hands back the reader to use from here
  // on. A null from either step means `error` is filled, so one test covers both.
  if (reader) reader = prepareImage(std::move(reader), in, preparation, &notes, &error);
  if (!reader) {
    reportError("export", error);
    return kExitFailure;
  }
  // The notes are gathered during preparation and printed only once it has succeeded, so a failed
  // file reports its error without them.
  if (!arguments.has("quiet")) {
    for (const std::string& note : notes) reportNote("export", note);
  }
  const ImageInfo& info = reader->info();
  // An image with no width or height is refused here, before the plug-in is loaded or a temporary
  // file exists.
  if (info.width == 0 || info.height == 0) {
    reportError("export", "'" + in + "' holds no pixels");
    return kExitFailure;
  }
  int32_t resolution = exportResolution(info.resolution);
  // This message doesn't stop the export: the file is still written, with the largest value the
  // header can record, and the exit status is unaffected. It goes out even with --quiet, since it
  // is no note.
  if (info.resolution > kLargestQdxResolution) {
    reportError("export", "'" + in + "' gives " + std::to_string(info.resolution) +
                              " pixels per inch, more than a QDX header holds; the file records " +
                              std::to_string(kLargestQdxResolution));
  }
  // The plug-in is opened only after the input has been read far enough to be accepted, so a bad
  // image fails without loading it.
  PluginSession session;
  if (!session.open(arguments.value("plugin"), maxMemoryBytes(arguments), &error)) {
    reportError("export", error);
    return kExitFailure;
  }
  TargetFile target(out, in);
  Progress progress("export " + out, arguments.has("quiet"));
  // The order matters: the temporary file is created, the plug-in writes into it, and only a
  // complete export is committed to OUT. The first step that fails skips the rest, so commit never
  // sees a partial file.
  if (!target.create(&error) ||
      !exportImage(session, *reader, exportLayout(info.layout, depth), depth, resolution, target.temporaryPath(),
                   &progress, &error) ||
      !target.commit(&error)) {
    // The plug-in worked on the temporary path, so the error goes through inTargetTerms before it
    // is shown next to the user's own file names.
    reportError("export", "'" + in + "' to '" + out + "': " + target.inTargetTerms(error));
    return kExitFailure;
  }
  return kExitOk;
}

int runExport(const Arguments& arguments) {
  ExportOptions options;
  // The parsed values are not used here. Testing them first makes a bad --depth or --page end the
  // command once, rather than once for each worker of a batch.
  if (!readOptions(arguments, &options)) return kExitUsage;
  const std::vector<std::string>& words = arguments.positional;
  if (!arguments.has("output")) {
    // Without -o exactly two words are accepted, input then output; three inputs with -o forgotten
    // end in the usage message below.
    if (words.size() == 2) return exportFile(arguments, words[0], words[1]);
    reportError("export", "expects IN OUT.qdx, or IN... -o DIR (see `qdx export --help`)");
    return kExitUsage;
  }
  std::vector<BatchJob> jobs;
  std::string error;
  // hasFiles prints its own message, so only the status is left to return.
  if (!hasFiles("export", arguments)) return kExitUsage;
  if (!planBatch(words, arguments.value("output"), ".qdx", &jobs, &error)) {
    reportError("export", error);
    return kExitUsage;
  }
  // Nothing more is held back from the workers, so --depth, --page, --force and the rest reach
  // each exportFile as they were given.
  return runBatch(kExportCommand, arguments, jobs, {}, exportFile);
}

}  // namespace

// The count of words depends on -o, so -1 leaves the check to runExport.
const Command kExportCommand = {"export", "write an image as a QDX file", kHelp, kOptions, -1, runExport};
