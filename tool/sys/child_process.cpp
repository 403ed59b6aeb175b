#include "tool/sys/child_process.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool/sys/signal_cleanup.h"

extern char** environ;

int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool startSelf(const std::vector<std::string>& arguments, pid_t* child, std::string* error) {
  // /proc/self/exe is this very program, wherever it was started from.
  static const char kSelf[] = "/proc/self/exe";
  std::vector<char*> argv = {const_cast<char*>("qdx")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int failed = posix_spawn(child, kSelf, nullptr, nullptr, argv.data(), environ);
  if (failed != 0) {
    *error = std::string("cannot start a worker process: ") + std::strerror(failed);
    return false;
  }
  passSignalTo(*child);
  return true;
}

bool waitForChild(pid_t* child, int* status, std::string* error) {
  int raw = 0;
  pid_t ended;
  do {
    ended = waitpid(-1, &raw, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) {
    *error = std::string("cannot wait for a worker process: ") + std::strerror(errno);
    return false;
  }
  forgetSignalTo(ended);
  *child = ended;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
  return true;
}
#endif
