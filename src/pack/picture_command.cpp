#include "pack/picture_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "folder/file_access.h"
#include "picture/replace_picture.h"

namespace torvex::pack {

CLI::App* addPictureCommand(CLI::App& app, PictureArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "picture",
      "Put an edited picture back into the raw image file or BMP file it came from, its colours "
      "mapped to the picture's own palette.");
  command->add_option("EDITED", arguments.edited,
                      "the edited picture: a BMP (1 to 32 bits per pixel, RLE8/RLE4, bottom-up or "
                      "top-down) or a PNG")
      ->required();
  command->add_option("--into", arguments.into,
                      "the file the picture came from: a raw image file (an -X output of a raw "
                      "image entry) or a BMP file or entry")
      ->required()
      ->option_text("FILE");
  command->add_option("--picture", arguments.picture,
                      "the picture (raw image) or member (BMP) number, as torvex numbers its "
                      "outputs: NAME.BMP is 0, NAME_01.BMP is 1 (default 0)")
      ->check(CLI::Range(0, 32767))
      ->option_text("K");
  command->add_flag("--flipped", arguments.flipped, "the picture was written by torvex under -R");
  command->add_flag("--new-palette", arguments.newPalette,
                    "take the edited picture's colours as the picture's new palette");
  command->add_option("-o,--output", arguments.output,
                      "write the result to OUT instead of replacing FILE")
      ->option_text("OUT");
  command->footer(
      "EDITED must have the picture's width, and its height or twice its height: a picture\n"
      "twice the height was written by torvex under -A, and the first (upper) row of each\n"
      "pair is kept. Every colour must be one of the picture's palette (where several entries\n"
      "hold it, the index the pixel had wins, else the lowest); --new-palette writes the\n"
      "edited colours into the palette instead (an indexed picture's palette in its own\n"
      "order). Pictures of 16, 24 or 32 bits take the colours directly. Every other byte of\n"
      "FILE stays as it is. FILE (or OUT) is written through a work file beside it, and an\n"
      "existing one is kept first under the same name with the extension .BAK.");
  return command;
}

CommandOutcome runPictureCommand(Host& host, const PictureArguments& arguments) {
  const std::string& target = arguments.output.empty() ? arguments.into : arguments.output;
  // The work file takes a fresh name of its own, which no input can have.
  if (sameFile(host, target, arguments.edited) || sameFile(host, backupPathFor(target), arguments.edited)) {
    return commandFailure("the output " + target + " would replace the edited picture " + arguments.edited);
  }
  if (!arguments.output.empty() && sameFile(host, backupPathFor(target), arguments.into)) {
    return commandFailure("the output " + target + " would replace " + arguments.into);
  }

  Bytes file;
  Bytes edited;
  std::string error;
  if (!readWholeFile(host, arguments.into, file, error) || !readWholeFile(host, arguments.edited, edited, error)) {
    return commandFailure(error);
  }
  PictureOptions options;
  options.picture = arguments.picture;
  options.flipped = arguments.flipped;
  options.newPalette = arguments.newPalette;
  Bytes result;
  ReplaceSummary summary;
  if (!replacePicture({file.data(), file.size()}, {edited.data(), edited.size()}, options, result, error, &summary)) {
    const bool aboutEdited = error.rfind(EDITED_UNREADABLE, 0) == 0;
    return commandFailure((aboutEdited ? arguments.edited : arguments.into) + ": " + error);
  }
  std::string backup;
  if (!replaceFile(host, target, {result.data(), result.size()}, backup, error)) return commandFailure(error);

  char text[256];
  std::snprintf(text, sizeof text, "picture %d (%u x %u) of %s: %llu pixel%s changed", arguments.picture,
                summary.width, summary.height, arguments.into.c_str(),
                static_cast<unsigned long long>(summary.pixelsChanged), summary.pixelsChanged == 1 ? "" : "s");
  CommandOutcome outcome;
  outcome.output = text;
  if (arguments.newPalette) {
    std::snprintf(text, sizeof text, ", %u palette entr%s changed", summary.paletteEntriesChanged,
                  summary.paletteEntriesChanged == 1 ? "y" : "ies");
    outcome.output += text;
  }
  outcome.output += "; written to " + target;
  if (!backup.empty()) outcome.output += ", the old file kept as " + backup;
  outcome.output += "\n";
  if (summary.unusedDifferences != 0) {
    char warning[512];
    std::snprintf(warning, sizeof warning,
                  "torvex-pack: warning: %llu pixel%s of the second rows of the pairs (first at x %u, y %u) "
                  "differ%s from the row above and %s not used: a picture of twice the height keeps the "
                  "first row of each pair\n",
                  static_cast<unsigned long long>(summary.unusedDifferences), summary.unusedDifferences == 1 ? "" : "s",
                  summary.firstUnusedX, summary.firstUnusedY, summary.unusedDifferences == 1 ? "s" : "",
                  summary.unusedDifferences == 1 ? "was" : "were");
    outcome.errors += warning;
  }
  return outcome;
}

}  // namespace torvex::pack
