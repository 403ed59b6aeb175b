// The image formats the tool converts from and to: known by their first bytes
// when read, by the extension when written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFormat { Png, Jpeg, Tiff, Pnm };

// By a file's first bytes; false for none the tool knows.
bool formatFromBytes(const uint8_t* bytes, size_t count, ImageFormat* format);
// "'NAME' is not a PNG, JPEG, TIFF, PPM, PGM or PAM image".
std::string notAnImage(const std::string& name);
// By the extension of a target, in any case: .png, .jpg/.jpeg, .tif/.tiff, .ppm/.pgm/.pam/.pnm.
bool formatFromExtension(const std::string& path, ImageFormat* format);
const char* formatName(ImageFormat format);
// Whether this build of the tool has the library for the format.
bool formatAvailable(ImageFormat format);
