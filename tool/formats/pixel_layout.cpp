#include "tool/formats/pixel_layout.h"

#include <algorithm>

#include "abi/records.h"

namespace {

struct LayoutInfo {
  Layout layout;
  const char* name;
  int32_t bytes;
  int32_t pixelType;
};

const LayoutInfo kLayouts[] = {
    {Layout::Rgb, "rgb", 3, kPixelRgb},
    {Layout::Rgba, "rgba", 4, kPixelRgba},
    {Layout::Grey, "grey", 1, kPixelIndex},
    {Layout::GreyAlpha, "grey-alpha", 2, kPixelIndexAlpha},
    {Layout::Cmyk, "cmyk", 4, kPixelCmyk},
};

const LayoutInfo& infoOf(Layout layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (info.layout == layout) return info;
  }
  return kLayouts[0];
}

// CMYK to RGB, the plug-in's own rule: light = 255 - ink - black, clipped at
// 0. The tool converts by it both ways, so that what it exports as CMYK and
// imports as RGB (or the reverse) keeps its colour.
uint8_t inkToLight(int ink, int black) {
  int light = 255 - ink - black;
  return static_cast<uint8_t>(light < 0 ? 0 : light);
}

// A pixel in the one form every layout converts through: RGB, alpha, and the
// CMYK values when the source had them (so CMYK to CMYK stays exact).
struct Pixel {
  uint8_t red, green, blue, alpha;
  bool isCmyk;
  uint8_t cmyk[4];
};

Pixel load(const uint8_t* p, Layout layout) {
  Pixel px = {0, 0, 0, 255, false, {0, 0, 0, 0}};
  switch (layout) {
    case Layout::Rgb: px.red = p[0], px.green = p[1], px.blue = p[2]; break;
    case Layout::Rgba: px.red = p[0], px.green = p[1], px.blue = p[2], px.alpha = p[3]; break;
    case Layout::Grey: px.red = px.green = px.blue = p[0]; break;
    case Layout::GreyAlpha: px.red = px.green = px.blue = p[0], px.alpha = p[1]; break;
    case Layout::Cmyk: {
      px.isCmyk = true;
      std::copy(p, p + 4, px.cmyk);
      px.red = inkToLight(p[0], p[3]);
      px.green = inkToLight(p[1], p[3]);
      px.blue = inkToLight(p[2], p[3]);
      break;
    }
  }
  return px;
}

uint8_t greyOf(const Pixel& px) { return static_cast<uint8_t>((px.red * 299 + px.green * 587 + px.blue * 114 + 500) / 1000); }

void store(const Pixel& px, uint8_t* p, Layout layout) {
  switch (layout) {
    case Layout::Rgb: p[0] = px.red, p[1] = px.green, p[2] = px.blue; break;
    case Layout::Rgba: p[0] = px.red, p[1] = px.green, p[2] = px.blue, p[3] = px.alpha; break;
    case Layout::Grey: p[0] = greyOf(px); break;
    case Layout::GreyAlpha: p[0] = greyOf(px), p[1] = px.alpha; break;
    case Layout::Cmyk: {
      if (px.isCmyk) {
        std::copy(px.cmyk, px.cmyk + 4, p);
        break;
      }
      // The inverse of inkToLight: as much black as the lightest channel
      // allows, the rest in the inks, so that CMYK to RGB gives the pixel back.
      int lightest = std::max({px.red, px.green, px.blue});
      p[0] = static_cast<uint8_t>(lightest - px.red);
      p[1] = static_cast<uint8_t>(lightest - px.green);
      p[2] = static_cast<uint8_t>(lightest - px.blue);
      p[3] = static_cast<uint8_t>(255 - lightest);
      break;
    }
  }
}

}  // namespace

int32_t layoutBytes(Layout layout) { return infoOf(layout).bytes; }

const char* layoutName(Layout layout) { return infoOf(layout).name; }

bool layoutFromName(const std::string& name, Layout* layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (name == info.name) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

int32_t layoutPixelType(Layout layout) { return infoOf(layout).pixelType; }

bool layoutFromPixelType(int32_t pixelType, Layout* layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (pixelType == info.pixelType) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

void convertRow(const uint8_t* in, Layout from, uint8_t* out, Layout to, int32_t width) {
  if (from == to) {
    std::copy(in, in + size_t(width) * layoutBytes(from), out);
    return;
  }
  int32_t inBytes = layoutBytes(from), outBytes = layoutBytes(to);
  for (int32_t x = 0; x < width; ++x) store(load(in + size_t(x) * inBytes, from), out + size_t(x) * outBytes, to);
}
