/*
 * Picks the output format from a name or extension, says what each format can hold, and opens the
 * matching row writer. openImageWriter refuses an impossible request before it opens anything,
 * then passes an open OutputFile to the writer, or for TIFF the path. The writers derive from
 * ImageWriter, whose defaults here suit a format that takes one image, a row at a time.
 */
#include "tool/formats/image_writer.h"

#include "tool/formats/format_writers.h"
#include "tool/sys/extension.h"

namespace {

struct FormatEntry {
  OutputFormat format;
  const char* name;
  const char* extensions[2];  // lower case; the second may be null
  bool needsLibrary;
};

// Holds each OutputFormat value, so entryOf falls back to the first entry only for a value outside
// the enumeration. The extensions also serve as the names that `--format` accepts.
const FormatEntry kFormats[] = {
    {OutputFormat::Png, "PNG", {"png", nullptr}, true},  {OutputFormat::Tiff, "TIFF", {"tif", "tiff"}, true},
    {OutputFormat::Jpeg, "JPEG", {"jpg", "jpeg"}, true}, {OutputFormat::Ppm, "PPM", {"ppm", nullptr}, false},
    {OutputFormat::Pgm, "PGM", {"pgm", nullptr}, false}, {OutputFormat::Pam, "PAM", {"pam", nullptr}, false},
    {OutputFormat::Pnm, "PNM", {"pnm", nullptr}, false},
};

const FormatEntry& entryOf(OutputFormat format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
  return kFormats[0];
}

}  // namespace

bool outputFormatOf(const std::string& path, OutputFormat* format) {
  std::string extension = lowerExtension(path);
  // The extension comes with its dot, which substr(1) drops: "a.TIF" gives ".tif", then "tif",
  // then Tiff. A path without an extension is refused before substr.
  return !extension.empty() && outputFormatNamed(extension.substr(1), format);
}

bool outputFormatNamed(const std::string& name, OutputFormat* format) {
  std::string extension = lowerCase(name);
  for (const FormatEntry& entry : kFormats) {
    for (const char* known : entry.extensions) {
      // The null test comes first, as comparing a string with a null pointer is undefined. On no
      // match `*format` stays unwritten.
      if (known && extension == known) {
        *format = entry.format;
        return true;
      }
    }
  }
  return false;
}

const char* outputFormatName(OutputFormat format) { return entryOf(format).name; }

bool outputFormatAvailable(OutputFormat format) {
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  (void)format;
  return true;
#else
  return !entryOf(format).needsLibrary;
#endif
}

// Nothing is converted to make a layout fit: JPEG refuses the layouts with alpha, and PPM refuses
// grey, though PNM takes both Rgb and Grey.
bool outputFormatHolds(OutputFormat format, Layout layout) {
  switch (format) {
    case OutputFormat::Png: return layout != Layout::Cmyk;
    case OutputFormat::Tiff: return true;
    case OutputFormat::Jpeg: return layout == Layout::Rgb || layout == Layout::Grey || layout == Layout::Cmyk;
    case OutputFormat::Ppm: return layout == Layout::Rgb;
    case OutputFormat::Pgm: return layout == Layout::Grey;
    case OutputFormat::Pam: return true;
    case OutputFormat::Pnm: return layout == Layout::Rgb || layout == Layout::Grey;
  }
  return false;
}

bool outputFormatStreams(OutputFormat format) { return format != OutputFormat::Tiff; }

// `rowBytes` is the distance between rows, which may exceed a row's pixels: at 3072, row 2 starts
// at byte 6144. A failure stops at once, with the rows before it already passed to writeRow.
bool ImageWriter::writeRows(const uint8_t* rows, int32_t count, size_t rowBytes, std::string* error) {
  for (int32_t i = 0; i < count; ++i) {
    if (!writeRow(rows + size_t(i) * rowBytes, error)) return false;
  }
  return true;
}

// Reached by writers that do not override it, so asking a single-image format for a second page
// fails with a message.
bool ImageWriter::startPage(const ImageInfo&, std::string* error) {
  *error = "this format holds one image, not pages";
  return false;
}

std::unique_ptr<ImageWriter> openImageWriter(const std::string& path, OutputFormat format, const ImageInfo& info,
                                             const WriteOptions& options, std::string* error) {
  // Comes first so that a format this build lacks is reported as such, whatever the layout or
  // size.
  if (!outputFormatAvailable(format)) {
    *error = std::string("this build of qdx writes PPM, PGM and PAM only, not ") + outputFormatName(format);
    return nullptr;
  }
  if (!outputFormatHolds(format, info.layout)) {
    *error = std::string(outputFormatName(format)) + " cannot hold " + layoutName(info.layout) + " pixels";
    return nullptr;
  }
  if (info.width <= 0 || info.height <= 0) {
    *error = "an image of " + std::to_string(info.width) + "x" + std::to_string(info.height) + " pixels has no rows to write";
    return nullptr;
  }
  if (path == "-" && !outputFormatStreams(format)) {
    *error = std::string(outputFormatName(format)) + " cannot go to standard output: it needs a file it can seek in";
    return nullptr;
  }
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  // Must come before the OutputFile is opened, or the same path would be open twice, once here and
  // once in libtiff.
  if (format == OutputFormat::Tiff) return openTiffWriter(path, info, options, error);
#endif
  auto out = std::make_unique<OutputFile>();
  if (!out->open(path, error)) return nullptr;
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  if (format == OutputFormat::Png) return openPngWriter(std::move(out), info, options, error);
  if (format == OutputFormat::Jpeg) return openJpegWriter(std::move(out), info, options, error);
#else
  (void)options;  // PNG's, JPEG's and TIFF's, which this build doesn't write
#endif
  // Only Ppm, Pgm, Pam and Pnm get this far: the others were returned above, or refused as
  // unavailable in a build without the libraries. One writer serves all four, so it needs `format`
  // to tell them apart.
  return openPnmWriter(std::move(out), format, info, error);
}
