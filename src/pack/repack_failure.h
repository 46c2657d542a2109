// repack's one table of failures: the words of each for standard error, its name for --json,
// and the outcome of a run that ends on one.
#pragma once

#include <cstdint>
#include <string>

#include "pack/command.h"
#include "pack/repack_run.h"
#include "platform/host.h"

namespace torvex::pack {

// n with thousands marked, and the word for one or for many.
std::string plural(int64_t n, const char* one, const char* many);

// The words of a failure, for a line of standard error. Where the host told why a call
// failed, its account names the file and the reason, and OUT is named as not written.
std::string failureText(const Repack& run, const RepackError& e);

// The word naming a failure in the --json document.
const char* faultName(RepackFailure failure);

// A failure of one entry or file, told among the lines before the last.
void tell(Repack& run, const RepackError& e);

// The command's outcome for a failure: the notes and the faults told so far, then its line;
// under --json also the document of the failure and of every fault told before it.
CommandOutcome failure(const Repack& run, const RepackError& e);

// The host's account of the call that failed last (empty where it tells none).
RepackError hostFailed(RepackFailure failure, const Host& host);

}  // namespace torvex::pack
