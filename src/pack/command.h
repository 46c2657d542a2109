// What every torvex-pack subcommand shares: what it gives back (the exit status and the
// texts for standard output and standard error, which main prints: subcommands print
// nothing themselves), and the line of progress it may draw.
#pragma once

#include <functional>
#include <string>

namespace torvex::pack {

inline constexpr int EXIT_SUCCESS_STATUS = 0;
inline constexpr int EXIT_FAILURE_STATUS = 1;
inline constexpr int EXIT_USAGE_STATUS = 2;

struct CommandOutcome {
  int status = EXIT_SUCCESS_STATUS;
  std::string output;  // for standard output
  std::string errors;  // for standard error, each line already prefixed "torvex-pack: "
};

// Draws a line of progress (the text replaces the line drawn before; an empty text clears it).
using ProgressLine = std::function<void(const std::string& text)>;

inline CommandOutcome commandFailure(const std::string& message) {
  return {EXIT_FAILURE_STATUS, {}, "torvex-pack: " + message + "\n"};
}

}  // namespace torvex::pack
