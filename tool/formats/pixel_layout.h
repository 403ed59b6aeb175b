// The pixel layouts a QDX import can deliver, as the tool reads and writes
// them in other formats, and the conversion of a row between them.
#pragma once

#include <cstdint>
#include <string>

enum class Layout {
  Rgb,        // red, green, blue
  Rgba,       // red, green, blue, alpha
  Grey,       // grey
  GreyAlpha,  // grey, alpha
  Cmyk,       // cyan, magenta, yellow, black
};

int32_t layoutBytes(Layout layout);
// "rgb", "rgba", "grey", "grey-alpha", "cmyk".
const char* layoutName(Layout layout);
bool layoutFromName(const std::string& name, Layout* layout);

// The PixelType code of a layout (grey as palette indices over the grey ramp).
int32_t layoutPixelType(Layout layout);
bool layoutFromPixelType(int32_t pixelType, Layout* layout);

// One row converted from its own layout to another: grey widens to RGB, alpha
// is dropped or added opaque, CMYK goes to RGB by the plug-in's rule, each of
// R, G, B = 255 - ink - K clipped at 0, and RGB to CMYK by its inverse,
// K = 255 - max(R, G, B) and each ink = max(R, G, B) - its channel.
void convertRow(const uint8_t* in, Layout from, uint8_t* out, Layout to, int32_t width);
