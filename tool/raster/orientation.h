// Mirroring and quarter turns of a raster's pixels, whatever its layout.
#pragma once

#include <cstdint>

struct RasterImage;

// Flipped left to right when `mirror`, then turned clockwise by `quarterTurns` (0 to 3).
void orient(bool mirror, int32_t quarterTurns, RasterImage* raster);
