// How every command runs: guarded, so that no exception leaves it, and with
// sure to have its files.
#include <exception>
#include <new>

#include "tool/cli/commands.h"

bool hasFiles(const char* command, const Arguments& arguments) {
  if (!arguments.positional.empty()) return true;
  reportError(command, std::string("expects one or more files (see `qdx ") + command + " --help`)");
  return false;
}

int runGuarded(const char* command, const std::string& subject, const std::function<int()>& work) {
  std::string named = subject.empty() ? "" : "'" + subject + "': ";
  try {
    return work();
  } catch (const std::bad_alloc&) {
    reportError(command, named + "out of memory");
  } catch (const std::exception& failure) {
    reportError(command, named + failure.what());
  } catch (...) {
    reportError(command, named + "an unexpected failure");
  }
  return kExitFailure;
}
