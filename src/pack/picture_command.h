// torvex-pack picture EDITED --into FILE [--picture K] [--flipped] [--new-palette] [-o OUT]
#pragma once

#include <string>

#include "pack/command.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct PictureArguments {
  std::string edited;
  std::string into;
  std::string output;  // empty: FILE itself
  int picture = 0;
  bool flipped = false;
  bool newPalette = false;
};

// Adds the subcommand to app, filling arguments when it is parsed.
CLI::App* addPictureCommand(CLI::App& app, PictureArguments& arguments);

CommandOutcome runPictureCommand(Host& host, const PictureArguments& arguments);

}  // namespace torvex::pack
