// QdxHeader: the 512 bytes at the start of every QDX file, decoded into fields.
#pragma once

#include <cstdint>

constexpr int32_t kHeaderBytes = 512;
constexpr int32_t kQdxVersion = 100;
constexpr int32_t kMagicBytes = 18;
constexpr int32_t kMaxChannels = 32;  // the bits of channelMask
extern const uint8_t kQdxMagic[kMagicBytes];

enum ColorMode : int32_t {
  kColorRgb = 0,
  kColorCmyk = 1,
  kColorGrey = 2,
};

constexpr int32_t kResolutionPerInch = 0;
constexpr int32_t kResolutionPerCentimetre = 1;

struct QdxHeader {
  uint8_t magic[kMagicBytes];
  int32_t version;
  int32_t width;
  int32_t height;
  int32_t resolutionUnit;
  int32_t resolution;  // thousandths of a pixel per unit
  int32_t channelCount;
  int32_t colorMode;
  int32_t reserved1;
  int32_t reserved2;
  int32_t reserved3;
  int32_t channelMask;
  int32_t reserved4;
  int32_t reserved5;
  uint8_t channelFlags[kMaxChannels];         // 255 colour, 0 alpha
  uint16_t channelColors[kMaxChannels][4];    // the channel's colour, 255 meaning full
};

// Field offsets in the file.
constexpr int32_t kOffsetVersion = 18;
constexpr int32_t kOffsetWidth = 22;
constexpr int32_t kOffsetHeight = 26;
constexpr int32_t kOffsetResolutionUnit = 30;
constexpr int32_t kOffsetResolution = 34;
constexpr int32_t kOffsetChannelCount = 38;
constexpr int32_t kOffsetColorMode = 42;
constexpr int32_t kOffsetReserved1 = 46;
constexpr int32_t kOffsetReserved2 = 50;
constexpr int32_t kOffsetReserved3 = 54;
constexpr int32_t kOffsetChannelMask = 58;
constexpr int32_t kOffsetReserved4 = 62;
constexpr int32_t kOffsetReserved5 = 66;
constexpr int32_t kOffsetChannelFlags = 70;

// Every byte the fields don't cover is 0. Channels beyond kMaxChannels are not stored.
void encodeHeader(const QdxHeader& header, uint8_t bytes[kHeaderBytes]);
// Reads the fixed fields, and the per-channel bytes of at most kMaxChannels channels.
void decodeHeader(const uint8_t bytes[kHeaderBytes], QdxHeader* header);
// The channels whose flags and colours the header stores: channelCount, within 0 to kMaxChannels.
int32_t storedChannels(const QdxHeader& header);
// The resolution in whole pixels per inch, as every reader gives it: the
// thousandths dropped before a per-centimetre value is converted.
int32_t wholePixelsPerInch(const QdxHeader& header);
