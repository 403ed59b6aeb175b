// IIIF Image API image requests, "{region}/{size}/{rotation}/{quality}.{format}",
// parsed against an image's size into what to read, or into the status that
// the request gets: 400 for what is not a request or asks for nothing, 501
// for what the server does not do (turns other than quarters, other formats).
#pragma once

#include <cstdint>
#include <string>

#include "tool/raster/raster.h"

enum class IiifFormat { Jpeg, Png };

struct IiifPlan {
  RasterRequest raster;
  IiifFormat format = IiifFormat::Jpeg;
  // The one spelling of this request, the same for every way of asking it.
  std::string canonical;
};

struct IiifRefusal {
  int status = 400;
  std::string reason;
};

bool planIiifRequest(const std::string& request, int32_t width, int32_t height, int64_t maxArea, IiifPlan* plan,
                     IiifRefusal* refusal);
