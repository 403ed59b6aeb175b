/*
 * Turns the words of a command line into positional words and a map of options keyed by long name,
 * looking each option up in the command's own table before the common one. Parsing stops at the
 * first bad word with a message, and what was stored before it stays in the result. The value of
 * --max-memory is tested once all words are read, which is why maxMemoryBytes can later convert it
 * without reporting anything.
 */
#include "tool/cli/command_line.h"

#include <cstdint>

const OptionSpec kCommonOptions[] = {
    {"plugin", true}, {"max-memory", true}, {"quiet", false}, {"help", false}, {nullptr, false}};

namespace {

// The one-letter forms: "-o DIR" and "-oDIR" are "--output DIR".
struct ShortOption {
  char letter;
  const char* name;
};
const ShortOption kShortOptions[] = {{'h', "help"}, {'q', "quiet"}, {'o', "output"}, {'j', "jobs"}};

const char* longNameOf(char letter) {
  for (const ShortOption& option : kShortOptions) {
    if (option.letter == letter) return option.name;
  }
  return nullptr;
}

}  // namespace

const OptionSpec* findOption(const OptionSpec* offered, const std::string& name) {
  for (const OptionSpec* known = offered; known->name; ++known) {
    if (name == known->name) return known;
  }
  for (const OptionSpec* known = kCommonOptions; known->name; ++known) {
    if (name == known->name) return known;
  }
  return nullptr;
}

std::string Arguments::value(const std::string& name) const {
  auto found = options.find(name);
  // An absent option and a flag both give "", so callers that must tell them apart ask has()
  // first.
  return found == options.end() ? "" : found->second;
}

bool parseArguments(int argc, char** argv, int first, const OptionSpec* offered, Arguments* arguments,
                    std::string* error) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    // Long options have at least three characters, so "-", "--", short options and plain words are
    // handled in this branch, as is everything after "--".
    if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
      if (word == "--") {
        optionsEnded = true;
        continue;
      }
      if (!optionsEnded && word.size() > 1 && word[0] == '-' && word != "-") {
        const char* name = longNameOf(word[1]);
        const OptionSpec* known = name ? findOption(offered, name) : nullptr;
        // A flag takes no attached text, so "-qh" is refused rather than read as two flags.
        if (!known || (!known->takesValue && word.size() > 2)) {
          *error = "unknown option '" + word + "'";
          return false;
        }
        if (known->takesValue && word.size() == 2 && i + 1 >= argc) {
          *error = "option '" + word + "' needs a value";
          return false;
        }
        // "-j4" stores "4" under "jobs"; a bare "-j" takes the next word whatever it starts with.
        // A repeated option replaces the earlier value.
        arguments->options[name] = !known->takesValue ? "" : word.size() > 2 ? word.substr(2) : argv[++i];
        continue;
      }
      arguments->positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2), value;
    // Only the first '=' splits, so a value may contain more of them: "--plugin=a=b" gives
    // "plugin" and "a=b".
    size_t equals = name.find('=');
    bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionSpec* known = findOption(offered, name);
    if (!known) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (known->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = "option '--" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!known->takesValue && inlineValue) {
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
  // Twelve digits at most keep n below 10^12, so the sum can't overflow int64_t. Signs and spaces
  // fail the digit test below.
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
  // Shifting by 20 turns MiB into bytes: 256 becomes 268435456, and the largest value allowed
  // gives 2^40, well inside int64_t.
  return mib << 20;
}
