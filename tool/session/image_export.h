// An export through the plug-in's ExportAgent whose rows come from an image
// reader as the plug-in's receptor takes them: the image is never held whole.
#pragma once

#include <cstdint>
#include <string>

#include "tool/formats/image_reader.h"
#include "tool/session/plugin_session.h"
#include "tool/sys/progress.h"

// The largest resolution, in pixels per inch, that a QDX header records
// (it holds thousandths in 32 bits).
constexpr int32_t kLargestQdxResolution = 2147483;

// What a file records for an image of `own` whole pixels per inch (0 for
// none): 72 for none, and at most kLargestQdxResolution.
int32_t exportResolution(int32_t own);
// The layout handed to the plug-in, which writes RGB, RGBA and CMYK: `depth`
// 24 or 32 decides; without it grey goes in as RGB, grey with alpha as RGBA.
Layout exportLayout(Layout own, int64_t depth);

// Writes the image of `reader` as the QDX file `path` in `layout` (RGB, RGBA
// or CMYK), handing `depth` (24 or 32, 0 for none) to the plug-in as its
// options. False with a message: the reader's when a row could not be read,
// else the step that failed with the plug-in's code.
bool exportImage(PluginSession& session, ImageReader& reader, Layout layout, int64_t depth, int32_t resolution,
                 const std::string& path, Progress* progress, std::string* error);
