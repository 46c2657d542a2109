// The command line "TORVEX [options] [filename] [drive&dir]", parsed once per run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"

namespace torvex {

struct ConversionOptions {
  int16_t doubleLines = 0;   // -A: every picture row written twice
  int16_t flipVertical = 0;  // -R: pictures stored upside down
  int16_t rawExtract = 0;    // -X: archive entries stored as decoded
  int16_t firstIndex = DEFAULT_FIRST_INDEX;  // -Nn-m: first entry or picture number
  int16_t lastIndex = DEFAULT_LAST_INDEX;    //        and the last one
};

struct CommandLine {
  std::optional<std::string> inputPattern;  // a file name or a pattern with * and ?
  std::string inputDrive;
  std::string inputDirectory;  // with its closing separator
  std::string outputDrive;
  std::string outputDirectory;  // with its closing separator; empty: the current directory
  ConversionOptions options;
  bool rangeGiven = false;  // an -N word was given (without one a run ends at number 9999)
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
