// Findings: what is wrong with a file, where and with which value, as the
// codec's rules report them. A reader turns a finding into its own answer:
// the plug-in into a result code, the tool into a message.
#pragma once

#include <cstdint>

enum FindingCode : int32_t {
  kFindingNone = 0,

  // Refusals: no reader takes the file (or the tile) so.
  kFindingShortHeader,           // the file is shorter than the 512-byte header
  kFindingVersion,               // version is not 100
  kFindingColorMode,             // colorMode is not 0, 1 or 2
  kFindingWidth,                 // width is 0 or below
  kFindingHeight,                // height is 0 or below
  kFindingTooFewChannels,        // channelCount below the colour model's components
  kFindingTooManyChannels,       // channelCount above the 32 that channelMask holds
  kFindingDirectoryUnaddressable,  // the directory ends beyond what int32 offsets reach
  kFindingBandUnaddressable,     // a decoded band of level 0 takes more than int32 counts
  kFindingResolutionUnit,        // resolutionUnit is not 0 or 1
  kFindingDirectoryPastEnd,      // the file ends inside the tile directory
  kFindingEntryNegative,         // a directory entry below 0
  kFindingEntryPastEnd,          // a directory entry at or past the end of the file
  kFindingRecordUnaddressable,   // a record would start beyond what int32 offsets reach
  kFindingKind,                  // a kind byte other than 0, 1 or 2
  kFindingRecordPastEnd,         // the file ends inside a record
  kFindingRunCount,              // a runCount below 0 or beyond int32 offsets
  kFindingRunsOverflow,          // runs that make more than a plane
  kFindingRunPastData,           // a last run that needs bytes beyond the run data
  kFindingWorkBound,             // run data longer than any coding of a plane needs
  kFindingSourceFailed,          // the source could not be read; value is its code
  kFindingNoSuchTile,            // a level, column or row outside the file's grids

  // Not how the writer writes, though every reader takes it.
  kFindingSignature,             // the 18 bytes of magic differ
  kFindingChannelsBeyondAlpha,   // channels past the colour model's and alpha, never read
  kFindingChannelMask,           // channelMask is not the channels' bits
  kFindingNegativeResolution,    // resolution below 0
  kFindingEntryInsideDirectory,  // a group that starts inside the header or directory
  kFindingRunsShort,             // runs that make fewer than 16384 bytes; the rest is 0
};

struct Finding {
  FindingCode code;
  int64_t where;    // the file offset the finding is about
  int64_t value;    // the value that breaks the rule (a field, a count, an offset, a code)
  int32_t channel;  // the record's channel in its group; -1 when no record is concerned
};

constexpr Finding kNoFinding = {kFindingNone, 0, 0, -1};

// True for the findings after which no reader reads the file or tile.
inline bool refuses(FindingCode code) { return code != kFindingNone && code < kFindingSignature; }
