// The EXIF orientation of an image: how its stored rows are to be turned to
// show it upright, from 1 (as stored) to 8, read and written through libexif.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// From an EXIF block: a JPEG's APP1 marker ("Exif\0\0", then TIFF-structured
// data) or a PNG's eXIf chunk (the TIFF-structured data alone). 1 when the
// block gives none, or nonsense.
int32_t exifOrientation(const uint8_t* data, size_t size);

// A JPEG's APP1 marker saying that the rows are upright as stored.
std::vector<uint8_t> uprightExifMarker();
