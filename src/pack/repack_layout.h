// repack's check of the manifest's layout, made before anything is written: against the
// original's entry headers when the original is the file that was unpacked, else for
// itself.
#pragma once

#include <string>

#include "folder/manifest.h"
#include "platform/host.h"

namespace torvex::pack {

struct LayoutRefusal {
  int entry = -1;    // the entry it concerns; -1: none
  std::string line;  // for standard error, without "torvex-pack: "
};

// False with the refusal when the manifest's layout is not one repack may follow.
// originalOk: originalPath is the file that was unpacked.
bool layoutAccepted(Host& host, const Manifest& manifest, const std::string& folder,
                    const std::string& originalPath, bool originalOk, LayoutRefusal& refusal);

}  // namespace torvex::pack
