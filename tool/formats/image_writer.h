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

struct WriteOptions {
  int32_t jpegQuality = 90;  // 1 to 100
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // The next row, top first: width * layoutBytes(layout) bytes; grey as grey levels.
  virtual bool writeRow(const uint8_t* row, std::string* error) = 0;
  // After the last row: completes the file and closes it.
  virtual bool finish(std::string* error) = 0;
};

// `path` "-" writes to standard output. Null with the message on failure; a
// layout the format doesn't hold is refused here.
std::unique_ptr<ImageWriter> openImageWriter(const std::string& path, OutputFormat format, const ImageInfo& info,
                                             const WriteOptions& options, std::string* error);
