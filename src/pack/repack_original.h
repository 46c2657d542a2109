// The original repack copies from: the folder's edits found while it is hashed (and copied
// whole) beside them, and whether it is the file that was unpacked.
#pragma once

#include <string>

#include "pack/repack_run.h"
#include "platform/file.h"

namespace torvex::pack {

// What a task beside the folder's hashing came to, with the host's account of the call that
// failed on its thread.
struct BesideResult {
  bool done = false;
  std::string failure{};
};

// The folder's changes found (findChanges) while, beside it, the original is hashed (when
// its size is the unpacked file's) and, given copyInto, copied into it whole: on threads of
// their own where the host allows reads from a second thread, else first, on this one.
RepackError findChangesBeside(Repack& run, InputFile* copyFrom, OutputFile* copyInto, BesideResult& copied);

// Whether the original is the file that was unpacked, by its hash, or else (none named) the
// .BAK an earlier repack onto the original's name kept it as. An original named that cannot
// be read or is not the file that was unpacked is a failure.
RepackError checkOriginal(Repack& run);

// Whether the file open is the original that was hashed (where the host tells which file
// that was), not another put on its name meanwhile.
bool isKeptOriginal(const Repack& run, const InputFile& file);

}  // namespace torvex::pack
