// Other runs of this same program, each with arguments of its own, started
// side by side and waited for: how a batch spreads its files over the cores.
// Native only; the Windows build converts a batch in one process.
#pragma once

#if !defined(_WIN32)
#include <string>
#include <sys/types.h>
#include <vector>

// The number of processors this process may run on (its affinity, as taskset
// or a job scheduler set it), at least 1.
int usableProcessors();

// Starts this program with `arguments` (argv[1] on), its standard streams
// shared with ours. A signal that ends this process is passed on to it first.
bool startSelf(const std::vector<std::string>& arguments, pid_t* child, std::string* error);

// Waits for any child started by startSelf: its id and its exit status, or
// 128 + the signal for one that a signal ended.
bool waitForChild(pid_t* child, int* status, std::string* error);
#endif
