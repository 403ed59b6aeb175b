// qdx: converts images to and from QDX through the qdxagent plug-in, and
// shows what a QDX file holds.
#include <cstdio>
#include <cstring>

#include "tool/cli/commands.h"

namespace {

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// The text follows the same build switch that decides between PNG and PAM in the levels command,
// so the usage matches what the build can do.
const char kFormatsNote[] =
    "Images: PNG, JPEG, TIFF (RGB, RGBA, CMYK), PPM, PGM and PAM are read; PNG, TIFF, JPEG, PPM, PGM\n"
    "and PAM are written.\n";
#else
const char kFormatsNote[] =
    "Images: this Windows build reads and writes PPM, PGM and PAM only (PNG, JPEG and TIFF need the\n"
    "native build).\n";
#endif

// The caller picks the stream: standard output when help was asked for, standard error when it
// accompanies a usage error.
void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: qdx COMMAND [ARGUMENTS] [--plugin PATH] [--max-memory MiB] [--quiet]\n"
               "  or:  qdx --version\n"
               "\n"
               "Converts images to and from QDX, a tiled image format with seven levels, through the qdxagent\n"
               "plug-in, and shows what a QDX file holds.\n"
               "\n"
               "Commands:\n");
  // The list comes from the command table, so a new command shows up without a change here. Names
  // are padded to 8 characters; a longer one would push its summary out of line.
  for (const Command* command : allCommands()) std::fprintf(out, "  %-8s %s\n", command->name, command->summary);
  std::fprintf(out,
               "\n"
               "Options of every command:\n"
               "  --plugin PATH     the plug-in build to load (default: $QDX_PLUGIN, else the one beside\n"
               "                    qdx, else the one in ../lib/qdxagent/ from it)\n"
               "  --max-memory MiB  the most memory the plug-in may hold at once (default: 256); work that\n"
               "                    needs more is refused with what it would need\n"
               "  --quiet, -q       no progress on standard error\n"
               "  --help, -h        the command's own help\n"
               "\n"
               "%s"
               "Exit status: 0 on success, 1 when the work failed or `check` found problems, 2 for a usage\n"
               "error. Errors name what failed, the file, and the plug-in's result code.\n"
               "Run `qdx COMMAND --help` for each command.\n",
               kFormatsNote);
}

}  // namespace

// Errors go to standard error so that they don't mix with results on standard output, such as the
// JSON of `qdx info --json`.
void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "qdx %s: %s\n", command, message.c_str());
}

void reportNote(const char* command, const std::string& message) {
  std::fprintf(stderr, "qdx %s: note: %s\n", command, message.c_str());
}

int main(int argc, char** argv) {
  // Must come first, as the tests below read argv[1].
  if (argc < 2) {
    printUsage(stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("qdx %s\n", QDX_VERSION);
    return kExitOk;
  }
  // These words are tested before the command lookup, so a command named "help" could not be
  // reached.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    // An unknown topic is not an error: `qdx help nosuch` prints the general usage and exits with
    // 0.
    const Command* topic = argc > 2 ? findCommand(argv[2]) : nullptr;
    if (topic) {
      std::fputs(topic->help, stdout);
    } else {
      printUsage(stdout);
    }
    return kExitOk;
  }
  const Command* command = findCommand(argv[1]);
  if (!command) {
    std::fprintf(stderr, "qdx: unknown command '%s'\n\n", argv[1]);
    printUsage(stderr);
    return kExitUsage;
  }
  Arguments arguments;
  std::string error;
  // Parsing starts at index 2, past the program and command names.
  if (!parseArguments(argc, argv, 2, command->options, &arguments, &error)) {
    reportError(command->name, error + " (see `qdx " + command->name + " --help`)");
    return kExitUsage;
  }
  // Tested before the argument count, so that `qdx levels --help` works without the two paths the
  // command otherwise needs.
  if (arguments.has("help")) {
    std::fputs(command->help, stdout);
    return kExitOk;
  }
  // A negative count leaves the check to the command itself. With a fixed count the match must be
  // exact: `qdx levels a.qdx` is refused with "expects 2 argument(s), got 1", so a command's run
  // function can index its arguments directly.
  if (command->positionalCount >= 0 && static_cast<int>(arguments.positional.size()) != command->positionalCount) {
    reportError(command->name, std::string("expects ") + std::to_string(command->positionalCount) +
                                   " argument(s), got " + std::to_string(arguments.positional.size()) +
                                   " (see `qdx " + command->name + " --help`)");
    return kExitUsage;
  }
  // The first argument goes along as text, or an empty string if there is none; the test is needed
  // because a command with a count of -1 can get here with an empty list.
  return runGuarded(command->name, arguments.positional.empty() ? "" : arguments.positional[0],
                    [&] { return command->run(arguments); });
}
