// What one run hands to every converter: the conversion options, the output location, the
// console and the host.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "report/messages.h"

namespace torvex {

// The range of entry or picture numbers when -N is not given.
inline constexpr int16_t DEFAULT_FIRST_INDEX = 0;
inline constexpr int16_t DEFAULT_LAST_INDEX = 9999;

struct ConversionOptions {
  int16_t doubleLines = 0;   // -A: every picture row written twice
  int16_t flipVertical = 0;  // -R: pictures stored upside down
  int16_t rawExtract = 0;    // -X: archive entries stored as decoded
  int16_t firstIndex = DEFAULT_FIRST_INDEX;  // -Nn-m: first entry or picture number
  int16_t lastIndex = DEFAULT_LAST_INDEX;    //        and the last one
  int16_t rangeGiven = 0;  // 1 when an -N word was given (without one a run ends at 9999)
};

// Where outputs go: a drive ("D:" or empty) and a directory with its closing separator
// (empty: the current directory), used as the user typed them.
struct OutputLocation {
  std::string drive;
  std::string directory;
};

struct RunContext {
  const ConversionOptions& options;
  const OutputLocation& output;
  Console& console;
  Host& host;
};

// What a converter's call means for the batch.
enum class Outcome {
  goOn,  // the batch goes on with the next file (also after a failure that ends only this file)
  stop,  // a failure or Ctrl-C, reported: the batch ends
};

// Whether the caller has announced a converter's first output and left its console line
// open: the archive extraction does so for the work file of an entry it hands over, whose
// stem is then already the entry's numbered stem.
enum class AnnouncedLine {
  none,  // a file named on the command line: the converter names and announces every output
  open,  // a work file: its first output is announced, and the converter ends that line
};

}  // namespace torvex
