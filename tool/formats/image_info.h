// What a streamed image is, apart from its rows: shared by the row readers
// and writers of the formats the tool converts from and to.
#pragma once

#include <cstdint>

#include "tool/formats/pixel_layout.h"

struct ImageInfo {
  int32_t width = 0;
  int32_t height = 0;
  Layout layout = Layout::Rgb;
  int32_t resolution = 0;  // whole pixels per inch; 0 when the image gives none
};
