/*
 * Tells an image's format from its first bytes, and keeps a table of each format's name and
 * whether this build can handle it. The bytes alone decide, never the file's extension. A format
 * can thus be recognised and still be unavailable, which lets a caller name it in a refusal.
 */
#include "tool/formats/image_format.h"

#include <cstring>

namespace {

struct FormatEntry {
  ImageFormat format;
  const char* name;
  bool available;  // false where this build lacks the library
};

// The Windows build has no image libraries: it converts PPM/PAM only.
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
constexpr bool kLibraries = true;
#else
constexpr bool kLibraries = false;
#endif

// Holds each ImageFormat value, so the fallback to the first entry in entryOf serves only a value
// outside the enumeration.
const FormatEntry kFormats[] = {
    {ImageFormat::Png, "PNG", kLibraries},
    {ImageFormat::Jpeg, "JPEG", kLibraries},
    {ImageFormat::Tiff, "TIFF", kLibraries},
    {ImageFormat::Pnm, "PPM/PAM", true},
};

const FormatEntry& entryOf(ImageFormat format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
  return kFormats[0];
}

}  // namespace

bool formatFromBytes(const uint8_t* magic, size_t got, ImageFormat* format) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each test checks `got` before it indexes, so a file of three bytes can still match JPEG but is
  // never read further. The signatures exclude each other, so the order of the tests does not
  // matter.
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
    // `*format` is left unwritten here: a caller must not read it after false. A plain-text "P3"
    // file ends here, as only P5, P6 and P7 are accepted.
    return false;
  }
  return true;
}

std::string notAnImage(const std::string& name) {
  return "'" + name + "' is not a PNG, JPEG, TIFF, PPM, PGM or PAM image";
}

const char* formatName(ImageFormat format) { return entryOf(format).name; }

bool formatAvailable(ImageFormat format) { return entryOf(format).available; }
