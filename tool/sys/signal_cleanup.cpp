#include "tool/sys/signal_cleanup.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "tool/sys/child_process.h"

#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;

// A slot's path is written before `used` is set and left alone until it is
// cleared, so the handler never sees a path half-written.
struct Slot {
  volatile sig_atomic_t used;
  char path[kPathBytes];
};
Slot slots[kSlots];
bool installed = false;

#if !defined(_WIN32)
volatile sig_atomic_t children[kMostChildren];  // one per worker a batch may run, 0 for a free slot
#endif

#if defined(_WIN32)
const int kSignals[] = {SIGINT, SIGTERM};
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

void removeAll(int signal) {
#if !defined(_WIN32)
  for (volatile sig_atomic_t& child : children) {
    if (child != 0) kill(static_cast<pid_t>(child), signal);
  }
#endif
  for (Slot& slot : slots) {
    if (slot.used) {
#if defined(_WIN32)
      _unlink(slot.path);
#else
      unlink(slot.path);
#endif
    }
  }
#if defined(_WIN32)
  _exit(128 + signal);
#else
  // Die of the signal itself, so the parent sees it (a shell shows 128 + signal).
  std::signal(signal, SIG_DFL);
  std::raise(signal);
#endif
}

void install() {
  installed = true;
  for (int signal : kSignals) {
#if defined(_WIN32)
    std::signal(signal, removeAll);
#else
    struct sigaction action = {};
    struct sigaction previous = {};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
    action.sa_handler = removeAll;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
#endif
  }
}

}  // namespace

bool removeOnSignal(const std::string& path) {
  if (path.size() >= kPathBytes) return false;
  if (!installed) install();
  for (Slot& slot : slots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = 1;
    return true;
  }
  return false;
}

void forgetOnSignal(const std::string& path) {
  for (Slot& slot : slots) {
    if (slot.used && path == slot.path) {
      slot.used = 0;
      return;
    }
  }
}

#if !defined(_WIN32)
bool passSignalTo(pid_t child) {
  if (!installed) install();
  for (volatile sig_atomic_t& slot : children) {
    if (slot != 0) continue;
    slot = static_cast<sig_atomic_t>(child);
    return true;
  }
  return false;
}

void forgetSignalTo(pid_t child) {
  for (volatile sig_atomic_t& slot : children) {
    if (slot == static_cast<sig_atomic_t>(child)) {
      slot = 0;
      return;
    }
  }
}
#endif
