// Tiles encoded in memory for the browser: PNG (alpha kept) and JPEG.
#pragma once

#include <string>

#include "tool/serve/tile_image.h"

void encodePng(const TileImage& image, std::string* out);
// JPEG has no alpha: it is dropped. quality is 1 to 100.
bool encodeJpeg(const TileImage& image, int quality, std::string* out, std::string* error);
