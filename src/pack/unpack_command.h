// torvex-pack unpack INPUT [-o DIR] [--bmp] [--jobs N] [--json] [--dry-run]: a game's file laid out as a folder
// to edit: every archive entry's decoded bytes, every picture as a PNG (or BMP), the
// manifest torvex-pack.json and a gallery page, index.html.
#pragma once

#include <string>

#include "pack/command.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct UnpackArguments {
  std::string input;
  std::string output;  // empty: INPUT's stem beside it
  bool bmp = false;
  int jobs = 0;
  bool json = false;    // standard output: a JSON document of what was written, or of the failure
  bool dryRun = false;  // decode and code everything, write nothing, make no folder
};

CLI::App* addUnpackCommand(CLI::App& app, UnpackArguments& arguments);

// The folder is filled under a work name beside DIR and renamed to DIR when complete; a DIR
// that exists and is not empty is refused before anything is written.
CommandOutcome runUnpackCommand(Host& host, const UnpackArguments& arguments, const ProgressLine& progress = {});

}  // namespace torvex::pack
