/*
 * Judges a header by two sets of rules that append to one array of findings: refusals first, then
 * departures from the writer's habits. judgeHeader runs both, headerRefusal only the first, and
 * sizeRefusal compares the directory's end with the file's length. The channel rules rest on
 * colorComponents, whose 0 for an unknown mode switches off those that need a component count.
 */
#include "qdx/acceptance.h"

#include <algorithm>
#include <cstring>

#include "qdx/geometry.h"

namespace {

// Header findings concern no record, hence the channel of -1.
Finding found(FindingCode code, int64_t where, int64_t value) { return {code, where, value, -1}; }

// The refusals, in the order the import meets them: version, colour mode,
// then the sizes that every block is counted from, then the resolution unit.
int32_t judgeRefusals(const QdxHeader& h, Finding* out) {
  int32_t count = 0;
  if (h.version != kQdxVersion) out[count++] = found(kFindingVersion, kOffsetVersion, h.version);
  int32_t components = colorComponents(h.colorMode);
  if (components == 0) out[count++] = found(kFindingColorMode, kOffsetColorMode, h.colorMode);
  if (h.width <= 0) out[count++] = found(kFindingWidth, kOffsetWidth, h.width);
  if (h.height <= 0) out[count++] = found(kFindingHeight, kOffsetHeight, h.height);
  if (components != 0 && h.channelCount < components) {
    out[count++] = found(kFindingTooFewChannels, kOffsetChannelCount, h.channelCount);
  }
  if (h.channelCount > kMaxChannels) out[count++] = found(kFindingTooManyChannels, kOffsetChannelCount, h.channelCount);
  // The grids mean something only for positive sizes; a size of 0 or below has its own finding
  // above.
  if (h.width > 0 && h.height > 0) {
    int64_t end = directoryEnd(h);
    if (end > kMaxFileBytes) out[count++] = found(kFindingDirectoryUnaddressable, kOffsetWidth, end);
    // Every block the import sizes from the header must be counted in int32: the
    // decoded band of level 0 bounds them all.
    if (components != 0 && h.channelCount >= components) {
      // Channels past alpha aren't counted. An RGB file of 5 channels, 1000 pixels wide, gives
      // min(5, 4) = 4 planes and 8 tiles across: 4 * 8 * 16384 = 524288 bytes.
      int64_t planes = std::min(h.channelCount, components + 1);
      int64_t band = planes * tileCounts(h, 0).tilesAcross * kPlaneBytes;
      if (band > kMaxFileBytes) out[count++] = found(kFindingBandUnaddressable, kOffsetWidth, band);
    }
  }
  if (h.resolutionUnit != kResolutionPerInch && h.resolutionUnit != kResolutionPerCentimetre) {
    out[count++] = found(kFindingResolutionUnit, kOffsetResolutionUnit, h.resolutionUnit);
  }
  return count;
}

int32_t judgeWriterWays(const QdxHeader& h, Finding* out) {
  int32_t count = 0;
  if (std::memcmp(h.magic, kQdxMagic, kMagicBytes) != 0) out[count++] = found(kFindingSignature, 0, 0);
  int32_t components = colorComponents(h.colorMode);
  // The upper bound keeps a file already refused for too many channels from getting a second
  // finding for the same count.
  if (components != 0 && h.channelCount > components + 1 && h.channelCount <= kMaxChannels) {
    out[count++] = found(kFindingChannelsBeyondAlpha, kOffsetChannelCount, h.channelCount);
  }
  // The expected mask has one low bit per channel: 3 channels give 7. A count of 32 is left out,
  // because shifting a 32-bit value by 32 is undefined.
  if (h.channelCount >= 1 && h.channelCount < kMaxChannels &&
      h.channelMask != static_cast<int32_t>((1u << h.channelCount) - 1)) {
    out[count++] = found(kFindingChannelMask, kOffsetChannelMask, h.channelMask);
  }
  if (h.resolution < 0) out[count++] = found(kFindingNegativeResolution, kOffsetResolution, h.resolution);
  return count;
}

}  // namespace

int32_t colorComponents(int32_t colorMode) {
  switch (colorMode) {
    case kColorRgb: return 3;
    case kColorCmyk: return 4;
    case kColorGrey: return 1;
    default: return 0;
  }
}

// Needs a known colour mode: for an unknown one the components are 0, and any positive
// channelCount would pass as alpha.
bool hasAlpha(const QdxHeader& header) { return header.channelCount > colorComponents(header.colorMode); }

int32_t fullPlaneCount(const QdxHeader& header) {
  return colorComponents(header.colorMode) + (hasAlpha(header) ? 1 : 0);
}

// The refusals add at most nine findings and the writer's ways four, so kMaxHeaderFindings leaves
// room for both; a new rule must keep within it.
int32_t judgeHeader(const QdxHeader& header, Finding* findings) {
  int32_t count = judgeRefusals(header, findings);
  return count + judgeWriterWays(header, findings + count);
}

Finding headerRefusal(const QdxHeader& header) {
  Finding findings[kMaxHeaderFindings];
  return judgeRefusals(header, findings) > 0 ? findings[0] : kNoFinding;
}

Finding sizeRefusal(const QdxHeader& header, int64_t fileBytes) {
  if (fileBytes < kHeaderBytes) return found(kFindingShortHeader, 0, fileBytes);
  int64_t end = directoryEnd(header);
  // A directory that ends exactly at the file's end passes.
  if (end > fileBytes) return found(kFindingDirectoryPastEnd, fileBytes, end);
  return kNoFinding;
}
