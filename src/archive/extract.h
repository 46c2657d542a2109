// Unpacking of archives: every wanted entry decoded, classified and stored or converted.
#pragma once

#include <string>

#include "driver/run_context.h"

namespace torvex {

// 0: the batch goes on (the normal end, and a shortage of memory); -1: a failure or Ctrl-C,
// reported.
int extractArchive(RunContext& run, const std::string& path);

}  // namespace torvex
