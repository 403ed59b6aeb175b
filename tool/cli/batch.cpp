/*
 * Converts many inputs in one run. planBatch first pairs each input with a target and refuses the
 * whole list if two would write the same one; runBatch then takes those pairs and converts them,
 * either one after another in this process or in several worker processes. A file that fails is
 * counted and the others go on, and a count above zero makes the whole run fail.
 */
#include "tool/cli/batch.h"

#include <algorithm>
#include <map>

#include "tool/sys/child_process.h"
#include "tool/sys/extension.h"
#include "tool/sys/folder.h"

namespace {

// "a/b.png" gives "b.png", and a path without a separator comes back whole. On Windows a backslash
// separates too.
std::string baseName(const std::string& path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The options that a single file of the batch takes.
Arguments fileArguments(const Arguments& arguments, const std::vector<std::string>& heldBack) {
  Arguments single;
  for (const auto& [name, value] : arguments.options) {
    // The output folder and the number of jobs concern the batch as a whole. heldBack names
    // further options that the caller keeps from the single files.
    if (name != "output" && name != "jobs" && std::find(heldBack.begin(), heldBack.end(), name) == heldBack.end()) {
      single.options[name] = value;
    }
  }
  return single;
}

void runInProcess(const Command& command, const Arguments& arguments, const std::vector<BatchJob>& jobs,
                  ConvertOne convertOne, int64_t* failed) {
  for (const BatchJob& job : jobs) {
    int status = runGuarded(command.name, job.in, [&] { return convertOne(arguments, job.in, job.out); });
    if (status != kExitOk) ++*failed;
  }
}

// The arguments of a worker for one job: the command, its options, the job.
// Workers show no progress, which would garble the terminal.
std::vector<std::string> workerArguments(const Command& command, const Arguments& single, const BatchJob& job) {
  std::vector<std::string> words = {command.name};
  for (const auto& [name, value] : single.options) {
    // Skipped here because it is added for every worker below, and would otherwise appear twice.
    if (name == "quiet") continue;
    const OptionSpec* known = findOption(command.options, name);
    // Name and value travel as one word, so a value that begins with a dash can't be taken for an
    // option: depth with the value 32 becomes "--depth=32".
    words.push_back("--" + name + (known && known->takesValue ? "=" + value : ""));
  }
  words.push_back("--quiet");
  words.push_back("--");  // an input named "-x.png" is a file, not an option
  words.push_back(job.in);
  words.push_back(job.out);
  return words;
}

int runInWorkers(const Command& command, const Arguments& single, const std::vector<BatchJob>& jobs,
                 int64_t workers, int64_t* failed) {
  // Points into jobs, which must stay unchanged until the last worker has ended.
  std::map<ChildId, const BatchJob*> running;
  size_t next = 0;
  std::string error;
  while (next < jobs.size() || !running.empty()) {
    // Fills every free place before waiting. With 5 jobs and 2 workers, two start at once and each
    // one that ends makes room for the next.
    while (next < jobs.size() && static_cast<int64_t>(running.size()) < workers) {
      const BatchJob& job = jobs[next++];
      ChildId child = 0;
      // A job whose worker can't start counts as failed and isn't tried again, since next has
      // already moved on. It takes no place among the running.
      if (!startSelf(workerArguments(command, single, job), &child, &error)) {
        reportError(command.name, "'" + job.in + "': " + error);
        ++*failed;
        continue;
      }
      running[child] = &job;
    }
    // Every remaining start failed, so there is no child to wait for and the outer loop ends.
    if (running.empty()) continue;
    ChildEnd end;
    if (!waitForChild(&end, &error)) {
      reportError(command.name, error);
      return kExitFailure;
    }
    auto found = running.find(end.child);
    if (found == running.end()) continue;
    // A worker that merely returns a failing status has no cause, and is counted without a message
    // here.
    if (!end.cause.empty()) reportError(command.name, "'" + found->second->in + "': its worker was " + end.cause);
    if (end.status != kExitOk) ++*failed;
    running.erase(found);
  }
  // Means that the waiting worked, not that every file did: failed files are told through the
  // count alone.
  return kExitOk;
}

}  // namespace

// On false, jobs may already hold the pairs made before the offending input.
bool planBatch(const std::vector<std::string>& inputs, const std::string& folder, const std::string& extension,
               std::vector<BatchJob>* jobs, std::string* error) {
  std::map<std::string, std::string> claimed;  // target -> the input that writes it
  // "out" becomes "out/", while "out/" and an empty folder stay as they are.
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& in : inputs) {
    if (in == "-") {
      *error = "'-' (standard input) can't be one of many inputs: name the files";
      return false;
    }
    std::string name = baseName(in);
    std::string out = prefix + name.substr(0, name.size() - extensionOf(name).size()) + extension;
    // emplace keeps the first entry, so on a clash the message can name the earlier input:
    // "a/x.png" and "b/x.jpg" claim the same target.
    auto [at, fresh] = claimed.emplace(out, in);
    if (!fresh) {
      *error = "'" + at->second + "' and '" + in + "' would both be written to '" + out + "'";
      return false;
    }
    jobs->push_back({in, out});
  }
  return true;
}

int runBatch(const Command& command, const Arguments& arguments, const std::vector<BatchJob>& jobs,
             const std::vector<std::string>& heldBack, ConvertOne convertOne) {
  int64_t workers = std::min(usableProcessors(), kMostChildren);
  if (arguments.has("jobs") && !parseNumber(arguments.value("jobs"), 1, kMostChildren, &workers)) {
    reportError(command.name, "--jobs takes a number of files to convert at once, 1 to " +
                                  std::to_string(kMostChildren) + ", not '" + arguments.value("jobs") + "'");
    return kExitUsage;
  }
  // Never more workers than files, so a single file is converted in this process whatever --jobs
  // says.
  workers = std::min<int64_t>(workers, static_cast<int64_t>(jobs.size()));
  std::string error;
  if (!makeFolder(arguments.value("output"), &error)) {
    reportError(command.name, error);
    return kExitFailure;
  }
  Arguments single = fileArguments(arguments, heldBack);
  int64_t failed = 0;
  int status = kExitOk;
  if (workers > 1) {
    status = runInWorkers(command, single, jobs, workers, &failed);
  } else {
    runInProcess(command, single, jobs, convertOne, &failed);
  }
  if (failed != 0) {
    reportError(command.name, std::to_string(failed) + " of " + std::to_string(jobs.size()) + " file(s) failed");
    return kExitFailure;
  }
  return status;
}
