// The tool's own PixelReceptor for imports: it picks the pixel type and the
// level size from what the plug-in offers, and collects the rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame/pixel_receptor.h"
#include "tool/progress.h"
#include "tool/raster.h"

struct LevelRequest {
  int32_t level = 0;         // used unless bySize
  bool bySize = false;
  int32_t width = 0, height = 0;
  bool hasLayout = false;    // otherwise the first offered layout that `accepts`
  Layout layout = Layout::Rgb;
  std::function<bool(Layout)> accepts = [](Layout) { return true; };
};

struct LevelOutcome {
  Raster raster;
  std::vector<int32_t> offeredTypes;
  std::vector<ImageSize> offeredSizes;
  std::string refusal;  // why the receptor declined the offer, if it did
  bool ended = false;
  std::string violation;  // a row the plug-in sent out of order or of the wrong length
};

// One reference for the caller; the receptor writes into `outcome` and ticks `progress`.
PixelReceptor* newLevelReceptor(const LevelRequest& request, LevelOutcome* outcome, Progress* progress);
