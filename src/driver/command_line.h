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

// What an option word did.
enum class OptionEffect {
  alone,          // '-' or '/' with no letter: ignored
  longWord,       // "--" and more: ignored
  unknownLetter,  // a letter that is no option: ignored
  doubleLines,    // -A
  flipVertical,   // -R
  rawExtract,     // -X
  range,          // -N
};

// How an -N word's range came about.
enum class RangeSource {
  numbers,       // one or two numbers were read from the word
  emptyWord,     // nothing follows the letter: the default range 0-9999
  noNumber,      // something follows the letter, but no number: the default range 0-9999
};

enum class WordRole { option, inputPattern, outputPlace };

// What the parse decided about one word of the command line.
struct WordDecision {
  WordRole role = WordRole::option;
  OptionEffect effect = OptionEffect::alone;
  bool lettersIgnored = false;  // -A, -R, -X: letters after the option's own were ignored
  RangeSource range = RangeSource::numbers;
  bool numberAboveLimit = false;  // -N: a number above 32767, the highest, was taken as 32767
  // An output word with a file name part (no final separator): the part is left out.
  bool nameLeftOut = false;
  // An output word that replaced the output place an earlier word gave: that word's index.
  std::optional<std::size_t> replaced;
};

struct CommandLine {
  std::optional<std::string> inputPattern;  // a file name or a pattern with * and ?
  std::string inputDrive;
  std::string inputDirectory;  // with its closing separator
  OutputLocation output;
  ConversionOptions options;
  // One per word, in order; the notes on the command line tell only these decisions.
  std::vector<WordDecision> decisions;
  std::optional<std::size_t> outputWord;  // the word that gave the output place
};

// True when the text begins as a number of -N does: white space, a sign, a digit.
bool beginsWithNumber(std::string_view text);

// True when a word is an option: it begins with '-', or with '/' and holds no second '/'
// (a word such as /home/user/out/ is a POSIX path).
bool isOptionWord(std::string_view word);

// Never fails; whether a file was named shows in inputPattern.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// Applies one option word (its first character '-' or '/') to the options. Unknown letters
// and a lone '-' or '/' change nothing.
void parseOption(std::string_view word, ConversionOptions& options);

}  // namespace torvex
