// qdx header IN.qdx...
#include <algorithm>
#include <cstdio>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "tool/cli/commands.h"
#include "tool/qdxfile/finding_text.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/qdx_file.h"

namespace {

const OptionSpec kOptions[] = {{nullptr, false}};

const char kHelp[] =
    "Usage: qdx header IN.qdx...\n"
    "\n"
    "Prints one line per file from its header alone, without walking its tiles:\n"
    "\n"
    "  photo.qdx: 4000x2800 RGB, 3 channels, 7 levels down to 62x43, 300 ppi, 33640164 bytes\n"
    "\n"
    "A file that is no QDX file, or too short for the tile directory its header claims, is named on\n"
    "standard error, and the exit status is 1; the other files are still shown. `qdx info` shows\n"
    "everything a file holds, `qdx check` judges it.\n";

std::string resolutionText(const QdxHeader& h) {
  char text[64];
  // A unit the header doesn't define is shown as unknown rather than refused, since this command
  // only describes the file.
  const char* unit = h.resolutionUnit == kResolutionPerInch ? " ppi" : h.resolutionUnit == kResolutionPerCentimetre ? " pixels/cm" : " (unknown unit)";
  // The header keeps the resolution in thousandths: 300000 prints as "300 ppi" and 72500 as "72.5
  // ppi", %g dropping the zeros at the end.
  std::snprintf(text, sizeof text, "%g%s", h.resolution / 1000.0, unit);
  return text;
}

std::string lineOf(const std::string& path, const QdxFile& qdx) {
  const QdxHeader& h = qdx.header;
  bool alpha = hasAlpha(h);
  int32_t levels = 0;
  LevelSize smallest = {};
  // Counting stops at the first level without pixels, so `smallest` keeps the size of the last one
  // that has some. For 4000x2800 it reaches 7 levels and 62x43; were level 0 itself empty, the
  // line would say 0 levels down to 0x0.
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    if (size.width == 0 || size.height == 0) break;
    ++levels;
    smallest = size;
  }
  return path + ": " + std::to_string(h.width) + "x" + std::to_string(h.height) + " " + colorModeName(h.colorMode) +
         (alpha ? " with alpha" : "") + ", " + std::to_string(h.channelCount) + " channels, " +
         std::to_string(levels) + " levels down to " + std::to_string(smallest.width) + "x" +
         std::to_string(smallest.height) + ", " + resolutionText(h) + ", " + std::to_string(qdx.bytes()) + " bytes";
}

int runHeader(const Arguments& arguments) {
  if (!hasFiles("header", arguments)) return kExitUsage;
  int status = kExitOk;
  for (const std::string& path : arguments.positional) {
    // A fresh object for each path keeps one file's header from showing up in the next file's
    // line.
    QdxFile qdx;
    std::string error;
    if (!acceptsQdxPath(path, &error) || !openQdxFile(path, &qdx, &error)) {
      reportError("header", error);
      // The failure is remembered and the loop goes on; nothing sets the status back to 0, so one
      // bad file decides the exit status.
      status = kExitFailure;
      continue;
    }
    std::printf("%s\n", lineOf(path, qdx).c_str());
  }
  return status;
}

}  // namespace

const Command kHeaderCommand = {"header", "print one line per QDX file: size, colour, channels, levels", kHelp,
                                kOptions, -1, runHeader};
