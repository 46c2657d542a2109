// Raw indexed images (a 12-byte header, a palette, and 8-bit pixels) to BMP files.
#pragma once

#include <string>

#include "driver/run_context.h"

namespace torvex {

// fromArchive 1: the file is a work file of the archive extraction, which has announced
// the output name already. 0 when reading ends normally; -1 after a reported failure.
int convertRawImage(RunContext& run, const std::string& path, int fromArchive);

}  // namespace torvex
