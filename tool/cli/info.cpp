// qdx info IN.qdx [--json]
#include <cstdio>

#include "tool/cli/commands.h"
#include "tool/qdxfile/info_json.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/walk.h"

namespace {

const OptionSpec kOptions[] = {{"json", false}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx info IN.qdx [--json]\n"
    "\n"
    "Shows what a QDX file holds, read straight from the file: the header fields, the seven levels\n"
    "with their sizes and tile grids, the tile directory, and how many records of each kind (raw,\n"
    "run-length, solid) the tile groups hold. It counts the problems that `qdx check` lists.\n"
    "\n"
    "  --json   the same as one JSON object on standard output\n";

void printText(const std::string& path, const FileWalk& walk) {
  const QdxHeader& h = walk.header;
  std::printf("%s: %lld bytes\n", path.c_str(), static_cast<long long>(walk.fileBytes));
  std::printf("header\n");
  std::printf("  signature       \"PELK LARGE FORMAT\" 0x1A\n");
  std::printf("  version         %d\n", h.version);
  std::printf("  size            %d x %d pixels\n", h.width, h.height);
  std::printf("  resolution      %s\n", resolutionText(h).c_str());
  std::printf("  colour mode     %d (%s)\n", h.colorMode, colorModeName(h.colorMode));
  std::printf("  channels        %d, mask 0x%X\n", h.channelCount, static_cast<unsigned>(h.channelMask));
  for (int32_t c = 0; c < storedChannels(h); ++c) {
    std::printf("    channel %d     flag %3d, colour (%d, %d, %d, %d)\n", c, h.channelFlags[c], h.channelColors[c][0],
                h.channelColors[c][1], h.channelColors[c][2], h.channelColors[c][3]);
  }
  std::printf("levels\n  level  size            tiles      first entry\n");
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    TileCounts counts = tileCounts(h, level);
    std::string sizeText = std::to_string(size.width) + " x " + std::to_string(size.height);
    std::string tilesText = std::to_string(counts.tilesAcross) + " x " + std::to_string(counts.tilesDown);
    std::printf("  %-5d  %-14s  %-9s  %lld\n", level, sizeText.c_str(), tilesText.c_str(),
                static_cast<long long>(firstTile(h, level)));
  }
  std::printf("directory\n  %lld entries from offset 512 to %lld", static_cast<long long>(walk.totalTiles),
              static_cast<long long>(walk.directoryEnd));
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
    std::printf("problems: %lld (run qdx check %s)\n", static_cast<long long>(walk.problemCount), path.c_str());
  }
}

int runInfo(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  FileWalk walk;
  std::string error;
  if (!acceptsQdxPath(path, &error) || !walkQdxFile(path, &walk, &error)) {
    reportError("info", error);
    return kExitFailure;
  }
  if (!walk.notQdx.empty()) {
    reportError("info", "'" + path + "' is not a QDX file: " + walk.notQdx);
    return kExitFailure;
  }
  if (arguments.has("json")) {
    std::printf("%s\n", jsonText(infoJson(walk, path)).c_str());
  } else {
    printText(path, walk);
  }
  return kExitOk;
}

}  // namespace

const Command kInfoCommand = {"info", "show the header, levels, directory and record kinds of a QDX file", kHelp,
                              kOptions, 1, runInfo};
