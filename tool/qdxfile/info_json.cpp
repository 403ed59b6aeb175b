/*
 * Turns the results of a finished walk into a JSON value, and that value into text. The figures
 * are those the walk gathered, except for the channel and level parts, which are worked out from
 * its header, so no file is read here. Parts that need a header are left out, not filled with
 * zeros, when the walk did not get one it could use.
 */
#include "tool/qdxfile/info_json.h"

#include <algorithm>

#include "qdx/geometry.h"

namespace {

using nlohmann::json;

bool magicMatches(const QdxHeader& h) { return std::equal(h.magic, h.magic + kMagicBytes, kQdxMagic); }

json headerJson(const QdxHeader& h) {
  json channels = json::array();
  for (int32_t c = 0; c < storedChannels(h); ++c) {
    const uint16_t* color = h.channelColors[c];
    channels.push_back({{"flag", h.channelFlags[c]}, {"color", {color[0], color[1], color[2], color[3]}}});
  }
  return {{"signatureValid", magicMatches(h)},
          {"version", h.version},
          {"width", h.width},
          {"height", h.height},
          {"resolutionUnit", h.resolutionUnit},
          {"resolution", h.resolution},
          {"channelCount", h.channelCount},
          {"colorMode", h.colorMode},
          {"channelMask", h.channelMask},
          {"channels", channels}};
}

json levelsJson(const QdxHeader& h) {
  json levels = json::array();
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    TileCounts counts = tileCounts(h, level);
    levels.push_back({{"level", level},
                      {"width", size.width},
                      {"height", size.height},
                      {"tilesAcross", counts.tilesAcross},
                      {"tilesDown", counts.tilesDown},
                      {"firstEntry", firstTile(h, level)}});
  }
  return levels;
}

}  // namespace

nlohmann::json infoJson(const FileWalk& walk, const std::string& path) {
  json info = {{"file", path}, {"bytes", walk.fileBytes}};
  const QdxHeader& h = walk.header;
  if (walk.headerRead) info["header"] = headerJson(h);
  // A header can be read and still claim a side of 0 or less; the walk then stops before it sets
  // the directory's figures.
  if (walk.headerRead && h.width > 0 && h.height > 0) {
    info["levels"] = levelsJson(h);
    // Entries and end follow from the header's claims, so they may exceed what the file holds.
    info["directory"] = {{"offset", kDirectoryOffset},
                         {"entries", walk.totalTiles},
                         {"end", walk.directoryEnd},
                         {"groupsFrom", walk.lowestGroup},
                         {"groupsTo", walk.highestGroupEnd}};
  }
  info["records"] = {{"raw", walk.kinds.raw}, {"runLength", walk.kinds.runLength}, {"solid", walk.kinds.solid}};
  // Counted per directory entry, while the records above are counted as they are walked: two
  // entries sharing one group of 3 records give 2 sound tiles but, while the walk remembers them,
  // 3 records.
  info["soundTiles"] = walk.groupsWalked;
  // Warnings are included: 5 problems with 2 warnings means 3 errors.
  info["problems"] = walk.problemCount;
  info["warnings"] = walk.warningCount;
  return info;
}

std::string jsonText(const nlohmann::json& value) {
  // The handler has to be named, since dump's default one throws on bytes that are not UTF-8.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
