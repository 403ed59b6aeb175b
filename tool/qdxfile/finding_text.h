// The words of the codec's findings in the tool's messages: `qdx check` lists
// them, `info`, `import` and `serve` give the first refusal as their reason.
#pragma once

#include <cstdint>
#include <string>

#include "qdx/finding.h"
#include "qdx/header.h"

struct FindingContext {
  const QdxHeader* header;
  int64_t fileBytes;
  std::string tile;  // "tile (column C, row R) of level L", for entry and record findings
};

// "version is 99, not 100", "the record of channel 2 of tile (...) has kind 255, ...".
std::string findingText(const Finding& finding, const FindingContext& context);

// What a refusal makes of the file, to follow its name: "is truncated: ...",
// "is damaged: ...", "is not a QDX file: ..."; a refused header in a file
// without the signature is put down to the signature. A failing read
// (kFindingSourceFailed) is the caller's to word, with its reason.
std::string refusalText(const Finding& finding, const FindingContext& context, bool signatureMatches);

// "tile (column C, row R) of level L", as every message of the tool names a tile.
std::string tileName(int32_t level, int64_t column, int64_t row);
// "RGB", "CMYK", "grey", or "unknown".
const char* colorModeName(int32_t colorMode);
// "72 pixels per inch"; per centimetre with its pixels per inch beside it.
std::string describeResolution(const QdxHeader& header);
