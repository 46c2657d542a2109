// Files of BMP pictures laid one after another on 2048-byte boundaries, split into single
// BMP files.
#pragma once

#include <string>

#include "driver/run_context.h"

namespace torvex {

// fromArchive 1: the file is a work file of the archive extraction. 0: the batch may go on;
// -1: a failure or Ctrl-C, reported.
int convertBmpSequence(RunContext& run, const std::string& path, int fromArchive);

}  // namespace torvex
