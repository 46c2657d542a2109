// What one torvex-pack subcommand gives back: the exit status and the texts for standard
// output and standard error, which main prints. Subcommands print nothing themselves.
#pragma once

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

inline CommandOutcome commandFailure(const std::string& message) {
  return {EXIT_FAILURE_STATUS, {}, "torvex-pack: " + message + "\n"};
}

}  // namespace torvex::pack
