// The command line "TORVEX [options] [filename] [drive&dir]", parsed once per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/run_context.h"

namespace torvex {

// The value both bounds of -N take for a range that names a negative number.
inline constexpr int16_t RANGE_INVALID = 30000;

struct CommandLine {
  std::optional<std::string> inputPattern;  // a file name or a pattern with * and ?
  std::string inputDrive;
  std::string inputDirectory;  // with its closing separator
  OutputLocation output;
  ConversionOptions options;
};

// True when a word is an option: it begins with '-', or with '/' and holds no second '/'
// (a word such as /home/user/out/ is a POSIX path).
bool isOptionWord(std::string_view word);

// Never fails; whether a file was named shows in inputPattern.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// Applies one option word (its first character '-' or '/') to the options. Unknown letters
// and a lone '-' or '/' change nothing.
void parseOption(std::string_view word, ConversionOptions& options);

}  // namespace torvex
