// qdx levels IN.qdx DIR
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "qdx/geometry.h"
#include "tool/commands.h"
#include "tool/qdx_input.h"
#include "tool/contact_sheet.h"
#include "tool/image_io.h"
#include "tool/level_import.h"
#include "tool/target_file.h"

#if defined(_WIN32)
#include <direct.h>
#endif

namespace {

// Just the terminator: this command has no options of its own.
const OptionSpec kOptions[] = {{nullptr, false}};

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// Sets the format as well as the file names, since runLevels derives the ImageFormat from this
// extension.
const char kExtension[] = ".png";
#else
const char kExtension[] = ".pam";
#endif

const char kHelp[] =
    "Usage: qdx levels IN.qdx DIR [--plugin PATH] [--quiet]\n"
    "\n"
    "Reads every level of the file through the plug-in's ImportAgent and writes each as\n"
    "DIR/level-N.png (N from 0, full size, to 6), then DIR/contact-sheet.png with all of them side by\n"
    "side, largest first, over a checkerboard where they have alpha. DIR is made if it is missing.\n"
    "Levels of no pixels (images smaller than 64 pixels on a side have some) are skipped.\n"
    "The Windows build writes .pam files instead of .png.\n";

// Accepts an existing folder or makes the last part of the path; missing parents are not made, and
// mkdir then fails.
bool makeFolder(const std::string& path, std::string* error) {
  struct stat info;
  // When stat fails for whatever reason, the mkdir below is tried and its errno gives the message.
  if (stat(path.c_str(), &info) == 0) {
    if (info.st_mode & S_IFDIR) return true;
    *error = "'" + path + "' exists and is not a folder";
    return false;
  }
#if defined(_WIN32)
  int made = _mkdir(path.c_str());
#else
  int made = mkdir(path.c_str(), 0777);
#endif
  if (made != 0) *error = "cannot make the folder '" + path + "': " + std::strerror(errno);
  return made == 0;
}

// Writes to a temporary file and commits it only if the writing succeeded; the first failing step
// leaves its message in error.
bool writeTarget(const std::string& path, const std::string& source, const Raster& raster, std::string* error) {
  TargetFile target(path, source);
  return target.create(error) && writeImage(target.temporaryPath(), raster, error) && target.commit(error);
}

// Imports and writes the levels one after another, keeping their rasters in memory for the contact
// sheet at the end. The first failure ends the command, and files committed before it stay in the
// folder.
int runLevels(const Arguments& arguments) {
  const std::string& in = arguments.positional[0];
  const std::string& folder = arguments.positional[1];
  std::string error;
  PluginSession session;
  // The input is checked first, so a bad one doesn't leave a new empty folder behind.
  if (!checkQdxInput(in, &error) || !makeFolder(folder, &error) ||
      !session.open(arguments.value("plugin"), &error)) {
    reportError("levels", error);
    return kExitFailure;
  }
  ImageFormat format;
  // The result isn't tested because the extension is one of the two constants above, not user
  // input.
  formatFromExtension(kExtension, &format);
  std::vector<Raster> levels;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    // A fresh request per level. No layout is set, so the receptor takes the first offered one
    // that this format holds.
    LevelRequest request;
    request.level = level;
    std::string name = folder + "/level-" + std::to_string(level) + kExtension;
    request.accepts = [format, name](Layout layout) { return formatHolds(format, name, layout); };
    LevelOutcome outcome;
    Progress progress("level " + std::to_string(level), arguments.has("quiet"));
    if (!importLevel(session, in, request, &progress, &outcome, &error)) {
      reportError("levels", error);
      return kExitFailure;
    }
    // A skipped level isn't added to the vector, so a position in levels need not equal the level
    // number.
    if (outcome.raster.width == 0 || outcome.raster.height == 0) {
      std::printf("level %d: %dx%d, no pixels, skipped\n", level, outcome.raster.width, outcome.raster.height);
      continue;
    }
    if (!writeTarget(name, in, outcome.raster, &error)) {
      reportError("levels", error);
      return kExitFailure;
    }
    std::printf("level %d: %dx%d %s -> %s\n", level, outcome.raster.width, outcome.raster.height,
                layoutName(outcome.raster.layout), name.c_str());
    // Moved, not copied, to avoid holding the pixels twice. It has to come after the line is
    // printed, which still reads the raster.
    levels.push_back(std::move(outcome.raster));
  }
  Raster sheet;
  std::string sheetName = folder + "/contact-sheet" + kExtension;
  // Levels were added from 0 upwards, so the sheet gets the largest first. If every level was
  // skipped, the vector passed here is empty.
  if (!makeContactSheet(levels, &sheet)) {
    reportError("levels", "cannot lay out a contact sheet of '" + in + "'");
    return kExitFailure;
  }
  if (!writeTarget(sheetName, in, sheet, &error)) {
    reportError("levels", error);
    return kExitFailure;
  }
  std::printf("contact sheet: %dx%d -> %s\n", sheet.width, sheet.height, sheetName.c_str());
  return kExitOk;
}

}  // namespace

// The 2 stands for IN and DIR, which runLevels indexes without a check.
const Command kLevelsCommand = {"levels", "write every level of a QDX file as an image, and a contact sheet", kHelp,
                                kOptions, 2, runLevels};
