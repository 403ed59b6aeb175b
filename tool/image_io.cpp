/*
 * Picks the codec for an image file and hands the work to it. Reading goes by the first bytes:
 * readImage has formatFromContents name the format, finds its row in kFormats and calls that
 * reader, whatever the extension says. Writing goes by the extension of the target, and
 * formatHolds then checks that the pixel layout fits before the writer runs. A null function
 * pointer in kFormats marks what this build cannot do, and both directions test it before calling.
 */
#include "tool/image_io.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

using Reader = bool (*)(const std::string&, Raster*, std::string*);
using Writer = bool (*)(const std::string&, const Raster&, std::string*);

struct FormatEntry {
  ImageFormat format;
  const char* name;
  Reader read;   // null where this build lacks the library
  Writer write;  // null where the tool doesn't write the format
};

// The Windows build has no image libraries: it converts PPM/PAM only.
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
const FormatEntry kFormats[] = {
    {ImageFormat::Png, "PNG", readPng, writePng},
    {ImageFormat::Jpeg, "JPEG", readJpeg, nullptr},
    {ImageFormat::Tiff, "TIFF", readTiff, writeTiff},
    {ImageFormat::Pnm, "PPM/PAM", readPnm, writePnm},
};
#else
// The rows stay without their functions so that a PNG is still recognised and can be named in the
// message that refuses it.
const FormatEntry kFormats[] = {
    {ImageFormat::Png, "PNG", nullptr, nullptr},
    {ImageFormat::Jpeg, "JPEG", nullptr, nullptr},
    {ImageFormat::Tiff, "TIFF", nullptr, nullptr},
    {ImageFormat::Pnm, "PPM/PAM", readPnm, writePnm},
};
#endif

const FormatEntry& entryOf(ImageFormat format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
  // Both tables list all four formats, so this is reached only by a value outside the enum; it
  // keeps the returned reference valid.
  return kFormats[0];
}

std::string extensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: 'a.b/scan' has its dot at 1 and its slash at
  // 3, so it has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

// Each test looks at `got` first, so a short file cannot match on bytes that were not read, and
// `format` is left alone when nothing matches. Of the P formats, 5, 6 and 7 pass; a file starting
// with P3 is refused.
bool formatFromBytes(const uint8_t* magic, size_t got, ImageFormat* format) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 8 && std::memcmp(magic, kPng, 8) == 0) {
    *format = ImageFormat::Png;
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    *format = ImageFormat::Jpeg;
  } else if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                          (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)))) {
    // 43: BigTIFF, which libtiff reads as it does TIFF
    *format = ImageFormat::Tiff;
  } else if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6' || magic[1] == '7')) {
    *format = ImageFormat::Pnm;
  } else {
    return false;
  }
  return true;
}

std::string notAnImage(const std::string& name) {
  return "'" + name + "' is not a PNG, JPEG, TIFF, PPM, PGM or PAM image";
}

bool formatFromContents(const std::string& path, ImageFormat* format, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  uint8_t magic[8] = {};
  size_t got = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  if (!formatFromBytes(magic, got, format)) {
    *error = notAnImage(path);
    return false;
  }
  return true;
}

// JPEG is recognised though it has no writer, so writeImage can say that rather than call the
// extension unknown.
bool formatFromExtension(const std::string& path, ImageFormat* format) {
  std::string extension = extensionOf(path);
  if (extension == "png") {
    *format = ImageFormat::Png;
  } else if (extension == "jpg" || extension == "jpeg") {
    *format = ImageFormat::Jpeg;
  } else if (extension == "tif" || extension == "tiff") {
    *format = ImageFormat::Tiff;
  } else if (extension == "ppm" || extension == "pgm" || extension == "pam" || extension == "pnm") {
    *format = ImageFormat::Pnm;
  } else {
    return false;
  }
  return true;
}

const char* formatName(ImageFormat format) { return entryOf(format).name; }

bool formatAvailable(ImageFormat format) { return entryOf(format).read != nullptr; }

bool formatHolds(ImageFormat format, const std::string& path, Layout layout) {
  switch (format) {
    case ImageFormat::Png: return layout != Layout::Cmyk;
    case ImageFormat::Tiff: return true;
    case ImageFormat::Jpeg: return false;
    // The extension decides here: Rgba fits 'a.pam' but not 'a.ppm', and .pnm takes Rgb or Grey.
    case ImageFormat::Pnm: {
      std::string extension = extensionOf(path);
      if (extension == "pam") return true;
      if (extension == "pgm") return layout == Layout::Grey;
      if (extension == "ppm") return layout == Layout::Rgb;
      return layout == Layout::Rgb || layout == Layout::Grey;
    }
  }
  return false;
}

bool readImage(const std::string& path, Raster* raster, std::string* error) {
  ImageFormat format;
  if (!formatFromContents(path, &format, error)) return false;
  const FormatEntry& entry = entryOf(format);
  if (!entry.read) {
    *error = std::string("this build of qdx reads PPM/PGM/PAM only, and '") + path + "' is " + entry.name;
    return false;
  }
  return entry.read(path, raster, error);
}

// The refusals come before entry.write, so a target that is turned down is neither created nor
// truncated.
bool writeImage(const std::string& path, const Raster& raster, std::string* error) {
  ImageFormat format;
  if (!formatFromExtension(path, &format)) {
    *error = "'" + path + "' names no format qdx writes (.png, .tif, .tiff, .ppm, .pgm, .pam)";
    return false;
  }
  const FormatEntry& entry = entryOf(format);
  // With a reader but no writer, the tool itself does not write the format, as with JPEG in the
  // full build; with neither, the build lacks the library.
  if (!entry.write) {
    *error = entry.read ? std::string("qdx does not write ") + entry.name
                        : std::string("this build of qdx writes PPM/PGM/PAM only, not ") + entry.name;
    return false;
  }
  if (!formatHolds(format, path, raster.layout)) {
    *error = std::string("'") + path + "' cannot hold " + layoutName(raster.layout) + " pixels";
    return false;
  }
  return entry.write(path, raster, error);
}
