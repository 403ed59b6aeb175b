// The tool's commands: each file defines one, with its help text.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "tool/cli/command_line.h"

struct Command {
  const char* name;
  const char* summary;  // one line for `qdx --help`
  const char* help;     // the whole text of `qdx NAME --help`
  const OptionSpec* options;
  int positionalCount;  // exactly this many words after the command; -1: the command checks them
  int (*run)(const Arguments& arguments);
};

extern const Command kExportCommand;
extern const Command kImportCommand;
extern const Command kInfoCommand;
extern const Command kHeaderCommand;
extern const Command kCheckCommand;
extern const Command kLevelsCommand;
extern const Command kThumbnailCommand;
extern const Command kPluginCommand;
extern const Command kServeCommand;

// Every command of this build, in the order `qdx --help` lists them.
std::span<const Command* const> allCommands();
// The command of that name, or null.
const Command* findCommand(const char* name);

// Prints "qdx NAME: message" on standard error.
void reportError(const char* command, const std::string& message);
// Prints "qdx NAME: note: message" on standard error: what the command did
// to the pixels on the way that the user may not expect.
void reportNote(const char* command, const std::string& message);

// For a command of one or more files: false, once said, when none is given.
bool hasFiles(const char* command, const Arguments& arguments);

// No exception leaves a command: it ends as a message that names the command
// and the file it worked on (`subject`, if any), and exit status 1.
int runGuarded(const char* command, const std::string& subject, const std::function<int()>& work);
