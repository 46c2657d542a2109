// torvex-pack build OUT FILE... [--best] [--like ORIGINAL] [--jobs N]: files become the
// entries of an archive, LZSS-coded on as many threads as asked and written in order, laid
// out anew or exactly where an original archive had its entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pack/command.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct BuildArguments {
  std::string output;
  std::vector<std::string> inputs;  // one entry each, in this order
  bool best = false;
  std::string like;  // the original archive whose layout is kept; empty: none
  int jobs = 0;      // entries coded at once; 0: as many as the processors the process may use
};

// Adds the subcommand to app, filling arguments when it is parsed.
CLI::App* addBuildCommand(CLI::App& app, BuildArguments& arguments);


// OUT is written through a work file beside it (its stem, a part of the run's own, .$$$)
// that takes OUT's name in one rename only when the archive is complete; an existing OUT is
// first kept as its stem with the extension .BAK as well (see placeWorkFile). On any
// failure OUT is left as it was and no work file stays.
// progress, when set, is called a few times a second while entries are coded.
CommandOutcome runBuildCommand(Host& host, const BuildArguments& arguments, const ProgressLine& progress = {});

}  // namespace torvex::pack
