// A vips image read as rows, top first, for an export through the plug-in:
// a strip of rows at a time is computed, so memory follows the strip and not
// the image.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <string>

#include "tool/formats/image_reader.h"

class VipsRows : public ImageReader {
 public:
  // `image` is 8-bit with 1 to 4 bands, as the saver's conversion makes it.
  // Its EXIF orientation and, when `withProfile`, its ICC profile go into
  // info() for the tool's preparation to apply.
  VipsRows(VipsImage* image, bool withProfile);
  ~VipsRows() override;
  VipsRows(const VipsRows&) = delete;
  VipsRows& operator=(const VipsRows&) = delete;

  bool readRow(uint8_t* row, std::string* error) override;

 private:
  VipsImage* image_;
  VipsRegion* region_;
  int32_t stripRows_;
  int32_t next_ = 0;  // the row readRow gives next
};

// The layout of an 8-bit image of this many bands and this interpretation:
// grey, grey with alpha, RGB, and four bands as CMYK or RGB with alpha.
Layout layoutOfBands(int bands, VipsInterpretation interpretation);
// Whole pixels per inch from vips' pixels per millimetre, 0 for none: vips
// gives 1 pixel per millimetre to images whose file records no resolution.
int32_t resolutionOfImage(const VipsImage* image);
