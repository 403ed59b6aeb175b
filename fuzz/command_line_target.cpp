// Fuzz target: arbitrary words parsed as the command line of each command.
// Byte 0 picks the command; the rest are words split at zero bytes. What
// parses must name only options the command takes, with values where they
// take one, and must parse the same again when written out anew.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/cli/commands.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "command line fuzz: %s\n", what.c_str());
  std::abort();
}

bool parse(std::vector<std::string> words, const OptionSpec* offered, Arguments* arguments, std::string* error) {
  std::vector<char*> argv = {const_cast<char*>("qdx"), const_cast<char*>("command")};
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return parseArguments(static_cast<int>(argv.size() - 1), argv.data(), 2, offered, arguments, error);
}

}  // namespace

// main() is not linked in: this target parses command lines and runs no
// command, so nothing reports through here.
void reportError(const char* command, const std::string& message) {
  fail(std::string("a command reported, yet none runs: ") + command + ": " + message);
}

void reportNote(const char* command, const std::string& message) { reportError(command, message); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const Command* const> commands = allCommands();
  const Command& command = *commands[data[0] % commands.size()];
  std::vector<std::string> words(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  Arguments arguments;
  std::string error;
  if (!parse(words, command.options, &arguments, &error)) {
    if (error.empty()) fail("refused without a reason");
    return 0;
  }
  std::vector<std::string> anew;
  for (const auto& [name, value] : arguments.options) {
    const OptionSpec* known = findOption(command.options, name);
    if (!known) fail("parsed an option the command lacks: " + name);
    if (!known->takesValue && !value.empty()) fail("a flag with a value: " + name);
    anew.push_back(known->takesValue ? "--" + name + "=" + value : "--" + name);
  }
  anew.push_back("--");
  anew.insert(anew.end(), arguments.positional.begin(), arguments.positional.end());
  Arguments again;
  if (!parse(anew, command.options, &again, &error)) fail("written out anew, it no longer parses: " + error);
  if (again.options != arguments.options || again.positional != arguments.positional) {
    fail("written out anew, it parses otherwise");
  }
  return 0;
}
