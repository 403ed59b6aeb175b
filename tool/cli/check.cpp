// qdx check IN.qdx... [--strict]
#include <algorithm>
#include <cstdio>

#include "tool/cli/commands.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/walk.h"

namespace {

// A null name ends the table: findOption walks the entries until it meets one, so it must stay
// last.
const OptionSpec kOptions[] = {{"strict", false}, {nullptr, false}};

const char kHelp[] =
    "Usage: qdx check IN.qdx... [--strict]\n"
    "\n"
    "Walks the whole file without the plug-in: the header fields, every entry of the tile directory\n"
    "and every tile record of every group, run-length runs included. Each problem is printed as\n"
    "\"OFFSET: what is wrong\", OFFSET being where in the file it stands: an error, which the plug-in\n"
    "or the tool's readers refuse, or, marked \"warning:\", what the writer never writes though every\n"
    "reader takes it. Exit status 0 when the file has no error, 1 when it has one or cannot be read.\n"
    "Of several files, each is checked in turn, each problem line starts with \"FILE:\", and the exit\n"
    "status is the worst.\n"
    "\n"
    "  --strict   exit status 1 for warnings too\n";

// One file; with several, each problem line starts with the file's name, as grep's do.
int checkOne(const std::string& path, bool named, bool strict) {
  FileWalk walk;
  std::string error;
  // The path is tested first and the walk runs only if it passes. Either failure leaves its reason
  // in `error`, so one report serves both.
  if (!acceptsQdxPath(path, &error) || !walkQdxFile(path, &walk, &error)) {
    reportError("check", error);
    return kExitFailure;
  }
  for (const FileProblem& problem : walk.problems) {
    // The temporary string with the prefix lives until the whole printf statement ends, so its
    // c_str() stays valid for the call.
    std::printf("%s%lld: %s%s\n", named ? (path + ":").c_str() : "", static_cast<long long>(problem.offset),
                problem.warning ? "warning: " : "", problem.text.c_str());
  }
  // The list may hold fewer problems than were counted. With 120 counted and 100 listed, the line
  // says 20 more; the test also keeps the unsigned subtraction from wrapping.
  if (walk.problemCount > static_cast<int64_t>(walk.problems.size())) {
    std::printf("... and %lld more\n", static_cast<long long>(walk.problemCount - walk.problems.size()));
  }
  long long errors = walk.problemCount - walk.warningCount;
  if (walk.problemCount != 0) {
    std::printf("%s: %lld problem(s): %lld error(s), %lld warning(s)\n", path.c_str(),
                static_cast<long long>(walk.problemCount), errors, static_cast<long long>(walk.warningCount));
  }
  // Warnings alone still end here, after the summary line, as "readable"; "sound" needs a problem
  // count of zero.
  if (errors == 0) {
    std::printf("%s: %s (%lld tiles, %lld records)\n", path.c_str(), walk.problemCount == 0 ? "sound" : "readable",
                static_cast<long long>(walk.groupsWalked),
                static_cast<long long>(walk.kinds.raw + walk.kinds.runLength + walk.kinds.solid));
  }
  // The conditional covers the whole || expression. With 0 errors and 2 warnings the status is 0,
  // or 1 under --strict.
  return errors != 0 || (strict && walk.problemCount != 0) ? kExitFailure : kExitOk;
}

int runCheck(const Arguments& arguments) {
  if (!hasFiles("check", arguments)) return kExitUsage;
  int status = kExitOk;
  for (const std::string& path : arguments.positional) {
    // The maximum keeps the worst result because the exit statuses rise with severity, so a later
    // good file can't hide an earlier failure.
    status = std::max(status, checkOne(path, arguments.positional.size() > 1, arguments.has("strict")));
  }
  return status;
}

}  // namespace

const Command kCheckCommand = {"check", "walk every directory entry and record of QDX files, reporting problems",
                               kHelp, kOptions, -1, runCheck};
