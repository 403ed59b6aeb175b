// Writing an image row by row as its rows arrive, in the formats the tool
// converts QDX levels to: no writer holds more than a row or a strip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/image_info.h"

// What a target asks for by its extension, or `--format` by its name.
enum class OutputFormat { Png, Tiff, Jpeg, Ppm, Pgm, Pam, Pnm };

// By a path's extension (".png", ".TIF", ".Pam", ...), without regard to case.
bool outputFormatOf(const std::string& path, OutputFormat* format);
// By a bare name as `--format` takes it ("png", "tif", "PAM", ...), without regard to case.
bool outputFormatNamed(const std::string& name, OutputFormat* format);
const char* outputFormatName(OutputFormat format);
// Whether this build has the library the format needs.
bool outputFormatAvailable(OutputFormat format);
// Whether the format holds the layout as it is.
bool outputFormatHolds(OutputFormat format, Layout layout);
// Whether the format can go to a pipe: TIFF needs a file it can seek in.
bool outputFormatStreams(OutputFormat format);

// JPEG's chroma sampling: Auto is 4:4:4 from quality 90 up and 4:2:0 below.
enum class Subsampling { Auto, On, Off };
enum class TiffCompression { None, Deflate, Lzw, Jpeg };

// zlib's level for PNG when none is asked for: on a 4000 x 3000 photograph,
// level 1 over Paeth-filtered rows took a third of the time of level 6 over
// unfiltered ones, and made a file 40 % smaller.
constexpr int32_t kDefaultPngCompression = 1;

struct WriteOptions {
  int32_t jpegQuality = 90;  // 1 to 100: JPEG's, and TIFF's JPEG compression's
  Subsampling subsampling = Subsampling::Auto;
  bool progressive = false;  // JPEG in several scans, held whole as coefficients while written
  int32_t pngCompression = kDefaultPngCompression;  // zlib's level, 0 (none) to 9
  TiffCompression tiffCompression = TiffCompression::None;
  int32_t tiffTile = 0;  // the side of TIFF's square tiles, a multiple of 16; 0 for strips
  bool pyramid = false;  // TIFF: more pages will follow, each a reduced image of the first
  int64_t memoryBound = int64_t(256) << 20;  // what a writer may hold beyond a few rows
  // The name the messages give the file, when it is written under another
  // (a temporary name) before it is renamed into place; empty for the path itself.
  std::string shownName;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // The next row, top first: width * layoutBytes(layout) bytes; grey as grey levels.
  virtual bool writeRow(const uint8_t* row, std::string* error) = 0;
  // The next `count` rows, `rowBytes` apart: by default one at a time.
  virtual bool writeRows(const uint8_t* rows, int32_t count, size_t rowBytes, std::string* error);
  // After the last row of a page, the next page of a file of several, of
  // `info`'s size and layout, a reduced image of the first: TIFF only.
  virtual bool startPage(const ImageInfo& info, std::string* error);
  // After the last row: completes the file and closes it.
  virtual bool finish(std::string* error) = 0;
  // The rows of the page it gathers before it writes them all at once: a
  // band of tiles, or 1.
  virtual int32_t rowsGathered() const { return 1; }
};

// `path` "-" writes to standard output. Null with the message on failure; a
// layout the format doesn't hold is refused here.
std::unique_ptr<ImageWriter> openImageWriter(const std::string& path, OutputFormat format, const ImageInfo& info,
                                             const WriteOptions& options, std::string* error);
