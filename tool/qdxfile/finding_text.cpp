/*
 * Turns the codec's finding codes into the sentences the tool prints. findingText words the codes
 * about the directory, entries and records itself and passes the rest to headerText; refusalText
 * puts a verdict in front of that sentence. A finding brings its numbers, while the context
 * supplies the header, the file's size and the tile's name, so the context must belong to the same
 * file and tile as the finding.
 */
#include "tool/qdxfile/finding_text.h"

#include <cstdio>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/tile_reader.h"

namespace {

std::string number(int64_t value) { return std::to_string(value); }

// Codes that mean the file ends before something its own structure calls for. refusalText calls
// these truncated rather than damaged.
bool truncation(FindingCode code) {
  return code == kFindingShortHeader || code == kFindingDirectoryPastEnd || code == kFindingEntryPastEnd ||
         code == kFindingRecordPastEnd;
}

// Relies on the order of FindingCode: a header code declared outside these two ends would be given
// the verdict for damage.
bool ofTheHeader(FindingCode code) { return code >= kFindingShortHeader && code <= kFindingResolutionUnit; }

std::string directoryClaim(const QdxHeader& h) {
  int64_t tiles = totalTiles(h);
  return "the header's " + number(h.width) + " x " + number(h.height) + " image has a tile directory of " +
         number(tiles) + " entries, which ends at " + number(directoryEnd(h));
}

std::string recordOf(const Finding& f, const FindingContext& c) {
  return "the record of channel " + number(f.channel) + " of " + c.tile;
}

std::string entryOf(const FindingContext& c) { return "the entry of " + c.tile; }

// For 3 channels the expected mask is (1 << 3) - 1 = 0x7. The shift is defined only for counts
// from 0 to 31, so this text must not be asked for with others.
std::string channelMaskText(const QdxHeader& h) {
  char text[80];
  std::snprintf(text, sizeof text, "channel mask is 0x%X, not 0x%X for %d channels",
                static_cast<unsigned>(h.channelMask), (1u << h.channelCount) - 1, h.channelCount);
  return text;
}

// Also the last resort of findingText: a code that neither switch knows, such as
// kFindingSourceFailed, comes out as an empty string.
std::string headerText(const Finding& f, const QdxHeader& h) {
  switch (f.code) {
    case kFindingVersion: return "version is " + number(f.value) + ", not 100";
    case kFindingColorMode: return "colour mode is " + number(f.value) + ", not 0, 1 or 2";
    case kFindingWidth: return "width is " + number(f.value);
    case kFindingHeight: return "height is " + number(f.value);
    case kFindingTooFewChannels:
      return "channel count is " + number(f.value) + "; colour mode " + number(h.colorMode) + " has " +
             number(colorComponents(h.colorMode)) + " channels, and one more for alpha";
    case kFindingTooManyChannels:
      return "channel count is " + number(f.value) + ", more than the 32 that the channel mask holds";
    case kFindingDirectoryUnaddressable: return directoryClaim(h) + ", beyond the 2147483647 bytes that QDX offsets reach";
    case kFindingBandUnaddressable:
      return "a row of tiles of the header's " + number(h.width) + "-pixel width takes " + number(f.value) +
             " bytes decoded, more than the 2147483647 that a reader counts";
    case kFindingResolutionUnit: return "resolution unit is " + number(f.value) + ", neither 0 nor 1";
    case kFindingSignature: return "the signature is not \"PELK LARGE FORMAT\" and 0x1A";
    case kFindingChannelsBeyondAlpha:
      return "channel count is " + number(f.value) + "; colour mode " + number(h.colorMode) + " has " +
             number(colorComponents(h.colorMode)) + " channels and one for alpha, and no reader reads the others";
    case kFindingChannelMask: return channelMaskText(h);
    case kFindingNegativeResolution: return "resolution is " + number(f.value) + ", below 0";
    default: return "";
  }
}

}  // namespace

// What f.value holds depends on the code: an offset for a bad entry, a byte count for a record,
// the kind byte itself for an unknown kind. A new code needs its case to agree with whatever
// raises it.
std::string findingText(const Finding& f, const FindingContext& c) {
  const QdxHeader& h = *c.header;
  switch (f.code) {
    case kFindingShortHeader:
      return "the file is " + number(f.value) + " bytes long, shorter than the 512-byte header";
    case kFindingDirectoryPastEnd:
      return "the file ends inside the tile directory: " + directoryClaim(h) + ", but the file is " +
             number(c.fileBytes) + " bytes long";
    case kFindingEntryNegative: return entryOf(c) + " points at " + number(f.value) + ", before the file's start";
    case kFindingEntryPastEnd:
      return entryOf(c) + " points at " + number(f.value) + ", past the end of the file (" + number(c.fileBytes) +
             " bytes)";
    case kFindingEntryInsideDirectory:
      return entryOf(c) + " points at " + number(f.value) + ", inside the header and tile directory, which end at " +
             number(directoryEnd(h));
    case kFindingRecordUnaddressable:
      return recordOf(f, c) + " would start at " + number(f.value) + ", beyond the 2147483647 bytes that QDX offsets reach";
    case kFindingKind:
      return recordOf(f, c) + " has kind " + number(f.value) + ", not raw (0), run-length (1) or solid (2)";
    case kFindingRecordPastEnd:
      // One code covers two cases. If the file ends at or before the record's start there is no
      // record at all; otherwise the message gives what is left of it. A record at 9000 in a file
      // of 9100 bytes is said to end after 100.
      if (c.fileBytes <= f.where) return recordOf(f, c) + " would start at the end of the file";
      return recordOf(f, c) + " needs " + number(f.value) + " bytes, but the file ends after " +
             number(c.fileBytes - f.where);
    case kFindingRunCount:
      // The same code serves a count below zero and one too large, and the sign tells them apart.
      if (f.value < 0) return recordOf(f, c) + " has a negative run count, " + number(f.value);
      return recordOf(f, c) + " has a run count of " + number(f.value) + ", beyond what QDX offsets reach";
    case kFindingRunsOverflow: return recordOf(f, c) + " has runs that make more than the plane's 16384 bytes";
    case kFindingRunPastData:
      return recordOf(f, c) + " has a run that needs " + number(f.value) + " bytes beyond its run data";
    case kFindingRunsShort:
      return recordOf(f, c) + " has runs that make only " + number(f.value) +
             " of the plane's 16384 bytes; the rest of the plane is 0";
    case kFindingWorkBound:
      return recordOf(f, c) + " has " + number(f.value) + " bytes of run data, more than the " +
             number(kMaxRunBytes) + " that any plane needs; only the plug-in reads that much";
    case kFindingNoSuchTile: return "there is no " + c.tile;
    default: return headerText(f, h);
  }
}

std::string refusalText(const Finding& finding, const FindingContext& context, bool signatureMatches) {
  // Comes first because an empty file would otherwise be described by whichever check it failed.
  if (context.fileBytes == 0) return "is empty (0 bytes), not a QDX file";
  // Without the signature the other header fields mean little, so the missing signature is given
  // as the reason in place of the fault found. This goes for a short header too, before truncation
  // is considered.
  if (ofTheHeader(finding.code) && !signatureMatches) {
    // Only the code matters here, as the signature's text uses no offset, value or channel.
    return "is not a QDX file: " + findingText({kFindingSignature, 0, 0, -1}, context);
  }
  // kFindingShortHeader belongs to both groups. Testing truncation first makes a short file that
  // does have the signature read as truncated.
  const char* verdict = truncation(finding.code) ? "is truncated: " : ofTheHeader(finding.code) ? "is not a QDX file: "
                                                                                              : "is damaged: ";
  return verdict + findingText(finding, context);
}

std::string tileName(int32_t level, int64_t column, int64_t row) {
  return "tile (column " + std::to_string(column) + ", row " + std::to_string(row) + ") of level " +
         std::to_string(level);
}

const char* colorModeName(int32_t colorMode) {
  switch (colorMode) {
    case kColorRgb: return "RGB";
    case kColorCmyk: return "CMYK";
    case kColorGrey: return "grey";
    default: return "unknown";
  }
}

namespace {

// A number with at most `decimals` places and no trailing zeros: "72", "72.5".
std::string decimalText(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // Zeros are stripped only while a point remains, so "72.500" becomes "72.5" and "72.000" becomes
  // "72", but the zeros of "100" stay once its point is gone.
  std::string out = text;
  while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) out.pop_back();
  // A tiny negative value rounds to "-0.00" and would be left as "-0" by the stripping.
  return out == "-0" ? "0" : out;
}

}  // namespace

std::string describeResolution(const QdxHeader& header) {
  // The header holds thousandths of a pixel per unit: 72500 is 72.5. Three places therefore show
  // the stored value in full.
  std::string value = decimalText(header.resolution / 1000.0, 3);
  if (header.resolutionUnit == kResolutionPerInch) return value + " pixels per inch";
  if (header.resolutionUnit == kResolutionPerCentimetre) {
    // An inch is 2.54 centimetres. A stored 28346 prints as 28.346 per centimetre and, from
    // 71.99884 rounded to two places, 72 per inch.
    return value + " pixels per centimetre (" + decimalText(header.resolution * 2.54 / 1000, 2) + " pixels per inch)";
  }
  return value + " pixels per unit " + std::to_string(header.resolutionUnit) + ", which is not inch or centimetre";
}
