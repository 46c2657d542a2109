// torvex-pack picture EDITED --into FILE [--picture K] [--flipped] [--new-palette] [-o OUT]
#pragma once

#include <string>

#include "pack/command.h"
#include "picture/replace_picture.h"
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

// Why the command stops.
enum class PictureFailure {
  none,
  outputOverEdited,  // the output, or its backup, is the edited picture
  backupOverInto,    // the backup of -o's output is FILE
  notRead,           // FILE or EDITED cannot be read: reason tells why
  notReplaced,       // the picture cannot be put back: replace tells why, about `file`
  notWritten,        // the result cannot be written: reason tells why
};

// The failure and the values its text names.
struct PictureFault {
  PictureFailure failure = PictureFailure::none;
  std::string output;    // outputOverEdited, backupOverInto
  std::string file;      // the input that outputOverEdited, backupOverInto or notReplaced is about
  std::string reason;    // notRead, notWritten: the file's name and why, the system's reason with it
  ReplaceFault replace;  // notReplaced
};

// The one table of the failures' texts, without the "torvex-pack: " before them.
std::string pictureFaultText(const PictureFault& fault);

CommandOutcome runPictureCommand(Host& host, const PictureArguments& arguments);

}  // namespace torvex::pack
