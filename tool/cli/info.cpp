// qdx info IN.qdx... [--json]
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qdx/geometry.h"
#include "tool/cli/commands.h"
#include "tool/qdxfile/finding_text.h"
#include "tool/qdxfile/info_json.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/walk.h"

namespace {

// The table is handed on as a bare pointer without a length, so the entry with a null name ends
// it; further options go before that entry.
const OptionSpec kOptions[] = {{"json", false}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx info IN.qdx... [--json]\n"
    "\n"
    "Shows what a QDX file holds, read straight from the file: the header fields, the seven levels\n"
    "with their sizes and tile grids, the tile directory, and how many records of each kind (raw,\n"
    "run-length, solid) the tile groups hold. It counts the problems that `qdx check` lists.\n"
    "\n"
    "Several files are shown one after the other; the exit status is 1 when any cannot be read.\n"
    "\n"
    "  --json   the same as JSON on standard output: one object for one file, an array of them,\n"
    "           in the order given, for several (a file that cannot be read is {\"file\", \"error\"})\n";

// Prints from a finished walk and reads nothing itself, so each figure is what walkQdxFile left in
// `walk`. The casts to long long make the 64-bit counts match %lld whatever type the platform
// gives them.
void printText(const std::string& path, const FileWalk& walk) {
  const QdxHeader& h = walk.header;
  std::printf("%s: %lld bytes\n", path.c_str(), static_cast<long long>(walk.fileBytes));
  std::printf("header\n");
  // The signature is compared as a fixed number of raw bytes, not as a C string. A mismatch
  // doesn't end the report: the line then shows "not" before the expected signature.
  bool signature = std::memcmp(h.magic, kQdxMagic, kMagicBytes) == 0;
  std::printf("  signature       %s\"PELK LARGE FORMAT\" 0x1A\n", signature ? "" : "not ");
  std::printf("  version         %d\n", h.version);
  std::printf("  size            %d x %d pixels\n", h.width, h.height);
  std::printf("  resolution      %s\n", describeResolution(h).c_str());
  std::printf("  colour mode     %d (%s)\n", h.colorMode, colorModeName(h.colorMode));
  std::printf("  channels        %d, mask 0x%X\n", h.channelCount, static_cast<unsigned>(h.channelMask));
  // The bound is storedChannels(h), not the channelCount printed just above, because the index
  // goes straight into channelFlags and channelColors and must stay within them.
  for (int32_t c = 0; c < storedChannels(h); ++c) {
    std::printf("    channel %d     flag %3d, colour (%d, %d, %d, %d)\n", c, h.channelFlags[c], h.channelColors[c][0],
                h.channelColors[c][1], h.channelColors[c][2], h.channelColors[c][3]);
  }
  std::printf("levels\n  level  size            tiles      first entry\n");
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    TileCounts counts = tileCounts(h, level);
    // Each pair is joined into one string first so that it can be padded as a single column: "640
    // x 480" is 9 characters and gets 5 spaces to fill the 14 of the size column.
    std::string sizeText = std::to_string(size.width) + " x " + std::to_string(size.height);
    std::string tilesText = std::to_string(counts.tilesAcross) + " x " + std::to_string(counts.tilesDown);
    std::printf("  %-5d  %-14s  %-9s  %lld\n", level, sizeText.c_str(), tilesText.c_str(),
                static_cast<long long>(firstTile(h, level)));
  }
  // The line is left open here, as the range of the tile groups may still follow on it.
  std::printf("directory\n  %lld entries from offset 512 to %lld", static_cast<long long>(walk.totalTiles),
              static_cast<long long>(walk.directoryEnd));
  // A negative lowestGroup means there is no group range to show; the newline below ends the line
  // in both cases.
  if (walk.lowestGroup >= 0) {
    std::printf("; tile groups from %lld to %lld", static_cast<long long>(walk.lowestGroup),
                static_cast<long long>(walk.highestGroupEnd));
  }
  std::printf("\n");
  std::printf("records\n  raw %lld, run-length %lld, solid %lld\n", static_cast<long long>(walk.kinds.raw),
              static_cast<long long>(walk.kinds.runLength), static_cast<long long>(walk.kinds.solid));
  if (walk.problemCount == 0) {
    std::printf("problems: none\n");
  } else {
    // problemCount includes the warnings, so the errors are the difference: 5 problems with 2
    // warnings print as 3 errors, 2 warnings.
    std::printf("problems: %lld errors, %lld warnings (run qdx check %s)\n",
                static_cast<long long>(walk.problemCount - walk.warningCount),
                static_cast<long long>(walk.warningCount), path.c_str());
  }
}

// One file: its text printed, or its JSON added to `shown`. Several files
// give a JSON array in which a file that could not be read has its "error".
int infoOf(const std::string& path, bool json, nlohmann::json* shown) {
  FileWalk walk;
  std::string error;
  // The path is checked before the walk starts, and whichever step fails leaves its message in
  // `error`.
  if (!acceptsQdxPath(path, &error) || !walkQdxFile(path, &walk, &error)) {
    reportError("info", error);
    // Two key and value pairs in braces form one JSON object, which is appended as a single
    // element because `shown` is an array.
    if (json) shown->push_back({{"file", path}, {"error", error}});
    return kExitFailure;
  }
  // A walk can return true and still carry a reason for refusing the file. That counts as a
  // failure too, reported in the same form as an unreadable file.
  if (!walk.refused.empty()) {
    error = walk.refused;
    reportError("info", error);
    if (json) shown->push_back({{"file", path}, {"error", error}});
    return kExitFailure;
  }
  if (json) {
    shown->push_back(infoJson(walk, path));
  } else {
    printText(path, walk);
  }
  return kExitOk;
}

int runInfo(const Arguments& arguments) {
  // This command is registered with a count of -1, which makes main skip its own count check, so
  // an empty file list has to be caught here.
  if (!hasFiles("info", arguments)) return kExitUsage;
  bool json = arguments.has("json");
  nlohmann::json shown = nlohmann::json::array();
  int status = kExitOk;
  for (const std::string& path : arguments.positional) {
    // The first file is recognised by its address, not its text, so a path given twice still gets
    // its blank line. This needs the loop variable to be a reference into `positional`.
    if (!json && &path != &arguments.positional.front()) std::printf("\n");
    // A failed file doesn't stop the ones after it, and max keeps the failure: results of 0, 1, 0
    // end as 1.
    status = std::max(status, infoOf(path, json, &shown));
  }
  // One file gives one object, as it always has; several an array, in the order given.
  if (json && arguments.positional.size() == 1 && status == kExitOk) {
    // A status of kExitOk means infoOf added its object, so shown[0] exists. A single file that
    // failed matches neither branch: standard output stays empty and the message is on standard
    // error alone.
    std::printf("%s\n", jsonText(shown[0]).c_str());
  } else if (json && arguments.positional.size() > 1) {
    std::printf("%s\n", jsonText(shown).c_str());
  }
  return status;
}

}  // namespace

const Command kInfoCommand = {"info", "show the header, levels, directory and record kinds of QDX files", kHelp,
                              kOptions, -1, runInfo};
