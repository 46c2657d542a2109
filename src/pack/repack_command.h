// torvex-pack repack DIR [-o OUT] [--original FILE] [--relayout] [--best] [--jobs N]
// [--new-palette] [--new-palette-for FILE]... [--patch FILE.bps|FILE.ppf] [--dry-run] [--json]: an unpacked folder put back into a file the game reads, touching
// only what was edited since unpack wrote it.
#pragma once

#include "pack/command.h"
#include "pack/repack_arguments.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

CLI::App* addRepackCommand(CLI::App& app, RepackArguments& arguments);

// Unchanged entries keep their coded bytes from the original; changed ones are coded from
// their data file, or from it with their edited pictures written in. OUT is written through
// a work file and an existing OUT kept as its .BAK; any failure leaves every file as it was.
// A patch asked for is made before OUT is put in place and put on its name after it.
CommandOutcome runRepackCommand(Host& host, const RepackArguments& arguments, const ProgressLine& progress = {});

}  // namespace torvex::pack
