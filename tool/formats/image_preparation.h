// An image made ready for a file that holds neither orientation nor colour
// profile nor more than 8 bits (QDX): turned upright, its colours brought to
// sRGB, and a note for each change the user may not expect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/formats/image_reader.h"

struct Preparation {
  bool keepStoredOrder = false;  // --no-rotate: the EXIF orientation is not applied
  bool keepValues = false;       // --keep-values: an ICC profile's values are not converted
  int64_t memoryBound = int64_t(256) << 20;
};

// The reader whose rows are the image as it is to be written; null with a
// message when it cannot be made. `notes` gets one line per change; `name`
// is the image's, for them.
std::unique_ptr<ImageReader> prepareImage(std::unique_ptr<ImageReader> reader, const std::string& name,
                                          const Preparation& preparation, std::vector<std::string>* notes,
                                          std::string* error);
