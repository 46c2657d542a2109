// torvex-pack apply PATCH ORIGINAL -o OUT: a BPS or PPF 3 patch (told by its magic) applied
// to the file it was made for.
#pragma once

#include <string>

#include "pack/command.h"
#include "patch/patch_io.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct ApplyArguments {
  std::string patch;
  std::string original;
  std::string output;  // required: a patched file is another file, never ORIGINAL itself
};

// Adds the subcommand to app, filling arguments when it is parsed.
CLI::App* addApplyCommand(CLI::App& app, ApplyArguments& arguments);

// Why the command stops.
enum class ApplyFailure {
  none,
  backupExtension,  // OUT has the extension .BAK, which its own backup would take
  outputIsInput,    // OUT is PATCH or ORIGINAL (path)
  backupIsInput,    // OUT's backup is PATCH or ORIGINAL (path)
  notAFile,         // an input or OUT is no regular file: said tells
  notRead,          // PATCH or ORIGINAL cannot be read: said tells
  notApplied,       // the patch is refused: patch tells why
  noWorkFile,       // the work file beside OUT cannot be created: said tells
  notWritten,       // the work file cannot be written or read back: said tells
  noMemoryForTarget,  // the patched file (path's size) must be held to be read back, and cannot
  notKept,          // an existing OUT cannot be kept as its .BAK
  notRenamed,       // the work file (path) cannot take OUT's name
  interrupted,      // Ctrl-C, SIGTERM or SIGHUP
};

struct ApplyFault {
  ApplyFailure failure = ApplyFailure::none;
  std::string path{};
  std::string said{};
  PatchFault patch{};
};

// The one table of the failures' texts, without the "torvex-pack: " before them.
std::string applyFaultText(const ApplyArguments& arguments, const ApplyFault& fault);

// OUT is written through a work file beside it that takes OUT's name only once the patch
// has been applied and checked; an existing OUT is kept as its .BAK first. The original and
// the patched file are read and written in bounded buffers, whatever their size; the patch
// is read whole (up to 1 GiB). Where the host cannot read the work file while it is being
// written (Windows shares no reads with a writer) and a BPS patch copies from the patched
// file, the patched file is held in memory as well.
CommandOutcome runApplyCommand(Host& host, const ApplyArguments& arguments);

}  // namespace torvex::pack
