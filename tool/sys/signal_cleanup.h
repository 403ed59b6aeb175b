// Temporary files that SIGINT, SIGTERM and SIGHUP remove before the tool dies,
// so an interrupted command leaves nothing half-written behind. The handler
// does only what a signal handler may: it unlinks paths from a fixed table and
// ends the process with the signal's own status.
#pragma once

#include <string>

// False when the table is full or the path too long; the file then stays
// behind on a signal, as it did before.
bool removeOnSignal(const std::string& path);
// The file is renamed or removed: a signal no longer touches the path.
void forgetOnSignal(const std::string& path);
