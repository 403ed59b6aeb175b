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

bool startSelf(const std::vector<std::string>& arguments, ChildId* child, std::string* error) {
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

bool waitForChild(ChildEnd* end, std::string* error) {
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
  end->child = ended;
  end->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
  end->cause = WIFSIGNALED(raw) ? "ended by signal " + std::to_string(WTERMSIG(raw)) : "";
  return true;
}
#else
#include <windows.h>

#include <cstdio>
#include <map>

#include "tool/sys/system_message.h"

namespace {

// The workers that run, by id: their handles are waited on together.
std::map<DWORD, HANDLE>& runningChildren() {
  static std::map<DWORD, HANDLE> children;
  return children;
}

// Puts this process, once, in a job that ends every process in it when the
// last handle to it closes, ours being the only one: workers started after are
// born in it and end when this process ends, however it ends. Where the system
// allows no job here (one already holds us, before Windows 8), they run on alone.
bool joinWorkerJob() {
  static const bool joined = [] {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    bool done = job && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
                AssignProcessToJobObject(job, GetCurrentProcess());
    if (job && !done) CloseHandle(job);
    return done;
  }();
  return joined;
}

// One argument quoted so that the C runtime splits the command line back into
// it: backslashes count only before a quote, where each is doubled.
void appendQuoted(const std::string& argument, std::string* line) {
  line->push_back('"');
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    line->push_back(c);
    backslashes = 0;
  }
  line->append(2 * backslashes, '\\');
  line->push_back('"');
}

}  // namespace

int usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  return count > 0 ? count : 1;
}

bool startSelf(const std::vector<std::string>& arguments, ChildId* child, std::string* error) {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    *error = "cannot start a worker process: this program's path is not known";
    return false;
  }
  std::string line;
  appendQuoted("qdx", &line);
  for (const std::string& argument : arguments) {
    line.push_back(' ');
    appendQuoted(argument, &line);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  joinWorkerJob();
  if (!CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    *error = "cannot start a worker process: " + systemMessage(GetLastError());
    return false;
  }
  CloseHandle(started.hThread);
  runningChildren()[started.dwProcessId] = started.hProcess;
  *child = started.dwProcessId;
  return true;
}

bool waitForChild(ChildEnd* end, std::string* error) {
  std::vector<HANDLE> handles;
  std::vector<DWORD> ids;
  for (const auto& [id, handle] : runningChildren()) {
    ids.push_back(id);
    handles.push_back(handle);
  }
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
    *error = "cannot wait for a worker process: " + std::to_string(handles.size()) + " of them run";
    return false;
  }
  DWORD ended = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
  if (ended >= WAIT_OBJECT_0 + handles.size()) {
    *error = "cannot wait for a worker process: " + systemMessage(GetLastError());
    return false;
  }
  size_t index = ended - WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(handles[index], &code);
  CloseHandle(handles[index]);
  runningChildren().erase(ids[index]);
  end->child = ids[index];
  // A process that an exception or TerminateProcess ended has a code no exit status takes.
  end->status = code <= 128 ? static_cast<int>(code) : 129;
  if (code > 128) {
    char text[32];
    std::snprintf(text, sizeof text, "ended with code 0x%lX", static_cast<unsigned long>(code));
    end->cause = text;
  }
  return true;
}
#endif
