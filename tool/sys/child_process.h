// Other runs of this same program, each with arguments of its own, started
// side by side and waited for: how a batch spreads its files over the cores.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
using ChildId = unsigned long;  // the process id
#else
#include <sys/types.h>
using ChildId = pid_t;
#endif

// The most children waited for at once: Windows waits on at most 64 handles.
#if defined(_WIN32)
constexpr int kMostChildren = 64;
#else
constexpr int kMostChildren = 4096;
#endif

// The number of processors this process may run on (its affinity, as taskset,
// start /affinity or a job scheduler set it), at least 1.
int usableProcessors();

// Starts this program with `arguments` (argv[1] on), its standard streams
// shared with ours. It ends when this process is ended: natively a signal is
// passed on to it first, on Windows it runs in a job that ends with ours.
bool startSelf(const std::vector<std::string>& arguments, ChildId* child, std::string* error);

// How a child ended: its exit status, and for one that did not end by itself
// (natively a signal, on Windows an exception) a status above 128 and what ended it.
struct ChildEnd {
  ChildId child = 0;
  int status = 0;
  std::string cause;
};

// Waits for any child started by startSelf.
bool waitForChild(ChildEnd* end, std::string* error);
