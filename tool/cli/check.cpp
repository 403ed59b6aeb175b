// qdx check IN.qdx...
#include <algorithm>
#include <cstdio>

#include "tool/cli/commands.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/walk.h"

namespace {

const OptionSpec kOptions[] = {{nullptr, false}};

const char kHelp[] =
    "Usage: qdx check IN.qdx...\n"
    "\n"
    "Walks the whole file without the plug-in: the header fields, every entry of the tile directory\n"
    "and every tile record of every group, run-length runs included. Each problem is printed as\n"
    "\"OFFSET: what is wrong\", OFFSET being where in the file it stands. Exit status 0 when the file\n"
    "is sound, 1 when there is any problem or the file cannot be read. Of several files, each is\n"
    "checked in turn, each problem line starts with \"FILE:\", and the exit status is the worst.\n";

// One file; with several, each problem line starts with the file's name, as grep's do.
int checkOne(const std::string& path, bool named) {
  FileWalk walk;
  std::string error;
  if (!acceptsQdxPath(path, &error) || !walkQdxFile(path, &walk, &error)) {
    reportError("check", error);
    return kExitFailure;
  }
  for (const FileProblem& problem : walk.problems) {
    std::printf("%s%lld: %s\n", named ? (path + ":").c_str() : "", static_cast<long long>(problem.offset),
                problem.text.c_str());
  }
  if (walk.problemCount > static_cast<int64_t>(walk.problems.size())) {
    std::printf("... and %lld more\n", static_cast<long long>(walk.problemCount - walk.problems.size()));
  }
  if (walk.problemCount != 0) {
    std::printf("%s: %lld problem(s)\n", path.c_str(), static_cast<long long>(walk.problemCount));
    return kExitFailure;
  }
  std::printf("%s: sound (%lld tiles, %lld records)\n", path.c_str(), static_cast<long long>(walk.groupsWalked),
              static_cast<long long>(walk.kinds.raw + walk.kinds.runLength + walk.kinds.solid));
  return kExitOk;
}

int runCheck(const Arguments& arguments) {
  if (!hasFiles("check", arguments)) return kExitUsage;
  int status = kExitOk;
  for (const std::string& path : arguments.positional) {
    status = std::max(status, checkOne(path, arguments.positional.size() > 1));
  }
  return status;
}

}  // namespace

const Command kCheckCommand = {"check", "walk every directory entry and record of QDX files, reporting problems",
                               kHelp, kOptions, -1, runCheck};
