// The image formats the tool reads, known by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFormat { Png, Jpeg, Tiff, Pnm };

// By a file's first bytes; false for none the tool knows.
bool formatFromBytes(const uint8_t* bytes, size_t count, ImageFormat* format);
// "'NAME' is not a PNG, JPEG, TIFF, PPM, PGM or PAM image".
std::string notAnImage(const std::string& name);
const char* formatName(ImageFormat format);
// Whether this build of the tool has the library for the format.
bool formatAvailable(ImageFormat format);
