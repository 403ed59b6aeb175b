/*
 * Holds the table of commands in listing order and finds one by exact, case-sensitive name,
 * comparing entry after entry and giving null when none matches.
 */
#include <cstring>

#include "tool/cli/commands.h"

namespace {

const Command* const kCommands[] = {&kExportCommand, &kImportCommand, &kInfoCommand,   &kHeaderCommand,
                                    &kCheckCommand,  &kLevelsCommand, &kThumbnailCommand, &kPluginCommand,
#if defined(QDX_TOOL_SERVE)
                                    &kServeCommand,
#endif
};

}  // namespace

std::span<const Command* const> allCommands() { return kCommands; }

const Command* findCommand(const char* name) {
  for (const Command* command : kCommands) {
    if (std::strcmp(command->name, name) == 0) return command;
  }
  return nullptr;
}
