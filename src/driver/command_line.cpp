/*
 * Turns the words of the command into a CommandLine in one pass from left to right, recording one
 * decision per word. Each word is first tested as an option; of the rest, the first becomes the
 * input pattern and later ones set the output place. Option words change the shared options in
 * place, so a later -N replaces the range of an earlier one. The tail of an -N word goes through
 * applyRange, which reads up to two numbers with scanNumber, whose cursor moves only past a number
 * it has read.
 */
#include "driver/command_line.h"

#include "common/path.h"

namespace torvex {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a signed decimal number as the "%d" of a formatted scan does: leading white space,
// an optional sign, at least one digit. Values beyond the 16-bit range are held at its
// ends, so a huge number still means "as far as there are entries".
bool scanNumber(std::string_view text, std::size_t& at, int& value, bool* aboveLimit = nullptr) {
  std::size_t i = at;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Failing here leaves at and value untouched, so the caller keeps its own starting values.
  if (i >= text.size() || !isDigit(text[i])) return false;
  long magnitude = 0;
  while (i < text.size() && isDigit(text[i])) {
    // Once the magnitude passes 32768 further digits are consumed but not added, so it never
    // exceeds 327689 and cannot overflow, while the cursor still ends after the whole number.
    if (magnitude <= 32768) magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  if (negative) {
    value = magnitude > 32768 ? -32768 : static_cast<int>(-magnitude);
  } else {
    value = magnitude > 32767 ? 32767 : static_cast<int>(magnitude);
    if (magnitude > 32767 && aboveLimit != nullptr) *aboveLimit = true;
  }
  at = i;
  return true;
}

// "5-2" gives 2 to 5, and "7" or "7-" gives 7 to 7. "-5" reads as the single number -5, and "3--4"
// as 3 and -4; both end as RANGE_INVALID.
RangeSource applyRange(std::string_view text, ConversionOptions& options, bool& aboveLimit) {
  int first = -1;
  int last = -1;
  std::size_t at = 0;
  int read = 0;
  if (scanNumber(text, at, first, &aboveLimit)) {
    read = 1;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (scanNumber(text, at, last, &aboveLimit)) read = 2;
    }
  }
  if (read == 2) {
    if (last < first) std::swap(first, last);
  } else if (read == 1) {
    last = first;
  } else {
    first = DEFAULT_FIRST_INDEX;
    last = DEFAULT_LAST_INDEX;
  }
  // One negative bound spoils both, so the pair is never half valid.
  if (first < 0 || last < 0) first = last = RANGE_INVALID;
  options.firstIndex = static_cast<int16_t>(first);
  options.lastIndex = static_cast<int16_t>(last);
  if (read != 0) return RangeSource::numbers;
  return text.empty() ? RangeSource::emptyWord : RangeSource::noNumber;
}

// Applies an option word and tells what it did.
WordDecision applyOption(std::string_view word, ConversionOptions& options) {
  WordDecision decision;
  decision.role = WordRole::option;
  if (word.size() < 2) {
    decision.effect = OptionEffect::alone;
    return decision;
  }
  decision.lettersIgnored = word.size() > 2;
  switch (upperAscii(word[1])) {
    case 'A':
      options.doubleLines = 1;
      decision.effect = OptionEffect::doubleLines;
      break;
    case 'R':
      options.flipVertical = 1;
      decision.effect = OptionEffect::flipVertical;
      break;
    case 'X':
      options.rawExtract = 1;
      decision.effect = OptionEffect::rawExtract;
      break;
    case 'N':
      decision.range = applyRange(word.substr(2), options, decision.numberAboveLimit);
      decision.effect = OptionEffect::range;
      decision.lettersIgnored = false;
      break;
    default:
      decision.effect = word[0] == '-' && word[1] == '-' ? OptionEffect::longWord : OptionEffect::unknownLetter;
      decision.lettersIgnored = false;
      break;
  }
  return decision;
}

}  // namespace

bool beginsWithNumber(std::string_view text) {
  std::size_t at = 0;
  int value = 0;
  return scanNumber(text, at, value);
}

bool isOptionWord(std::string_view word) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  return word[0] == '/' && word.find('/', 1) == std::string_view::npos;
}

void parseOption(std::string_view word, ConversionOptions& options) { applyOption(word, options); }

CommandLine parseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    WordDecision decision;
    if (isOptionWord(word)) {
      decision = applyOption(word, line.options);
      // Set for a bare -N too, although its range equals the default. parseOption does not set it.
      if (decision.effect == OptionEffect::range) line.options.rangeGiven = 1;
    } else if (!line.inputPattern) {
      const PathParts parts = splitPath(word);
      line.inputPattern = word;
      line.inputDrive = parts.drive;
      line.inputDirectory = parts.directory;
      decision.role = WordRole::inputPattern;
    } else {
      // Every later word names the output place again; the last one holds.
      const PathParts parts = splitPath(word);
      line.output.drive = parts.drive;
      line.output.directory = parts.directory;
      decision.role = WordRole::outputPlace;
      decision.nameLeftOut = !parts.stem.empty() || !parts.extension.empty();
      // Must be read before outputWord is overwritten: with output places at words 1 and 2, the
      // decision for word 2 records 1.
      decision.replaced = line.outputWord;
      line.outputWord = i;
    }
    // Pushed for every word, ignored ones included, so that an index into decisions is also the
    // index of the word, as replaced and outputWord rely on.
    line.decisions.push_back(decision);
  }
  return line;
}

}  // namespace torvex
