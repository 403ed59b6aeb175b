// The colours of an image that embeds an ICC profile, on their way into QDX,
// which holds no profile: RGB and grey are converted to sRGB through
// LittleCMS, so that they look as they did; CMYK keeps its values, since
// QDX's CMYK has no profile to go to.
#pragma once

#include <memory>
#include <string>

#include "tool/formats/image_reader.h"

// The reader itself when there is nothing to convert: no profile, an sRGB
// one, a CMYK image, a profile that does not fit the image or cannot be read,
// or `keepValues`. Grey comes out as RGB once converted. `note` gets one line
// saying what became of a profile, and stays empty when there was none or it
// was sRGB's; `name` is the image's, for the note.
std::unique_ptr<ImageReader> convertToSrgb(std::unique_ptr<ImageReader> reader, const std::string& name,
                                           bool keepValues, std::string* note);
