/*
 * Opens an image by matching its first bytes to a reader, and holds the checks and texts that the
 * format readers share. The input moves from openImageReader into the chosen reader, which owns it
 * from then on. The size checks compare what a header claims with the file's length and the memory
 * bound, so that a false claim is refused before memory is set aside for it.
 */
#include "tool/formats/image_reader.h"

#include <cmath>

#include "tool/formats/image_format.h"

namespace {

using Opener = std::unique_ptr<ImageReader> (*)(std::unique_ptr<ImageInput>, const ReadOptions&, std::string*);

struct ReaderEntry {
  ImageFormat format;
  Opener open;  // null where this build lacks the library
};

// The Windows build has no image libraries: it reads PPM, PGM and PAM only.
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
const ReaderEntry kReaders[] = {
    {ImageFormat::Png, openPngReader},
    {ImageFormat::Jpeg, openJpegReader},
    {ImageFormat::Tiff, openTiffReader},
    {ImageFormat::Pnm, openPnmReader},
};
#else
// The formats stay listed with a null opener, so that a PNG is refused by name as one this build
// does not read, not as something that is no image.
const ReaderEntry kReaders[] = {
    {ImageFormat::Png, nullptr},
    {ImageFormat::Jpeg, nullptr},
    {ImageFormat::Tiff, nullptr},
    {ImageFormat::Pnm, openPnmReader},
};
#endif

std::string sizeText(const ImageInfo& info) {
  return std::to_string(info.width) + " x " + std::to_string(info.height) + " " + layoutName(info.layout) +
         " pixels";
}

}  // namespace

std::unique_ptr<ImageReader> openImageReader(const std::string& path, const ReadOptions& options,
                                             std::string* error) {
  auto input = std::make_unique<ImageInput>();
  if (!input->open(path, error)) return nullptr;
  ImageFormat format;
  // Only peeks: the bytes are still to be read, so the reader opened below starts from the first
  // one.
  if (!formatFromBytes(input->peeked(), input->peekedCount(), &format)) {
    *error = notAnImage(input->name());
    return nullptr;
  }
  for (const ReaderEntry& entry : kReaders) {
    if (entry.format != format) continue;
    if (!entry.open) {
      *error = "this build of qdx reads PPM/PGM/PAM only, and '" + input->name() + "' is " + formatName(format);
      return nullptr;
    }
    // The input is moved away here, so its name must not be asked for after this.
    return entry.open(std::move(input), options, error);
  }
  *error = notAnImage(path);
  return nullptr;
}

bool fileCanHold(const std::string& name, const ImageInfo& info, uint64_t imageBytes, int64_t fileBytes,
                 uint64_t bytesPerFileByte, std::string* error) {
  if (fileBytes < 0) return true;  // a stream: the rows show what it holds
  // Division rounded up; bytesPerFileByte must not be 0. An image of 1000 bytes at 300 per file
  // byte gives 1299 / 300 = 4, so a file of 3 bytes is refused and one of 4 passes. Passing means
  // only that the size is possible, not that the data is complete.
  uint64_t least = (imageBytes + bytesPerFileByte - 1) / bytesPerFileByte;
  if (least <= static_cast<uint64_t>(fileBytes)) return true;
  *error = "'" + name + "' claims " + sizeText(info) + ", which need at least " + std::to_string(least) +
           " bytes of file, but the file has " + std::to_string(fileBytes) + " bytes";
  return false;
}

bool rowFits(const std::string& name, const ImageInfo& info, uint64_t rowBytes, const ReadOptions& options,
             std::string* error) {
  // The bound must not be negative: the cast would make it a huge number that any row stays under.
  if (rowBytes <= static_cast<uint64_t>(options.memoryBound)) return true;
  *error = "'" + name + "' claims " + sizeText(info) + ": one row would need " + overBound(rowBytes, options.memoryBound);
  return false;
}

std::string overBound(uint64_t bytes, int64_t memoryBound) {
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  // The suggestion is in MiB, rounded up so that it suffices: 300000000 bytes give 287, as 286 MiB
  // would be 107264 bytes short.
  return std::to_string(bytes) + " bytes, above qdx's bound of " + std::to_string(memoryBound) +
         " bytes (--max-memory " + std::to_string((bytes + kMiB - 1) / kMiB) + " would do)";
}

int32_t wholeResolution(double pixelsPerInch) {
  if (!(pixelsPerInch > 0)) return 0;  // NaN too
  // Capped before rounding, because lround returns a long, which has 32 bits on some platforms.
  if (pixelsPerInch >= 2147483647.0) return 2147483647;
  // 299.72 becomes 300. Anything under 0.5 becomes 0, which ImageInfo takes as no resolution
  // given.
  return static_cast<int32_t>(std::lround(pixelsPerInch));
}

// None gives an empty string, never null, so the result can be joined into a message in any case.
const char* reductionText(SampleReduction reduction) {
  switch (reduction) {
    case SampleReduction::HighByte: return "16-bit samples reduced to 8 bits by keeping each one's high byte (rounded down)";
    case SampleReduction::Scaled: return "samples of more than 8 bits scaled to 8 bits, each rounded to the nearest";
    case SampleReduction::None: break;
  }
  return "";
}
