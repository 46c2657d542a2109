// What a repack run is asked for: torvex-pack repack's options, as its command line gives them.
#pragma once

#include <string>
#include <vector>

namespace torvex::pack {

struct RepackArguments {
  std::string folder;
  std::string output;    // empty: the original input's name beside DIR
  std::string original;  // empty: the manifest's input found beside DIR
  bool relayout = false;
  bool best = false;
  bool newPalette = false;                 // every edited picture's colours become its palette
  std::vector<std::string> newPaletteFor;  // those of the picture files named
  std::string patch;                       // a patch from the original to OUT, written with it
  bool dryRun = false;
  bool json = false;
  int jobs = 0;
};

}  // namespace torvex::pack
