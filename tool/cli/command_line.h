// The commands' arguments: positional words and --options, checked against
// what each command accepts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OptionSpec {
  const char* name;  // without the leading dashes
  bool takesValue;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags map to ""

  bool has(const std::string& name) const { return options.count(name) != 0; }
  std::string value(const std::string& name) const;
};

// Options every command takes: --plugin PATH, --max-memory MiB, --quiet, --help.
// A value that --max-memory can't take is a usage error.
extern const OptionSpec kCommonOptions[];

// Reads argv[first..argc); `offered` ends with a null name. "--name=value" and
// "--name value" both work, "-h", "-q", "-o DIR" and "-j N" too for the
// commands that take them; "--" ends the options.
bool parseArguments(int argc, char** argv, int first, const OptionSpec* offered, Arguments* arguments,
                    std::string* error);

// The option of that name among `offered` and the common ones, or null.
const OptionSpec* findOption(const OptionSpec* offered, const std::string& name);

// Parses a whole decimal number into [low, high].
bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value);

// --max-memory's value: a whole number of MiB, from 1 to kLargestMaxMemoryMiB.
constexpr int64_t kLargestMaxMemoryMiB = int64_t(1) << 20;
bool parseMemoryMiB(const std::string& text, int64_t* mib);
// What the tool may hold at once unless --max-memory says otherwise.
constexpr int64_t kDefaultMaxMemoryMiB = 256;
// The bytes that --max-memory allows, or the default's; the parser has checked the value.
int64_t maxMemoryBytes(const Arguments& arguments);

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // also: `check` found problems
constexpr int kExitUsage = 2;
