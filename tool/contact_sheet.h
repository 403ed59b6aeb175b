// The contact sheet: every level of a file side by side, largest first,
// aligned on their bottom edges, for a person to look at.
#pragma once

#include <vector>

#include "tool/raster.h"

// An RGB sheet; levels with alpha are shown over a checkerboard. Empty levels take no room.
bool makeContactSheet(const std::vector<Raster>& levels, Raster* sheet);
