// Small images written with the image libraries themselves, in the layouts
// and encodings the tool's own writers don't make, and a whole read through
// the tool's row readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/image_reader.h"
#include "whole_image.h"

// Every row of `path` through openImageReader; false with the message.
bool readThroughReader(const std::string& path, const ReadOptions& options, Raster* raster, std::string* error);

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// One TIFF page: `stored` holds the rows as the file stores them, packed.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 3, photometric = 2;  // RGB
  uint16_t extraType = 0;        // with samples beyond the colour ones: EXTRASAMPLE_*
  uint32_t tileSide = 0;         // 0 for strips
  uint16_t compression = 1;      // none
  std::vector<uint16_t> colormap;  // palette: all reds, then greens, then blues
  std::vector<uint8_t> stored;
};

// What a fixture may carry beside its pixels.
struct ImageExtras {
  std::vector<uint8_t> exif;        // TIFF-structured EXIF: PNG's eXIf chunk, or JPEG's APP1 after "Exif\0\0"
  uint16_t tiffOrientation = 0;     // TIFF's Orientation tag, 1 to 8; 0 for none
  std::vector<uint8_t> iccProfile;  // PNG's iCCP chunk, JPEG's APP2 markers, or TIFF's ICC tag
};

void writeTiffPages(const std::string& path, const std::vector<TiffPage>& pages,
                    const ImageExtras& extras = ImageExtras());

void writePngImage(const std::string& path, const Raster& raster, bool interlaced,
                   const ImageExtras& extras = ImageExtras());
// RGB or grey, baseline or progressive; density in pixels per inch.
void writeJpegImage(const std::string& path, const Raster& raster, bool progressive, int quality = 90,
                    const ImageExtras& extras = ImageExtras());
#endif
