// Many inputs converted into one folder (`-o DIR`), each target named for its
// input. `-j N` converts N files at once (the default: every processor this
// process may use), each in a worker process of its own, with its own plug-in
// session. A file that fails is named by its own conversion, and the others go on.
#pragma once

#include <string>
#include <vector>

#include "tool/cli/commands.h"

struct BatchJob {
  std::string in, out;
};

// One file converted in this process, as a worker does it: the exit status.
using ConvertOne = int (*)(const Arguments& arguments, const std::string& in, const std::string& out);

// DIR/NAME.EXTENSION for each input NAME.*. False with a message for a usage error ("-" as an input, or two inputs that would
// write one target).
bool planBatch(const std::vector<std::string>& inputs, const std::string& folder, const std::string& extension,
               std::vector<BatchJob>* jobs, std::string* error);

// Makes the folder of --output if missing, and converts every job: the exit status is 0 when every file converted, 1 when
// any failed, 2 for a bad --jobs. A worker gets the command's options but for
// those named in `heldBack` (--output and --jobs are always held back), and --quiet.
int runBatch(const Command& command, const Arguments& arguments, const std::vector<BatchJob>& jobs,
             const std::vector<std::string>& heldBack, ConvertOne convertOne);
