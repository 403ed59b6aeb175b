/*
 * Turns the command line's output options into the WriteOptions for one chosen format. A table
 * first rules out options that don't belong to the format, and only then are the values read, so
 * the later code can rely on that match. The compression is read before the check that ties
 * quality to TIFF's JPEG compression, which depends on it. The first problem ends the reading with
 * a message in `error` and a result of false.
 */
#include "tool/cli/output_options.h"

namespace {

// Tiles of TIFF's --tile and --pyramid: the side most tiled-TIFF readers work best with.
constexpr int32_t kTileSide = 256;

struct FormatOption {
  const char* name;
  OutputFormat formats[2];  // the second may repeat the first
};

// An option missing from this table is accepted for every format, so a new one that suits only
// some formats needs a row here.
const FormatOption kFormatsOfOption[] = {
    {"quality", {OutputFormat::Jpeg, OutputFormat::Tiff}},
    {"subsample", {OutputFormat::Jpeg, OutputFormat::Jpeg}},
    {"progressive", {OutputFormat::Jpeg, OutputFormat::Jpeg}},
    {"compression", {OutputFormat::Png, OutputFormat::Tiff}},
    {"tile", {OutputFormat::Tiff, OutputFormat::Tiff}},
    {"pyramid", {OutputFormat::Tiff, OutputFormat::Tiff}},
};

bool formatTakes(const Arguments& arguments, OutputFormat format, std::string* error) {
  for (const FormatOption& option : kFormatsOfOption) {
    if (!arguments.has(option.name) || option.formats[0] == format || option.formats[1] == format) continue;
    std::string names = outputFormatName(option.formats[0]);
    // A row that repeats its format names it once in the message.
    if (option.formats[1] != option.formats[0]) names += std::string(" and ") + outputFormatName(option.formats[1]);
    *error = std::string("--") + option.name + " is for " + names + ", not " + outputFormatName(format);
    return false;
  }
  return true;
}

// One option with two meanings: a number for PNG, a name for TIFF. formatTakes has already refused
// it for other formats, so whatever is not PNG here is TIFF.
bool readCompression(const std::string& text, OutputFormat format, WriteOptions* options, std::string* error) {
  if (format == OutputFormat::Png) {
    int64_t level = 0;
    if (parseNumber(text, 0, 9, &level)) {
      // The range 0 to 9 was enforced by parseNumber, so the narrowing loses nothing.
      options->pngCompression = static_cast<int32_t>(level);
      return true;
    }
    *error = "--compression takes PNG's zlib level, 0 (none) to 9 (smallest), not '" + text + "'";
    return false;
  }
  static const struct {
    const char* name;
    TiffCompression compression;
  } kNames[] = {{"none", TiffCompression::None},
                {"deflate", TiffCompression::Deflate},
                {"lzw", TiffCompression::Lzw},
                {"jpeg", TiffCompression::Jpeg}};
  for (const auto& entry : kNames) {
    // The match is exact, including case: "lzw" is taken, "LZW" is refused.
    if (text == entry.name) {
      options->tiffCompression = entry.compression;
      return true;
    }
  }
  *error = "--compression takes none, deflate, lzw or jpeg for TIFF, not '" + text + "'";
  return false;
}

}  // namespace

// `options` is both input and output: its values on entry serve as defaults. After a false result
// it may be partly changed, for instance with the quality set and the compression refused, so it
// should not be used then.
bool readOutputOptions(const Arguments& arguments, OutputFormat format, WriteOptions* options, std::string* error) {
  if (!formatTakes(arguments, format, error)) return false;
  // Starting from the present value keeps it when --quality is not given.
  int64_t quality = options->jpegQuality;
  if (arguments.has("quality") && !parseNumber(arguments.value("quality"), 1, 100, &quality)) {
    *error = "--quality takes a JPEG quality, 1 to 100, not '" + arguments.value("quality") + "'";
    return false;
  }
  options->jpegQuality = static_cast<int32_t>(quality);
  if (arguments.has("subsample")) {
    std::string value = arguments.value("subsample");
    if (value == "on") {
      options->subsampling = Subsampling::On;
    } else if (value == "off") {
      options->subsampling = Subsampling::Off;
    } else if (value == "auto") {
      options->subsampling = Subsampling::Auto;
    } else {
      *error = "--subsample takes on, off or auto, not '" + value + "'";
      return false;
    }
  }
  options->progressive = arguments.has("progressive");
  if (arguments.has("compression") && !readCompression(arguments.value("compression"), format, options, error)) {
    return false;
  }
  // TIFF uses a quality only with JPEG compression, so `--quality 90 --compression lzw` is refused
  // instead of the quality being ignored.
  if (arguments.has("quality") && format == OutputFormat::Tiff && options->tiffCompression != TiffCompression::Jpeg) {
    *error = "--quality is for TIFF's --compression jpeg";
    return false;
  }
  options->pyramid = arguments.has("pyramid");
  // A pyramid implies tiles: --pyramid alone also sets the side to 256. With neither option
  // tiffTile keeps the value it came with.
  if (arguments.has("tile") || options->pyramid) options->tiffTile = kTileSide;
  options->memoryBound = maxMemoryBytes(arguments);
  return true;
}
