// QdxReader: one import's view of a QDX stream. It checks the header, works
// out what the host can be offered, and hands out the rows of one level from
// a cache of one decoded band.
#pragma once

#include "host/memory.h"
#include "abi/pixel_receptor.h"
#include "qdx/header.h"

struct HostStream;

constexpr int32_t kOfferCapacity = 8;
constexpr int32_t kLevelSlots = 8;
constexpr int32_t kMaxReadPlanes = 5;  // CMYK with alpha: the most records a pixel type needs

// The sizes offered to the receptor: seven levels, and an eighth slot left zero.
struct LevelTable {
  int32_t levelCount;
  ImageSize levelSizes[kLevelSlots];
};

struct QdxReader {
  HostStream* stream;
  HostMemory* memory;
  int32_t cachedLevel;
  int32_t cachedBand;
  MemoryHandle bandBuffer;
  QdxHeader header;

  // Takes a reference to each of stream and memory that isn't null.
  void open(HostStream* stream, HostMemory* memory);
  // Gives back the band buffer and both references.
  void close();

  Result readHeader(ImageDescription* description, int16_t* pixelTypeCount, int32_t* pixelTypes,
                    LevelTable* levels);
  // The lowest level whose size is the description's height and width.
  Result findLevel(const ImageDescription& description, int32_t* level) const;
  // The description's row in the chosen pixel type, converted into rowBuffer.
  Result getRow(int32_t row, int32_t level, const ImageDescription& description, uint8_t* rowBuffer);

  // Sets channelsPerPixel and rowBytes for the description's pixelType and width.
  static Result rowBytes(ImageDescription* description);
  // How many tile records of each group the description's pixelType needs.
  static Result fileChannels(const QdxHeader& header, const ImageDescription& description, int32_t* planeCount);
  // Decodes band `band` of `level` into the locked band buffer at `bandAddress`:
  // for each tile, left to right, planeCount raw records as the file has them,
  // 16385 bytes each, so that records that are raw can be read into place.
  static Result loadBand(const QdxHeader& header, HostStream* stream, uint8_t* bandAddress, int32_t planeCount,
                         int32_t level, int32_t band, HostMemory* memory);
};
