// An image read upright: the rows of a reader turned and mirrored as its EXIF
// orientation says. Orientations 1 and 2 stream row by row; the others need
// rows, or columns, out of the stored order, so the stored image first goes
// to an unnamed temporary file, from which the turned rows are read back in
// bounded pieces.
#pragma once

#include <memory>
#include <string>

#include "tool/formats/image_reader.h"

// The reader itself when its orientation is 1. `memoryBound` caps what the
// turn holds at once; an image one of whose columns alone would pass it is
// refused, with the message saying so.
std::unique_ptr<ImageReader> turnUpright(std::unique_ptr<ImageReader> stored, int64_t memoryBound,
                                         std::string* error);

// "turned 90 degrees clockwise" and so on: what orientation 1 to 8 asks of the stored rows.
const char* orientationTurn(int32_t orientation);
