#include "tool/cli/command_line.h"

#include <cstdint>

const OptionSpec kCommonOptions[] = {
    {"plugin", true}, {"max-memory", true}, {"quiet", false}, {"help", false}, {nullptr, false}};

namespace {

const OptionSpec* findSpec(const OptionSpec* specs, const std::string& name) {
  for (const OptionSpec* spec = specs; spec->name; ++spec) {
    if (name == spec->name) return spec;
  }
  for (const OptionSpec* spec = kCommonOptions; spec->name; ++spec) {
    if (name == spec->name) return spec;
  }
  return nullptr;
}

}  // namespace

std::string Arguments::value(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? "" : found->second;
}

bool parseArguments(int argc, char** argv, int first, const OptionSpec* specs, Arguments* arguments,
                    std::string* error) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
      if (word == "--") {
        optionsEnded = true;
        continue;
      }
      if (!optionsEnded && word.size() > 1 && word[0] == '-' && word != "-") {
        if (word == "-h") {
          arguments->options["help"] = "";
          continue;
        }
        if (word == "-q") {
          arguments->options["quiet"] = "";
          continue;
        }
        *error = "unknown option '" + word + "'";
        return false;
      }
      arguments->positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2), value;
    size_t equals = name.find('=');
    bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionSpec* spec = findSpec(specs, name);
    if (!spec) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (spec->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = "option '--" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!spec->takesValue && inlineValue) {
      *error = "option '--" + name + "' takes no value";
      return false;
    }
    arguments->options[name] = value;
  }
  int64_t mib = 0;
  if (arguments->has("max-memory") && !parseMemoryMiB(arguments->value("max-memory"), &mib)) {
    *error = "--max-memory takes a whole number of MiB from 1 to " + std::to_string(kLargestMaxMemoryMiB) +
             ", not '" + arguments->value("max-memory") + "'";
    return false;
  }
  return true;
}

bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

bool parseMemoryMiB(const std::string& text, int64_t* mib) { return parseNumber(text, 1, kLargestMaxMemoryMiB, mib); }

int64_t maxMemoryBytes(const Arguments& arguments) {
  int64_t mib = kDefaultMaxMemoryMiB;
  if (arguments.has("max-memory")) parseMemoryMiB(arguments.value("max-memory"), &mib);
  return mib << 20;
}
