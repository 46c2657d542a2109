// What every run must leave on the console, whatever its input.
#pragma once

#include <string_view>

namespace torvex::fuzz {

// True when the console bytes are nothing but the tool's messages one after another, each
// with its arguments filled in (%s a text without a line feed, %d a decimal number), and
// the last line is ended (or nothing was printed at all).
bool consoleIsWellFormed(std::string_view console);

}  // namespace torvex::fuzz
