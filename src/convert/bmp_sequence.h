// Files of BMP pictures (members) laid one after another, each on a multiple of 2048 bytes
// from the start of the file (image/bmp_layout.h), split into single BMP files. Each member
// is copied with its own headers and colour table, whatever its bit count, its rows doubled
// or reversed as the options ask.
#pragma once

#include <string>

#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

// AnnouncedLine::none: a file named on the command line, members firstIndex to lastIndex.
// AnnouncedLine::open: a work file of the archive extraction, members 0 to lastIndex;
// member 0 takes the work file's stem (the name the extraction announced), member k the
// stem and "_%02d" of k. goOn: the batch may go on (also after a shortage of memory or an
// output that cannot be created); stop: a failure or Ctrl-C, reported. Each output is
// written beside its name and renamed to it once complete, or as far as its rows go when the
// input ends inside them.
// The input is open at its first byte; `path` names it.
Outcome convertBmpSequence(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line);
// The same, opening the input first (MSG_INPUT_OPEN_ERROR and stop when it cannot be opened).
Outcome convertBmpSequence(RunContext& run, const std::string& path, AnnouncedLine line);

}  // namespace torvex
