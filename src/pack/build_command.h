// torvex-pack build: files become the entries of an archive, LZSS-coded on as many threads
// as asked and written in order, laid out anew or exactly where an original archive had its
// entries.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/host.h"

namespace torvex::pack {

struct BuildRequest {
  std::string outputPath;
  std::vector<std::string> inputs;  // one entry each, in this order
  bool best = false;
  std::string likePath;  // the original archive whose layout is kept; empty: none
  int jobs = 0;          // entries coded at once; 0 or less: one
  bool progress = false;  // draw a progress line on err
};

inline constexpr int BUILD_OK = 0;
inline constexpr int BUILD_FAILED = 1;
inline constexpr int BUILD_USAGE = 2;

// The subcommand. Messages go to err. OUT is written through a work file beside it (its stem
// and the extension .$$$) that takes OUT's name only when the archive is complete; an
// existing OUT is first kept as its stem with the extension .BAK. On any failure OUT is left
// as it was and no work file stays.
int runBuild(Host& host, const BuildRequest& request, std::ostream& err);

}  // namespace torvex::pack
