// Temporary files that SIGINT, SIGTERM and SIGHUP remove before the tool dies,
// so an interrupted command leaves nothing half-written behind, and worker
// processes that the signal is passed on to, so that none goes on alone. The
// handler does only what a signal handler may: it unlinks paths and signals
// processes from fixed tables and ends the process with the signal's own status.
#pragma once

#include <string>

// False when the table is full or the path too long; the file then stays
// behind on a signal, as it did before.
bool removeOnSignal(const std::string& path);
// The file is renamed or removed: a signal no longer touches the path.
void forgetOnSignal(const std::string& path);

#if !defined(_WIN32)
#include <sys/types.h>

// False when the table is full: the child then goes on after a signal.
bool passSignalTo(pid_t child);
// The child has ended.
void forgetSignalTo(pid_t child);
#endif
