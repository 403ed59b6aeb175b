// qdx check IN.qdx
#include <cstdio>

#include "tool/cli/commands.h"
#include "tool/qdxfile/input.h"
#include "tool/qdxfile/walk.h"

namespace {

const OptionSpec kOptions[] = {{nullptr, false}};

const char kHelp[] =
    "Usage: qdx check IN.qdx\n"
    "\n"
    "Walks the whole file without the plug-in: the header fields, every entry of the tile directory\n"
    "and every tile record of every group, run-length runs included. Each problem is printed as\n"
    "\"OFFSET: what is wrong\", OFFSET being where in the file it stands. Exit status 0 when the file\n"
    "is sound, 1 when there is any problem or the file cannot be read.\n";

int runCheck(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  FileWalk walk;
  std::string error;
  if (!acceptsQdxPath(path, &error) || !walkQdxFile(path, &walk, &error)) {
    reportError("check", error);
    return kExitFailure;
  }
  for (const FileProblem& problem : walk.problems) {
    std::printf("%lld: %s\n", static_cast<long long>(problem.offset), problem.text.c_str());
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

}  // namespace

const Command kCheckCommand = {"check", "walk every directory entry and record of a QDX file, reporting problems",
                               kHelp, kOptions, 1, runCheck};
