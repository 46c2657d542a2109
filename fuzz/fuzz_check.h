// Checks for the fuzz targets. They stay on in every build type (an assert would vanish
// under NDEBUG) and end the process with abort(), which libFuzzer reports as a crash and
// the replay main as a failed run.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace torvex::fuzz {

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace torvex::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::torvex::fuzz::checkFailed(#condition, __FILE__, __LINE__))
