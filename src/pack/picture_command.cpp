/*
 * Puts the picture subcommand on the command line and runs it: the edited picture and the file it
 * belongs in are read, replacePicture builds the new file's bytes in memory, and these are then
 * written. Each step returns false on failure and leaves the details in one shared PictureFault,
 * which pictureFaultText turns into the message. The paths are compared before anything is read,
 * and writing starts only once both reads and the replacement have succeeded, so an earlier
 * failure leaves the target as it was. Success gives a one-line report and, where second rows
 * differ, a warning.
 */
#include "pack/picture_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <utility>

#include "common/text_format.h"
#include "folder/file_access.h"

namespace torvex::pack {

// CLI11 keeps references to the fields of arguments and fills them during the parse, so arguments
// must live at least until then. An option that is not given leaves its field at the default.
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
  // The range check fails the parse for a negative or larger number, before the command can run
  // with it.
  command->add_option("--picture", arguments.picture,
                      "the picture (raw image) or member (BMP) number, as torvex numbers its "
                      "outputs: NAME.BMP is 0, NAME_01.BMP is 1 (default 0)")
      ->check(CLI::Range(0, 32767))
      ->option_text("K");
  command->add_flag("--flipped", arguments.flipped, "the picture was written by torvex under -R");
  command->add_flag("--new-palette", arguments.newPalette,
                    "take the edited picture's colours as the picture's new palette");
  // Not required: the field then stays empty, which runPictureCommand takes to mean FILE itself.
  command->add_option("-o,--output", arguments.output,
                      "write the result to OUT instead of replacing FILE")
      ->option_text("OUT");
  command->footer(
      "EDITED must have the picture's width, and its height or twice its height: a picture\n"
      "twice the height was written by torvex under -A, and the first (upper) row of each\n"
      "pair is kept. An indexed picture over the picture's own palette gives its indices as\n"
      "they are; any other's colours must be in the picture's palette (where several entries\n"
      "hold one, the index the pixel had wins, else the lowest); --new-palette writes the\n"
      "edited colours into the palette instead (an indexed picture's palette in its own\n"
      "order). Pictures of 16, 24 or 32 bits take the colours directly. Every other byte of\n"
      "FILE stays as it is. FILE (or OUT) is written through a work file beside it, and an\n"
      "existing one is kept first under the same name with the extension .BAK.");
  // The app owns the subcommand, so this pointer is good only while app lives.
  return command;
}

std::string pictureFaultText(const PictureFault& fault) {
  switch (fault.failure) {
    case PictureFailure::none: return "";
    case PictureFailure::outputOverEdited:
      return "the output " + fault.output + " would replace the edited picture " + fault.file;
    case PictureFailure::backupOverInto: return "the output " + fault.output + " would replace " + fault.file;
    case PictureFailure::notRead:
    // reason is already a complete text, so both failures return it unchanged.
    case PictureFailure::notWritten: return fault.reason;
    case PictureFailure::notReplaced: return fault.file + ": " + replaceFaultText(fault.replace);
  }
  // Reached only by a value outside the enum, as each enumerator has its case above.
  return "";
}

namespace {

// Sets the fault; false, for the caller to return.
bool fail(PictureFault& fault, PictureFailure failure, std::string file = {}, std::string output = {}) {
  // reason and replace are left alone: a caller whose failure needs them fills them first, as
  // readInputs and putPictureBack do.
  fault.failure = failure;
  fault.file = std::move(file);
  fault.output = std::move(output);
  return false;
}

// Neither the output nor its backup is one of the inputs (the work file takes a fresh name
// of its own, which no input can have).
bool outputSparesInputs(Host& host, const PictureArguments& arguments, const std::string& target, PictureFault& fault) {
  if (sameFile(host, target, arguments.edited) || sameFile(host, backupPathFor(target), arguments.edited)) {
    return fail(fault, PictureFailure::outputOverEdited, arguments.edited, target);
  }
  // Only with -o: without it the target is FILE, whose own backup is meant to hold the old FILE.
  // With --into A.BAK -o A.BIN, keeping an existing A.BIN as A.BAK would overwrite the input.
  if (!arguments.output.empty() && sameFile(host, backupPathFor(target), arguments.into)) {
    return fail(fault, PictureFailure::backupOverInto, arguments.into, target);
  }
  return true;
}

bool readInputs(Host& host, const PictureArguments& arguments, Bytes& file, Bytes& edited, PictureFault& fault) {
  // FILE comes first and EDITED is not tried if it fails, so reason is about the first file that
  // could not be read.
  if (readWholeFile(host, arguments.into, file, fault.reason) &&
      readWholeFile(host, arguments.edited, edited, fault.reason)) {
    return true;
  }
  return fail(fault, PictureFailure::notRead);
}

// The new file's bytes in result; a fault about the edited picture names that file, any
// other the file the picture goes into.
bool putPictureBack(const PictureArguments& arguments, const Bytes& file, const Bytes& edited, Bytes& result,
                    ReplaceSummary& summary, PictureFault& fault) {
  const PictureOptions options{
      .picture = arguments.picture, .flipped = arguments.flipped, .newPalette = arguments.newPalette};
  // The outcome goes straight into the fault, so that pictureFaultText can pass it to
  // replaceFaultText; on success it merely holds the error none.
  fault.replace = replacePicture({file.data(), file.size()}, {edited.data(), edited.size()}, options, result, &summary);
  if (fault.replace.error == ReplaceError::none) return true;
  const bool aboutEdited = fault.replace.error == ReplaceError::editedUnreadable;
  return fail(fault, PictureFailure::notReplaced, aboutEdited ? arguments.edited : arguments.into);
}

bool writeResult(Host& host, const std::string& target, const Bytes& result, std::string& backup,
                 PictureFault& fault) {
  // backup is passed on to reportLine, which mentions an old file only if the string is not empty.
  if (replaceFile(host, target, {result.data(), result.size()}, backup, fault.reason)) return true;
  return fail(fault, PictureFailure::notWritten);
}

// What was changed and where it went, one line.
std::string reportLine(const PictureArguments& arguments, const ReplaceSummary& summary, const std::string& target,
                       const std::string& backup) {
  // The count decides between singular and plural: 1 gives "1 pixel changed", 0 and 2 give
  // "pixels".
  std::string line = "picture " + std::to_string(arguments.picture) + " (" + std::to_string(summary.width) + " x " +
                     std::to_string(summary.height) + ") of " + arguments.into + ": " +
                     withThousands(static_cast<int64_t>(summary.pixelsChanged)) +
                     (summary.pixelsChanged == 1 ? " pixel" : " pixels") + " changed";
  if (arguments.newPalette) {
    line += ", " + withThousands(summary.paletteEntriesChanged) +
            (summary.paletteEntriesChanged == 1 ? " palette entry" : " palette entries") + " changed";
  }
  line += "; written to " + target;
  if (!backup.empty()) line += ", the old file kept as " + backup;
  return line + "\n";
}

// The warning that edits in the unused second rows of a doubled picture were left out, or
// nothing.
std::string unusedRowsWarning(const ReplaceSummary& summary) {
  if (summary.unusedDifferences == 0) return "";
  // snprintf cuts the text to this size rather than overrun it. The strings that withThousands
  // returns live until the end of the call, so their c_str pointers hold.
  char warning[512];
  std::snprintf(warning, sizeof warning,
                "torvex-pack: warning: %s pixel%s of the second rows of the pairs (first at x %u, y %u) "
                "differ%s from the row above and %s not used: a picture of twice the height keeps the "
                "first row of each pair\n",
                withThousands(static_cast<int64_t>(summary.unusedDifferences)).c_str(),
                summary.unusedDifferences == 1 ? "" : "s",
                summary.firstUnusedX, summary.firstUnusedY, summary.unusedDifferences == 1 ? "s" : "",
                summary.unusedDifferences == 1 ? "was" : "were");
  return warning;
}

}  // namespace

CommandOutcome runPictureCommand(Host& host, const PictureArguments& arguments) {
  // A reference into arguments, not a copy; arguments must stay unchanged while it is used.
  const std::string& target = arguments.output.empty() ? arguments.into : arguments.output;
  PictureFault fault;
  Bytes file;
  Bytes edited;
  Bytes result;
  ReplaceSummary summary;
  std::string backup;
  // The order matters: || stops at the first failure, so each step can rely on those before it,
  // and writeResult only ever gets a finished result.
  if (!outputSparesInputs(host, arguments, target, fault) || !readInputs(host, arguments, file, edited, fault) ||
      !putPictureBack(arguments, file, edited, result, summary, fault) ||
      !writeResult(host, target, result, backup, fault)) {
    return commandFailure(pictureFaultText(fault));
  }
  // Unused second rows do not fail the command: the warning goes to errors beside the normal
  // report.
  return {.output = reportLine(arguments, summary, target, backup), .errors = unusedRowsWarning(summary)};
}

}  // namespace torvex::pack
