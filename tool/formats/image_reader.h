// Images read a row at a time, top first, so that memory follows the rows
// being converted and never the whole image: one reader per format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/image_info.h"
#include "tool/formats/image_input.h"

struct ReadOptions {
  int32_t page = 0;  // the TIFF page (directory), from 0
  // What a reader may hold beyond a few rows: an interlaced PNG whole, a
  // progressive JPEG's coefficients, one row of any image.
  int64_t memoryBound = int64_t(256) << 20;
};

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // Width, height, layout and resolution, known once the reader is open.
  const ImageInfo& info() const { return info_; }
  // The next row: info().width pixels of info().layout into `row`. False with
  // a message naming the file when the row cannot be read.
  virtual bool readRow(uint8_t* row, std::string* error) = 0;

 protected:
  ImageInfo info_;
};

// Opens `path` ("-" for standard input) and reads its header; null with a
// message for a file that is no image qdx reads, or whose header claims more
// than the file or the bound can hold.
std::unique_ptr<ImageReader> openImageReader(const std::string& path, const ReadOptions& options,
                                             std::string* error);

// The readers of each format, over an input already open; see image_reader.cpp.
std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                           std::string* error);
std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                           std::string* error);
std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                            std::string* error);
std::unique_ptr<ImageReader> openTiffReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                            std::string* error);

// "N bytes, above qdx's bound of B bytes (--max-memory M would do)": what a
// refusal says of memory that the image would need.
std::string overBound(uint64_t bytes, int64_t memoryBound);

// The checks every reader makes on its header before it allocates anything.
// A file of `fileBytes` (-1: a stream of unknown length) that can hold at most
// `bytesPerFileByte` decoded bytes for each of its bytes cannot hold an image
// of `imageBytes`: false with both sizes in the message.
bool fileCanHold(const std::string& name, const ImageInfo& info, uint64_t imageBytes, int64_t fileBytes,
                 uint64_t bytesPerFileByte, std::string* error);
// A row of `rowBytes` must stay within the bound.
bool rowFits(const std::string& name, const ImageInfo& info, uint64_t rowBytes, const ReadOptions& options,
             std::string* error);
// Pixels per inch as a whole number that fits ImageInfo, 0 for none or nonsense.
int32_t wholeResolution(double pixelsPerInch);
