// What a streamed image is, apart from its rows: shared by the row readers
// and writers of the formats the tool converts from and to.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/formats/pixel_layout.h"

// How a reader made 8-bit samples of a file's wider ones.
enum class SampleReduction {
  None,      // the file's samples are 8 bits or fewer
  HighByte,  // 16-bit samples: the high byte kept, the low one dropped (rounded down)
  Scaled,    // samples of another maxval over 255: scaled to 255, rounded to the nearest
};

struct ImageInfo {
  int32_t width = 0;
  int32_t height = 0;
  Layout layout = Layout::Rgb;
  int32_t resolution = 0;  // whole pixels per inch; 0 when the image gives none
  int32_t orientation = 1;  // EXIF's, 1 to 8: how the stored rows are turned to show the image upright
  SampleReduction reduction = SampleReduction::None;
  std::vector<uint8_t> iccProfile;  // the file's embedded ICC profile, empty for none
};

// One line for the notice of a reduction other than None: what became of the samples.
const char* reductionText(SampleReduction reduction);
