// qdx info IN.qdx [--json]
#include <cstdio>

#include "tool/commands.h"
#include "tool/qdx_walk.h"

namespace {

// --json takes no value, hence false; runInfo asks only whether it is present.
const OptionSpec kOptions[] = {{"json", false}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx info IN.qdx [--json]\n"
    "\n"
    "Shows what a QDX file holds, read straight from the file: the header fields, the seven levels\n"
    "with their sizes and tile grids, the tile directory, and how many records of each kind (raw,\n"
    "run-length, solid) the tile groups hold. It counts the problems that `qdx check` lists.\n"
    "\n"
    "  --json   the same as one JSON object on standard output\n";

// The mode comes straight from the file, so a damaged header can hold any number; printText shows
// that number beside the name.
const char* colorModeName(int32_t mode) {
  switch (mode) {
    case kColorRgb: return "RGB";
    case kColorCmyk: return "CMYK";
    case kColorGrey: return "grey";
    default: return "unknown";
  }
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fall into
  // the control-character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // An escape is six characters and a terminator, so eight bytes are enough.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The header's per-channel values, as many as the header stores.
int32_t storedChannels(const QdxHeader& h) {
  // The count is read from the file and may be out of range, while the callers use the result to
  // index fixed arrays. So -3 gives 0, and anything above kMaxChannels gives kMaxChannels.
  return h.channelCount < 0 ? 0 : h.channelCount > kMaxChannels ? kMaxChannels : h.channelCount;
}

// Compares exactly kMagicBytes bytes, so neither array needs a terminator.
bool magicMatches(const QdxHeader& h) {
  for (int32_t i = 0; i < kMagicBytes; ++i) {
    if (h.magic[i] != kQdxMagic[i]) return false;
  }
  return true;
}

// Prints the report for people. What appears depends on how far the walk got: without a header
// just the size and problem count, and without positive dimensions no levels or directory.
void printText(const std::string& path, const FileWalk& walk) {
  const QdxHeader& h = walk.header;
  std::printf("%s: %lld bytes\n", path.c_str(), static_cast<long long>(walk.fileBytes));
  // The header fields have no meaning when the header wasn't read, so this returns before any of
  // them is printed.
  if (!walk.headerRead) {
    std::printf("no header (%lld problem(s); see qdx check)\n", static_cast<long long>(walk.problemCount));
    return;
  }
  std::printf("header\n");
  std::printf("  signature       %s\n", magicMatches(h) ? "\"PELK LARGE FORMAT\" 0x1A" : "(not the QDX signature)");
  std::printf("  version         %d\n", h.version);
  std::printf("  size            %d x %d pixels\n", h.width, h.height);
  std::printf("  resolution      %d thousandths of a pixel per %s\n", h.resolution,
              h.resolutionUnit == kResolutionPerInch ? "inch" : h.resolutionUnit == kResolutionPerCentimetre ? "centimetre" : "(unknown unit)");
  std::printf("  colour mode     %d (%s)\n", h.colorMode, colorModeName(h.colorMode));
  std::printf("  channels        %d, mask 0x%X\n", h.channelCount, static_cast<unsigned>(h.channelMask));
  for (int32_t c = 0; c < storedChannels(h); ++c) {
    std::printf("    channel %d     flag %3d, colour (%d, %d, %d, %d)\n", c, h.channelFlags[c], h.channelColors[c][0],
                h.channelColors[c][1], h.channelColors[c][2], h.channelColors[c][3]);
  }
  // Width and height are unchecked file values; the level and tile arithmetic is done only when
  // both are positive.
  if (h.width > 0 && h.height > 0) {
    std::printf("levels\n  level  size            tiles      first entry\n");
    for (int32_t level = 0; level < kLevelCount; ++level) {
      LevelSize size = levelSize(h, level);
      TileCounts counts = tileCounts(h, level);
      // The pair is joined into one string first so that the column width in the format pads it as
      // a whole.
      std::string sizeText = std::to_string(size.width) + " x " + std::to_string(size.height);
      std::string tilesText = std::to_string(counts.tilesAcross) + " x " + std::to_string(counts.tilesDown);
      std::printf("  %-5d  %-14s  %-9s  %lld\n", level, sizeText.c_str(), tilesText.c_str(),
                  static_cast<long long>(firstTile(h, level)));
    }
    std::printf("directory\n  %lld entries from offset 512 to %lld", static_cast<long long>(walk.totalTiles),
                static_cast<long long>(walk.directoryEnd));
    // A negative lowestGroup means there is no range of tile groups to show, so that part of the
    // line is left out.
    if (walk.lowestGroup >= 0) {
      std::printf("; tile groups from %lld to %lld", static_cast<long long>(walk.lowestGroup),
                  static_cast<long long>(walk.highestGroupEnd));
    }
    std::printf("\n");
  }
  std::printf("records\n  raw %lld, run-length %lld, solid %lld\n", static_cast<long long>(walk.kinds.raw),
              static_cast<long long>(walk.kinds.runLength), static_cast<long long>(walk.kinds.solid));
  if (walk.problemCount == 0) {
    std::printf("problems: none\n");
  } else {
    std::printf("problems: %lld (run qdx check %s)\n", static_cast<long long>(walk.problemCount), path.c_str());
  }
}

// Prints the same facts as one JSON object. Each optional section starts with its own comma, so
// leaving out the header, levels or directory still gives valid JSON.
void printJson(const std::string& path, const FileWalk& walk) {
  const QdxHeader& h = walk.header;
  std::printf("{\"file\": %s, \"bytes\": %lld", jsonString(path).c_str(), static_cast<long long>(walk.fileBytes));
  if (walk.headerRead) {
    std::printf(
        ",\n \"header\": {\"signatureValid\": %s, \"version\": %d, \"width\": %d, \"height\": %d, "
        "\"resolutionUnit\": %d, \"resolution\": %d, \"channelCount\": %d, \"colorMode\": %d, \"channelMask\": %d,\n"
        "  \"channels\": [",
        magicMatches(h) ? "true" : "false", h.version, h.width, h.height, h.resolutionUnit, h.resolution,
        h.channelCount, h.colorMode, h.channelMask);
    for (int32_t c = 0; c < storedChannels(h); ++c) {
      // The separator goes before an element and is empty for the first one, so no comma trails
      // the last; the levels array below does the same.
      std::printf("%s{\"flag\": %d, \"color\": [%d, %d, %d, %d]}", c ? ", " : "", h.channelFlags[c],
                  h.channelColors[c][0], h.channelColors[c][1], h.channelColors[c][2], h.channelColors[c][3]);
    }
    // Closes the channels array and the header object, so levels and directory are siblings of the
    // header, not parts of it.
    std::printf("]}");
    if (h.width > 0 && h.height > 0) {
      std::printf(",\n \"levels\": [");
      for (int32_t level = 0; level < kLevelCount; ++level) {
        LevelSize size = levelSize(h, level);
        TileCounts counts = tileCounts(h, level);
        std::printf("%s\n  {\"level\": %d, \"width\": %d, \"height\": %d, \"tilesAcross\": %d, \"tilesDown\": %d, "
                    "\"firstEntry\": %lld}",
                    level ? "," : "", level, size.width, size.height, counts.tilesAcross, counts.tilesDown,
                    static_cast<long long>(firstTile(h, level)));
      }
      // Unlike the text report, this prints groupsFrom and groupsTo even when there are no groups;
      // a reader of the JSON must treat a negative groupsFrom as none.
      std::printf("],\n \"directory\": {\"offset\": 512, \"entries\": %lld, \"end\": %lld, \"groupsFrom\": %lld, "
                  "\"groupsTo\": %lld}",
                  static_cast<long long>(walk.totalTiles), static_cast<long long>(walk.directoryEnd),
                  static_cast<long long>(walk.lowestGroup), static_cast<long long>(walk.highestGroupEnd));
    }
  }
  // Printed even when no header was read, so records and problems are present in each object.
  std::printf(",\n \"records\": {\"raw\": %lld, \"runLength\": %lld, \"solid\": %lld},\n \"problems\": %lld}\n",
              static_cast<long long>(walk.kinds.raw), static_cast<long long>(walk.kinds.runLength),
              static_cast<long long>(walk.kinds.solid), static_cast<long long>(walk.problemCount));
}

// Fails only when walkQdxFile itself returns false. Problems found inside the file are part of the
// report and still give kExitOk, so a script has to look at the problem count and not the exit
// code.
int runInfo(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  FileWalk walk;
  std::string error;
  if (!walkQdxFile(path, &walk, &error)) {
    reportError("info", error);
    return kExitFailure;
  }
  if (arguments.has("json")) {
    printJson(path, walk);
  } else {
    printText(path, walk);
  }
  return kExitOk;
}

}  // namespace

// The 1 is the number of positional arguments; runInfo reads positional[0] without checking.
const Command kInfoCommand = {"info", "show the header, levels, directory and record kinds of a QDX file", kHelp,
                              kOptions, 1, runInfo};
