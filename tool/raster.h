// Raster: a whole image in memory, as the tool reads it from and writes it to
// other formats, with the layouts a QDX import can deliver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Layout {
  Rgb,        // red, green, blue
  Rgba,       // red, green, blue, alpha
  Grey,       // grey
  GreyAlpha,  // grey, alpha
  Cmyk,       // cyan, magenta, yellow, black
};

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  Layout layout = Layout::Rgb;
  int32_t resolution = 0;  // whole pixels per inch; 0 when the file gives none
  std::vector<uint8_t> pixels;  // rows top first, width * layoutBytes(layout) each

  size_t rowBytes() const;
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * rowBytes(); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * rowBytes(); }
};

int32_t layoutBytes(Layout layout);
// "rgb", "rgba", "grey", "grey-alpha", "cmyk".
const char* layoutName(Layout layout);
bool layoutFromName(const std::string& name, Layout* layout);

// The PixelType code of a layout (grey as palette indices over the grey ramp).
int32_t layoutPixelType(Layout layout);
bool layoutFromPixelType(int32_t pixelType, Layout* layout);

// Sizes the pixel buffer; false when width * height * bytes would not fit in memory terms.
bool allocateRaster(Raster* raster, int32_t width, int32_t height, Layout layout);

// One row converted from its own layout to another: grey widens to RGB, alpha
// is dropped or added opaque, CMYK goes to RGB by the plug-in's rule, each of
// R, G, B = 255 - ink - K clipped at 0, and RGB to CMYK by its inverse,
// K = 255 - max(R, G, B) and each ink = max(R, G, B) - its channel.
void convertRow(const uint8_t* in, Layout from, uint8_t* out, Layout to, int32_t width);
