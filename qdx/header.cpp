/*
 * Converts between the 512-byte file header and QdxHeader. Both directions walk one table of
 * offsets for the fixed integers, then use storedChannels to place the per-channel flags and
 * colours, so what encodeHeader lays down decodeHeader finds again. Neither direction judges the
 * values: magic, version and sizes pass through as they are.
 */
#include "qdx/header.h"

#include <algorithm>
#include <cstring>

#include "qdx/little_endian.h"

const uint8_t kQdxMagic[kMagicBytes] = {'P', 'E', 'L', 'K', ' ', 'L', 'A', 'R', 'G',
                                        'E', ' ', 'F', 'O', 'R', 'M', 'A', 'T', 0x1A};

namespace {

struct Int32Field {
  int32_t offset;
  int32_t QdxHeader::*field;
};

const Int32Field kInt32Fields[] = {
    {kOffsetVersion, &QdxHeader::version},         {kOffsetWidth, &QdxHeader::width},
    {kOffsetHeight, &QdxHeader::height},           {kOffsetResolutionUnit, &QdxHeader::resolutionUnit},
    {kOffsetResolution, &QdxHeader::resolution},   {kOffsetChannelCount, &QdxHeader::channelCount},
    {kOffsetColorMode, &QdxHeader::colorMode},     {kOffsetReserved1, &QdxHeader::reserved1},
    {kOffsetReserved2, &QdxHeader::reserved2},     {kOffsetReserved3, &QdxHeader::reserved3},
    {kOffsetChannelMask, &QdxHeader::channelMask}, {kOffsetReserved4, &QdxHeader::reserved4},
    {kOffsetReserved5, &QdxHeader::reserved5},
};

// Colours follow the last stored flag directly, so their place moves with the count: 3 channels
// put them at 73, 32 channels at 102, ending at 358 of 512.
int32_t colorsOffset(int32_t channelCount) { return kOffsetChannelFlags + channelCount; }

}  // namespace

void encodeHeader(const QdxHeader& header, uint8_t bytes[kHeaderBytes]) {
  std::memset(bytes, 0, kHeaderBytes);
  std::memcpy(bytes, header.magic, kMagicBytes);
  for (const Int32Field& f : kInt32Fields) writeInt32(bytes + f.offset, header.*f.field);
  // The count field keeps its raw value while the arrays use the clamped one, so a count of 40 is
  // written as 40 with 32 channels behind it.
  int32_t channels = storedChannels(header);
  for (int32_t c = 0; c < channels; ++c) {
    bytes[kOffsetChannelFlags + c] = header.channelFlags[c];
    for (int32_t k = 0; k < 4; ++k) {
      writeUint16(bytes + colorsOffset(channels) + 8 * c + 2 * k, header.channelColors[c][k]);
    }
  }
}

void decodeHeader(const uint8_t bytes[kHeaderBytes], QdxHeader* header) {
  std::memset(header, 0, sizeof *header);
  std::memcpy(header->magic, bytes, kMagicBytes);
  for (const Int32Field& f : kInt32Fields) header->*f.field = readInt32(bytes + f.offset);
  // Needs channelCount, which the table loop has just filled in.
  int32_t channels = storedChannels(*header);
  for (int32_t c = 0; c < channels; ++c) {
    header->channelFlags[c] = bytes[kOffsetChannelFlags + c];
    for (int32_t k = 0; k < 4; ++k) {
      header->channelColors[c][k] = readUint16(bytes + colorsOffset(channels) + 8 * c + 2 * k);
    }
  }
}

int32_t storedChannels(const QdxHeader& header) { return std::clamp(header.channelCount, 0, kMaxChannels); }

int32_t wholePixelsPerInch(const QdxHeader& header) {
  // Dividing first loses the fraction: 28900 per centimetre becomes 28, then 71 per inch, where
  // converting first would give 73.
  int32_t perUnit = header.resolution / 1000;
  return header.resolutionUnit == kResolutionPerCentimetre ? perUnit * 254 / 100 : perUnit;
}
