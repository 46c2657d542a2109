// Files of BMP pictures (members) laid one after another, each on a multiple of 2048 bytes
// from the start of the file, split into single BMP files. Each member is copied with its
// own headers and colour table, whatever its bit count, its rows doubled or reversed as the
// options ask.
#pragma once

#include <string>
#include <string_view>

#include "driver/messages.h"
#include "driver/run_context.h"
#include "platform/file.h"

namespace torvex {

// fromArchive 0: a file named on the command line, members firstIndex to lastIndex.
// fromArchive 1: a work file of the archive extraction, members 0 to lastIndex; member 0
// takes the work file's stem (the name the extraction announced), member k the stem and
// "_%02d" of k. 0: the batch may go on (also after a shortage of memory or an output that
// cannot be created); -1: a failure or Ctrl-C, reported. outputStem, when not empty, stands
// for the path's stem in those names (a work file's own name is not the entry's). Each output
// is written beside its name and renamed to it once complete, or as far as its rows go when
// the input ends inside them.
int convertBmpSequence(RunContext& run, const std::string& path, int fromArchive, std::string_view outputStem = {});

// Brings a sequence standing at offset 0 to member `index`, reading only the 14-byte file
// header of each member passed over; a ">" mark after every 12th, the line of marks ended
// when there is one. 0: the stream stands at member index. n > 0: only members 0 to n - 1
// exist (the end of the file, or a position without "BM"). -1: Ctrl-C, reported.
int seekBmpMember(Console& console, InputFile& stream, int index);

}  // namespace torvex
