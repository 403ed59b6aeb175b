// qdx import IN.qdx OUT [--level N | --size WxH | --pyramid] [--region X,Y,W,H] [--as LAYOUT] [output options]
#include <memory>

#include "qdx/geometry.h"
#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "tool/cli/output_options.h"
#include "tool/cli/raster_target.h"
#include "tool/formats/image_writer.h"
#include "tool/qdxfile/import_check.h"
#include "tool/session/level_import.h"
#include "tool/sys/extension.h"
#include "tool/sys/target_file.h"

namespace {

// "level", "size" and "pyramid" are alternatives that this table can't express; readRequest and
// importFile refuse the combinations. The null name ends the table.
const OptionSpec kOptions[] = {{"level", true},       {"size", true},      {"region", true},    {"as", true},
                               {"quality", true},     {"subsample", true}, {"progressive", false},
                               {"compression", true}, {"tile", false},     {"pyramid", false},
                               {"format", true},      {"output", true},    {"jobs", true},
                               {nullptr, false}};

const char kHelp[] =
    "Usage: qdx import IN.qdx OUT [--level N | --size WxH | --pyramid] [--region X,Y,W,H] [--as LAYOUT]\n"
    "                  [--format NAME]\n"
    "                  [--quality Q] [--subsample on|off|auto] [--progressive] [--compression C] [--tile]\n"
    "                  [--plugin PATH] [--quiet]\n"
    "       qdx import IN.qdx... -o DIR [--format NAME] [-j N] [OPTIONS]\n"
    "\n"
    "Reads one level of a QDX file through the plug-in's ImportAgent and writes it as OUT, each row as\n"
    "it arrives. OUT's extension, in any case, picks the format: .png, .tif/.tiff, .jpg/.jpeg, .ppm, .pgm,\n"
    ".pam or .pnm (the Windows build: .ppm, .pgm, .pam and .pnm only). The file's resolution is carried\n"
    "over where the format holds one (PNG, TIFF, and JPEG but for CMYK).\n"
    "\n"
    "  --level N      the level to read, 0 (full size, the default) to 6; each is half the one before\n"
    "  --size WxH     the image at that size: the level of that size as it is, else the smallest level\n"
    "                 at least that size scaled with an area filter (each pixel the mean of those under\n"
    "                 it), reading only its tiles; e.g. --size 250x175\n"
    "  --region X,Y,W,H  only the part of the level (--level's, 0 by default) W x H pixels large at\n"
    "                 X,Y in its pixels, read from the tiles under it alone: the same pixels as that\n"
    "                 part of the whole level. A scaled size or a region is held whole, within\n"
    "                 --max-memory, and goes to a file, in rgb, rgba, grey or grey-alpha.\n"
    "  --as LAYOUT    rgb, rgba, grey, grey-alpha or cmyk: one of the layouts the file offers (an RGB\n"
    "                 file offers rgb, and rgba too with an alpha channel; a CMYK file cmyk and rgb; a\n"
    "                 grey file grey and rgb). Without it, the first offered layout the target holds.\n"
    "                 A grey target (.pgm, or --as grey) of a file that offers no grey takes its RGB and\n"
    "                 makes it grey by Rec. 601 luma, 0.299 R + 0.587 G + 0.114 B rounded, and says so.\n"
    "                 CMYK stays CMYK in TIFF, JPEG and PAM; PNG holds every layout but cmyk; JPEG holds\n"
    "                 rgb, grey and cmyk; .pnm is PPM for rgb and PGM for grey.\n"
    "  --quality Q    JPEG quality, 1 to 100 (default 90), for JPEG and TIFF's JPEG compression\n"
    "  --subsample on|off|auto\n"
    "                 JPEG: halve the chroma both ways (4:2:0, on) or keep it whole (4:4:4, off); auto,\n"
    "                 the default, keeps it whole from quality 90 up. Grey and CMYK are never subsampled.\n"
    "  --progressive  JPEG in several scans, each finer than the last; it is written from all of the\n"
    "                 image's coefficients at once (2 bytes a sample), within --max-memory\n"
    "  --compression C\n"
    "                 PNG: zlib's level, 0 (none) to 9 (smallest); the default, 1 over Paeth-filtered\n"
    "                 rows, is fast, and on photographs smaller than 6 over unfiltered rows.\n"
    "                 TIFF: none (the default), deflate or lzw (both over horizontal differences), or\n"
    "                 jpeg (at --quality; RGB as YCbCr 4:2:0)\n"
    "  --tile         TIFF in tiles of 256 x 256 pixels rather than strips of rows\n"
    "  --pyramid      TIFF: one tiled file whose pages are the file's levels, 0 to 6, each read through\n"
    "                 the plug-in as it stands in the file (none averaged again), the smaller ones marked\n"
    "                 as reduced-resolution images of the first; levels of no pixels are left out. Tiled-\n"
    "                 TIFF readers and servers take it as one zoomable image. --level and --size don't\n"
    "                 apply.\n"
    "  --format NAME  png, jpg, ppm, pgm, pam or pnm: the format when OUT is -, standard output\n"
    "                 (default pnm), which must not be a terminal. TIFF can't go to standard output,\n"
    "                 since it is written with seeks. With -o: the format of every target (default\n"
    "                 png; the Windows build: pam), also tif and jpg.\n"
    "  -o, --output DIR  write each IN as DIR/NAME.FORMAT, NAME being IN's name without .qdx (DIR\n"
    "                 is made if missing). A file that fails is named, the others go on, and the\n"
    "                 exit status is 1 when any failed.\n"
    "  -j, --jobs N   with -o: convert N files at once, each in a process of its own (default: one\n"
    "                 per processor this process may use, at most 64)\n"
    "\n"
    "The target is written aside and put in place when complete.\n";

// The target of the import: opened when the level begins, each row written
// as it arrives, renamed over OUT when the import has succeeded. With
// --pyramid, each level imported is a page of the one file, which is
// completed after the last.
class ImportTarget : public LevelSink {
 public:
  ImportTarget(std::string in, std::string out, OutputFormat format, WriteOptions options)
      : in_(std::move(in)), out_(std::move(out)), format_(format), options_(options) {
    // The writer is given a temporary path, so it is told the user's name for the file separately.
    // The member is read here because the parameter `out` has already been moved from.
    options_.shownName = out_;
  }

  bool begin(const ImageInfo& info, std::string* error) override {
    // Only the first begin creates a file. With a pyramid, importLevel calls begin again for each
    // further level, and the writer that is already open starts a new page.
    if (writer_) return writer_->startPage(info, error);
    std::string path = out_;
    // For standard output no TargetFile exists: the writer gets "-" as its path, and commit later
    // has nothing to rename.
    if (out_ != "-") {
      target_ = std::make_unique<TargetFile>(out_, in_);
      if (!target_->create(error)) return false;
      path = target_->temporaryPath();
    }
    writer_ = openImageWriter(path, format_, info, options_, error);
    return writer_ != nullptr;
  }

  // The row number is ignored, so rows must arrive from top to bottom. The writer exists only
  // after a successful begin, which must come first.
  bool putRow(int32_t, const uint8_t* data, std::string* error) override { return writer_->writeRow(data, error); }
  bool putRows(int32_t, int32_t count, const uint8_t* data, size_t rowBytes, std::string* error) override {
    return writer_->writeRows(data, count, rowBytes, error);
  }

  // A pyramid's file is not finished when one level ends, since more pages may follow; commit
  // finishes it instead. A single image is completed here.
  bool end(std::string* error) override { return options_.pyramid || writer_->finish(error); }
  int32_t rowsGathered() const override { return writer_->rowsGathered(); }

  // After a successful import: the pyramid's file completed, and the
  // temporary file becomes OUT.
  bool commit(std::string* error) {
    // The writer must finish before the rename, otherwise OUT would be put in place without the
    // end of its data. If finishing fails, the rename is skipped.
    if (options_.pyramid && !writer_->finish(error)) return false;
    return !target_ || target_->commit(error);
  }
  std::string inTargetTerms(const std::string& message) const {
    return target_ ? target_->inTargetTerms(message) : message;
  }

 private:
  std::string in_, out_;
  OutputFormat format_;
  WriteOptions options_;
  // Members are destroyed in reverse order, so the writer declared below goes first, while the
  // TargetFile whose path it writes to still exists.
  std::unique_ptr<TargetFile> target_;
  std::unique_ptr<ImageWriter> writer_;
};

// Splits at the first 'x': "250x175" gives 250 and 175. A second 'x', a capital 'X' or a missing
// side fails in parseNumber or in the search. The outputs are set only when both sides parse.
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
  // The two options would name different levels, so neither is given precedence.
  if (arguments.has("level") && arguments.has("size")) {
    *error = "--level and --size both choose the level: give one";
    return false;
  }
  int64_t level = 0;
  // The range is wider than the levels a file has, so a number such as 9 passes here and is
  // refused later, where the message can say that the level does not exist.
  if (arguments.has("level") && !parseNumber(arguments.value("level"), 0, 1000, &level)) {
    *error = "--level takes a level number, 0 to 6, not '" + arguments.value("level") + "'";
    return false;
  }
  request->level = static_cast<int32_t>(level);
  if (arguments.has("size")) {
    request->bySize = true;
    if (!parseSize(arguments.value("size"), &request->width, &request->height)) {
      *error = "--size takes WIDTHxHEIGHT, e.g. 250x175, not '" + arguments.value("size") + "'";
      return false;
    }
  }
  if (arguments.has("as")) {
    // hasLayout tells a layout the user asked for from the default one; importFile tests it
    // against the target only when it is set.
    request->hasLayout = true;
    if (!layoutFromName(arguments.value("as"), &request->layout)) {
      *error = "--as takes rgb, rgba, grey, grey-alpha or cmyk, not '" + arguments.value("as") + "'";
      return false;
    }
  }
  return true;
}

// By OUT's extension, or --format for standard output.
bool readFormat(const Arguments& arguments, const std::string& out, OutputFormat* format, std::string* error) {
  if (out == "-") {
    // PNM is the default for standard output, since there is no extension to go by.
    std::string name = arguments.has("format") ? arguments.value("format") : "pnm";
    if (outputFormatNamed(name, format)) return true;
    *error = "--format takes png, jpg, ppm, pgm, pam or pnm, not '" + name + "'";
    return false;
  }
  // A worker of a batch comes through here with a file name, so the batch must hold --format back
  // or each conversion would end in this error.
  if (arguments.has("format")) {
    *error = "--format is for OUT - (standard output); a file's extension gives its format";
    return false;
  }
  if (outputFormatOf(out, format)) return true;
  *error = "'" + out + "' names no format qdx writes (.png, .tif, .tiff, .jpg, .jpeg, .ppm, .pgm, .pam, .pnm)";
  return false;
}

struct Region {
  bool given = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// --region X,Y,W,H; false with the message for a usage error.
bool readRegion(const Arguments& arguments, Region* region, std::string* error) {
  if (!arguments.has("region")) return true;
  // The added comma lets the fourth number end like the other three, so one loop reads them all.
  // "0,0,1024,768" becomes 13 characters, and `at` stands at 13 after the last comma.
  std::string text = arguments.value("region") + ",";
  int64_t values[4] = {};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', at);
    // X and Y may be 0, while width and height must be at least 1, so a region is never empty. An
    // upper bound of 0x7FFFFFFF makes the casts to int32_t below exact.
    if (comma == std::string::npos || !parseNumber(text.substr(at, comma - at), i < 2 ? 0 : 1, 0x7FFFFFFF, &values[i])) {
      *error = "--region takes X,Y,WIDTH,HEIGHT in pixels of the level, e.g. 0,0,1024,768, not '" +
               arguments.value("region") + "'";
      return false;
    }
    at = comma + 1;
  }
  // Text left after four numbers means that too many were given: for "1,2,3,4,5" `at` is 8 while
  // the text has 10 characters. The region is stored only when neither error applies, and the
  // message tells which one did.
  if (at != text.size() || arguments.has("size")) {
    *error = at != text.size() ? "--region takes four numbers, not '" + arguments.value("region") + "'"
                               : "--region and --size both give the size: give one";
    return false;
  }
  *region = {true, int32_t(values[0]), int32_t(values[1]), int32_t(values[2]), int32_t(values[3])};
  return true;
}

// Whether a level of the file has that size, which the plug-in delivers as it is.
// A file whose header can't be read goes to the plug-in too, to be named for it.
bool isALevelSize(const std::string& in, int32_t width, int32_t height) {
  QdxFile facts;
  std::string ignored;
  // True sends the file down the plug-in route, where opening it again produces the error;
  // `ignored` is dropped for that reason.
  if (!openQdxFile(in, &facts, &ignored)) return true;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(facts.header, level);
    // Both sides must match exactly. In a 4000x2800 file 250x175 is level 4 and is taken as it
    // stands, while 300x200 matches no level and is scaled from the tiles.
    if (size.width == width && size.height == height) return true;
  }
  return false;
}

// A region of a level, or the image at a size no level has: read from the
// tiles under it alone, scaled from the smallest level at least that large.
int importFromTiles(const Arguments& arguments, const std::string& in, const std::string& out, OutputFormat format,
                    const WriteOptions& options, const LevelRequest& request, const Region& region) {
  if (out == "-") {
    reportError("import", "a region or a size no level has is written to a file, not to standard output");
    return kExitUsage;
  }
  RasterTarget target;
  target.in = in;
  target.out = out;
  target.format = format;
  target.options = options;
  target.hasLayout = request.hasLayout;
  target.layout = request.layout;
  target.memoryBound = maxMemoryBytes(arguments);
  // The shape is worked out in a callback because it depends on the file's header, which
  // writeRasterTarget supplies. It captures by reference, so it must not outlive this call.
  auto shape = [&](const QdxHeader& header, RasterRequest* raster, std::string* error) {
    if (region.given) {
      // readRequest lets level numbers up to 1000 through, so the level is checked here before
      // regionOfLevel uses it.
      if (request.level >= kLevelCount) {
        *error = "level " + std::to_string(request.level) + " does not exist; the file has levels 0 to 6";
        return false;
      }
      return regionOfLevel(header, request.level, region.x, region.y, region.width, region.height, raster, error);
    }
    // For a size, the source is the whole image and the output is what --size asked for; the level
    // to scale from is not chosen here.
    raster->width = header.width;
    raster->height = header.height;
    raster->outWidth = request.width;
    raster->outHeight = request.height;
    return true;
  };
  std::string error;
  if (!writeRasterTarget(target, shape, &error)) {
    reportError("import", error);
    return kExitFailure;
  }
  return kExitOk;
}

// The levels of a pyramid: all of the file's but those of no pixels, which
// the plug-in does not deliver, each left out with a note.
bool pyramidLevels(const std::string& in, bool quiet, std::vector<int32_t>* levels, std::string* error) {
  QdxFile facts;
  if (!openQdxFile(in, &facts, error)) return false;
  // The caller's list already holds the default level, so it is emptied before the levels with
  // pixels are added; otherwise level 0 would be written twice.
  levels->clear();
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(facts.header, level);
    // One side of zero is enough to leave a level out, as a long thin image can shrink to 31x0.
    // The levels are added from 0 upwards, so the full-size one becomes the first page.
    if (size.width > 0 && size.height > 0) {
      levels->push_back(level);
    } else if (!quiet) {
      reportNote("import", "level " + std::to_string(level) + " of '" + in + "' has no pixels (" +
                               std::to_string(size.width) + "x" + std::to_string(size.height) +
                               "): left out of the pyramid");
    }
  }
  // An empty list is an error, which lets importFile read levels[0] without a test.
  if (!levels->empty()) return true;
  *error = "'" + in + "' has no level with pixels: no pyramid to write";
  return false;
}

// One file, as a worker of a batch converts it too.
int importFile(const Arguments& arguments, const std::string& in, const std::string& out) {
  LevelRequest request;
  WriteOptions options;
  OutputFormat format;
  std::string error;
  // The format must be known before readOutputOptions, which takes it to interpret the rest. The
  // first failure skips the later steps and leaves its message in `error`.
  if (!readRequest(arguments, &request, &error) || !readFormat(arguments, out, &format, &error) ||
      !readOutputOptions(arguments, format, &options, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  // Past this point a pyramid has no region and no size, so it can't turn into importFromTiles,
  // which writes a single image.
  if (options.pyramid && (arguments.has("level") || arguments.has("size") || arguments.has("region"))) {
    reportError("import", "--pyramid writes every level: --level, --size and --region don't go with it");
    return kExitUsage;
  }
  // A format can be known by name and still not be built in; that is a failure of this build
  // rather than of usage, hence status 1.
  if (!outputFormatAvailable(format)) {
    reportError("import", std::string("this build of qdx writes PPM, PGM and PAM only, not ") + outputFormatName(format));
    return kExitFailure;
  }
  if (out == "-" && standardOutputIsTerminal()) {
    reportError("import", "standard output is a terminal, and the image is binary: redirect it, or name a file");
    return kExitFailure;
  }
  // Formats written with seeks need a file they can move about in, so they are refused here before
  // anything is opened.
  if (out == "-" && !outputFormatStreams(format)) {
    reportError("import", std::string(outputFormatName(format)) +
                              " can't go to standard output, since it is written with seeks: name a file");
    return kExitFailure;
  }
  // Only a layout named with --as is tested here. Without one, the `accepts` callback below limits
  // the choice to what the target holds.
  if (request.hasLayout && !outputFormatHolds(format, request.layout)) {
    reportError("import", "'" + out + "' cannot hold " + layoutName(request.layout) +
                              " pixels: choose another --as, or a .tif or .pam target");
    return kExitFailure;
  }
  Region region;
  if (!readRegion(arguments, &region, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  // This route leaves before the session is opened, so regions and scaled sizes are read without
  // loading the plug-in. A size that is exactly a level's goes on below, with the plug-in finding
  // the level by that size.
  if (region.given || (request.bySize && !isALevelSize(in, request.width, request.height))) {
    return importFromTiles(arguments, in, out, format, options, request, region);
  }
  // The format is captured by value, so the callback doesn't depend on the local variable. It is
  // asked about layouts the file offers, so that a PNG target, for example, doesn't end up with
  // CMYK.
  request.accepts = [format](Layout layout) { return outputFormatHolds(format, layout); };
  PluginSession session;
  if (!session.open(arguments.value("plugin"), maxMemoryBytes(arguments), &error)) {
    reportError("import", error);
    return kExitFailure;
  }
  ImportTarget target(in, out, format, options);
  bool quiet = arguments.has("quiet");
  // An ordinary import is a list of one level, so the loop below serves both cases; pyramidLevels
  // replaces the list for a pyramid.
  std::vector<int32_t> levels = {request.level};
  if (options.pyramid && !pyramidLevels(in, quiet, &levels, &error)) {
    reportError("import", error);
    return kExitFailure;
  }
  // One target and one session serve the whole loop: the first level opens the file, and each
  // later one adds a page. A failure returns before commit, so an existing OUT is not replaced by
  // a partial pyramid.
  for (int32_t level : levels) {
    request.level = level;
    LevelOutcome outcome;
    Progress progress("import " + in + (options.pyramid ? " level " + std::to_string(level) : ""), quiet);
    if (!importLevel(session, in, request, &target, &progress, &outcome, &error)) {
      reportError("import", target.inTargetTerms(error));
      return kExitFailure;
    }
    // The change to grey would be the same for each page, so it is told only with the first level
    // written.
    if (outcome.greyFromColour && level == levels[0] && !quiet) {
      reportNote("import", "'" + in + "' offers no grey: its " + layoutName(outcome.colourTaken) +
                               " made grey by Rec. 601 luma, 0.299 R + 0.587 G + 0.114 B, rounded");
    }
  }
  // Nothing appears under OUT's name until here. For a pyramid this also finishes the file, so a
  // write error can still surface at this step.
  if (!target.commit(&error)) {
    reportError("import", target.inTargetTerms(error));
    return kExitFailure;
  }
  return kExitOk;
}

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// The default must be a format this build can write: PNG needs the image libraries, while PAM does
// not and still holds colour, grey and alpha.
const char kBatchFormat[] = "png";
#else
const char kBatchFormat[] = "pam";
#endif

// IN... -o DIR: each to DIR/NAME.FORMAT, in --format's format (PNG unless told).
int importBatch(const Arguments& arguments) {
  LevelRequest request;
  WriteOptions options;
  OutputFormat format;
  // The name is lower-cased because it serves twice: to look up the format, and as the extension
  // of each target, from which the workers find the format again.
  std::string name = arguments.has("format") ? lowerCase(arguments.value("format")) : kBatchFormat;
  std::string error;
  Region region;
  // The parsed request and region are dropped afterwards. They are read here so that a bad option
  // is reported once, before any worker starts.
  if (!readRequest(arguments, &request, &error) || !readRegion(arguments, &region, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  if (!outputFormatNamed(name, &format)) {
    reportError("import", "--format takes png, tif, jpg, ppm, pgm, pam or pnm, not '" + name + "'");
    return kExitUsage;
  }
  // The output options are tested against the batch's one format, the same that each worker will
  // derive from its target's extension.
  if (!readOutputOptions(arguments, format, &options, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  std::vector<BatchJob> jobs;
  // With --format tif, "a/photo.qdx" and -o out, the job writes out/photo.tif. Two inputs of one
  // name from different folders would share that target, so the plan fails.
  if (!planBatch(arguments.positional, arguments.value("output"), "." + name, &jobs, &error)) {
    reportError("import", error);
    return kExitUsage;
  }
  // --format is held back because importFile refuses it for a file target; the extension given
  // above already carries the choice.
  return runBatch(kImportCommand, arguments, jobs, {"format"}, importFile);
}

int runImport(const Arguments& arguments) {
  const std::vector<std::string>& words = arguments.positional;
  // -o decides the form before the words are counted, so two words with -o are two inputs, not an
  // input and an output. hasFiles has already reported an empty list.
  if (arguments.has("output")) return hasFiles("import", arguments) ? importBatch(arguments) : kExitUsage;
  if (words.size() == 2) return importFile(arguments, words[0], words[1]);
  reportError("import", "expects IN.qdx OUT, or IN.qdx... -o DIR (see `qdx import --help`)");
  return kExitUsage;
}

}  // namespace

// With -1 runImport counts the words itself, since one import needs two and a batch takes one or
// more.
const Command kImportCommand = {"import", "read one level of a QDX file into PNG, TIFF, JPEG, PPM or PAM", kHelp,
                                kOptions, -1, runImport};
