// A vips image read as rows, top first, for an export through the plug-in.
// vips computes the image with its own threads, strip by strip in order, while
// the plug-in takes the rows of the strips before: a few strips are held at
// most, so memory follows the strips and not the image.
#pragma once

#include <vips/vips.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/formats/image_reader.h"

class VipsRows : public ImageReader {
 public:
  // `image` is 8-bit with 1 to 4 bands, as the saver's conversion makes it.
  // Its EXIF orientation and, when `withProfile`, its ICC profile go into
  // info() for the tool's preparation to apply.
  VipsRows(VipsImage* image, bool withProfile);
  // Stops vips if the rows were not all taken.
  ~VipsRows() override;
  VipsRows(const VipsRows&) = delete;
  VipsRows& operator=(const VipsRows&) = delete;

  bool readRow(uint8_t* row, std::string* error) override;

 private:
  struct Strip {
    int32_t rows = 0;
    std::vector<uint8_t> bytes;
  };
  static int takeStrip(VipsRegion* region, VipsRect* area, void* a);
  void compute();

  VipsImage* image_;
  size_t rowBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Strip> computed_;  // in order, not yet taken
  bool finished_ = false;       // vips has ended, with every strip or with error_
  bool stopped_ = false;        // the reader is going: vips is to end
  std::string error_;
  Strip current_;
  int32_t nextInStrip_ = 0;
  std::thread computing_;
};

// The layout of an 8-bit image of this many bands and this interpretation:
// grey, grey with alpha, RGB, and four bands as CMYK or RGB with alpha.
Layout layoutOfBands(int bands, VipsInterpretation interpretation);
// Whole pixels per inch from vips' pixels per millimetre, 0 for none: vips
// gives 1 pixel per millimetre to images whose file records no resolution.
int32_t resolutionOfImage(const VipsImage* image);
