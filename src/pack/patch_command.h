// torvex-pack patch ORIGINAL NEW -o OUT: the BPS patch that makes NEW from ORIGINAL, for
// any two files.
#pragma once

#include <string>

#include "pack/command.h"
#include "patch/patch_io.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct PatchArguments {
  std::string original;
  std::string changed;  // NEW
  std::string output;   // required
};

// Adds the subcommand to app, filling arguments when it is parsed.
CLI::App* addPatchCommand(CLI::App& app, PatchArguments& arguments);

// Why the command stops.
enum class PatchFailure {
  none,
  backupExtension,  // OUT has the extension .BAK, which its own backup would take
  outputIsInput,    // OUT is ORIGINAL or NEW (path)
  backupIsInput,    // OUT's backup is ORIGINAL or NEW (path)
  notAFile,         // an input or OUT is no regular file: said tells
  notRead,          // ORIGINAL or NEW cannot be read: said tells
  noMemory,         // the differ's table cannot be had
  noWorkFile,       // the work file beside OUT cannot be created: said tells
  notWritten,       // the work file cannot be written: said tells
  notKept,          // an existing OUT cannot be kept as its .BAK
  notRenamed,       // the work file (path) cannot take OUT's name
  interrupted,      // Ctrl-C, SIGTERM or SIGHUP
};

struct PatchCommandFault {
  PatchFailure failure = PatchFailure::none;
  std::string path{};
  std::string said{};
};

// The one table of the failures' texts, without the "torvex-pack: " before them.
std::string patchCommandFaultText(const PatchArguments& arguments, const PatchCommandFault& fault);

// ORIGINAL and NEW are read whole (up to 1 GiB each); the patch is written as it is made to
// a work file beside OUT, which takes OUT's name once complete (an existing OUT kept as its
// .BAK first). Progress is drawn on long work.
CommandOutcome runPatchCommand(Host& host, const PatchArguments& arguments, const ProgressLine& progress);

}  // namespace torvex::pack
