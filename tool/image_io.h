// Reading and writing the image formats the tool converts from and to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/raster.h"

enum class ImageFormat { Png, Jpeg, Tiff, Pnm };

// By the file's first bytes; false for none the tool knows.
bool formatFromContents(const std::string& path, ImageFormat* format, std::string* error);
bool formatFromBytes(const uint8_t* bytes, size_t count, ImageFormat* format);
// "'NAME' is not a PNG, JPEG, TIFF, PPM, PGM or PAM image".
std::string notAnImage(const std::string& name);
// By the extension of a target: .png, .jpg/.jpeg, .tif/.tiff, .ppm/.pgm/.pam/.pnm.
bool formatFromExtension(const std::string& path, ImageFormat* format);
const char* formatName(ImageFormat format);
// Whether this build of the tool has the library for the format.
bool formatAvailable(ImageFormat format);
// Whether the format can hold a layout as it is.
bool formatHolds(ImageFormat format, const std::string& path, Layout layout);

bool readImage(const std::string& path, Raster* raster, std::string* error);
// Writes in the format the extension names, the raster's layout unchanged.
bool writeImage(const std::string& path, const Raster& raster, std::string* error);

// One reader and one writer per format, in their own files.
bool readPng(const std::string& path, Raster* raster, std::string* error);
bool writePng(const std::string& path, const Raster& raster, std::string* error);
bool readJpeg(const std::string& path, Raster* raster, std::string* error);
bool readTiff(const std::string& path, Raster* raster, std::string* error);
bool writeTiff(const std::string& path, const Raster& raster, std::string* error);
bool readPnm(const std::string& path, Raster* raster, std::string* error);
bool writePnm(const std::string& path, const Raster& raster, std::string* error);
