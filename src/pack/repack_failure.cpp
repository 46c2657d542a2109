/*
 * Turns a RepackError into what the user gets: a line of standard error, a fault name for --json
 * and the outcome of the command. Both forms take their reason from failureText, so a change of
 * wording there reaches the text and the JSON document alike. A fault that need not stop the run
 * at once is stored with tell() in run.errors and run.told; failure() then ends the run and puts
 * those stored faults before its own.
 */
#include "pack/repack_failure.h"

#include "common/path.h"
#include "common/text_format.h"
#include "folder/file_access.h"
#include "folder/json_text.h"
#include "folder/manifest.h"

namespace torvex::pack {

namespace {

// Gives only the end of a sentence, since failureText puts the entry and its file in front. With
// tooLong, sectors 3 and bytesOff 12 it reads "does not fit its 3 sectors (12 bytes over);
// --relayout lets the entries move". The advice is left out where room is not the trouble.
std::string fitText(const LzssFitResult& result, int64_t sectors) {
  switch (result.fit) {
    case LzssFit::tooLong:
      return "does not fit its " + plural(sectors, "sector", "sectors") + " (" + withThousands(result.bytesOff) +
             " bytes over); --relayout lets the entries move";
    case LzssFit::tooShort:
      return "codes too short for its " + plural(sectors, "sector", "sectors") + " (" +
             withThousands(result.bytesOff) + " bytes short); --relayout lets the entries move";
    case LzssFit::noLength:
      return "no coding of it spans exactly " + plural(sectors, "sector", "sectors") + "; --relayout lets the entries move";
    case LzssFit::noMemory:
      return "not enough memory to code it";
    case LzssFit::emptyRange:
      return "its sectors run past the end of the original";
    // A fit that succeeded has no words, so it leaves the switch for the empty string.
    case LzssFit::fits:
      break;
  }
  return "";
}

// What a failed copy from the original held: entries first to last (none when first is
// -1), and the bytes after the last entry.
std::string copiedPart(int first, int last, bool trailing) {
  // First 4, last 6 and trailing give "entries 4 to 6 and the bytes after the last entry"; first
  // -1 with trailing gives the second half alone.
  std::string what;
  if (first >= 0) {
    what = first == last ? "entry " + std::to_string(first)
                         : "entries " + std::to_string(first) + " to " + std::to_string(last);
  }
  // The std::string is needed: the conditional yields a plain C string, and two of those cannot be
  // joined with +.
  if (trailing) what += (what.empty() ? "" : " and ") + std::string("the bytes after the last entry");
  return what;
}

}  // namespace

// Only exactly 1 takes the singular, so 0 reads "0 sectors".
std::string plural(int64_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

std::string failureText(const Repack& run, const RepackError& e) {
  // Starts with its own "; " because it is always joined to the end of a reason.
  const std::string notWritten = "; " + run.outputPath + " was not written";
  // The host's account gets notWritten added, while the fallback is returned as it stands. A
  // fallback that should mention OUT has to say so itself.
  const auto toldOr = [&](const std::string& fallback) { return e.told.empty() ? fallback : e.told + notWritten; };
  switch (e.failure) {
    case RepackFailure::none:
      break;
    case RepackFailure::folderUnreadable:
    case RepackFailure::workNotCreated:
    case RepackFailure::fileNotMade:
    case RepackFailure::trailingUnreadable:
    case RepackFailure::notReplaced:
    case RepackFailure::layoutRefused:
    case RepackFailure::patchRefused:
      // For these failures told is already the whole line, so nothing is added. A layout refusal,
      // for one, arrives with the manifest's name or "nothing was written" in it.
      return e.told;
    case RepackFailure::patchNotMade:
      return e.told + notWritten;
    case RepackFailure::patchNotPlaced:
      // The patch goes on its name after OUT is in place, so this text must say that OUT was
      // written; notWritten would be false here.
      return e.told + "; " + run.outputPath + " was written, " + run.request.patch + " was not";
    case RepackFailure::outputNotAFile:
      return e.told;
    case RepackFailure::outputIsBackupName:
      return run.outputPath + " has the extension .BAK, which its own backup would take; name another OUT";
    case RepackFailure::outputInsideFolder:
      return run.outputPath + " is inside " + run.folder + "; name an OUT outside it";
    case RepackFailure::fileUnreadable:
      return "cannot read " + e.file + " (unpack wrote it; put it back, or unpack again)";
    case RepackFailure::bothEdited:
      return "entry " + std::to_string(e.entry) + ": both " + e.file + " and " + e.otherFile +
             " were edited; keep the edit of one of them";
    case RepackFailure::nothingWritten:
      // The closing line after faults that tell() has already listed, as when findChanges meets
      // unreadable files or double edits.
      return "nothing was written";
    case RepackFailure::noSuchPicture: {
      // Empty when the manifest gives no picture file to show; the "e.g." is then dropped.
      const std::string example = firstPictureFile(run.manifest);
      return "--new-palette-for " + e.file + ": " + run.folder + " has no such picture file (name one as in the folder" +
             (example.empty() ? "" : ", e.g. " + example) + ", or by its path); nothing was written";
    }
    case RepackFailure::entryUnreadable:
      return "entry " + std::to_string(e.entry) + ": " + e.told;
    case RepackFailure::entryDoesNotFit:
      return "entry " + std::to_string(e.entry) + " " + e.file + ": " + fitText(e.fit, e.sectors);
    case RepackFailure::entryNotCoded:
      return "cannot code entry " + std::to_string(e.entry);
    case RepackFailure::copyFailed:
      return toldOr("cannot copy " + copiedPart(e.entry, e.lastEntry, e.trailing) + " from " + run.originalPath);
    case RepackFailure::originalUnopened:
      return toldOr("cannot open " + run.originalPath + " for reading");
    case RepackFailure::originalUnreadable:
      return e.told + "; --original names the file that was unpacked; nothing was written";
    case RepackFailure::originalNotUnpacked:
      // checkOriginal sets otherFile only when the .BAK matches the manifest's size and hash, so
      // the hint names a file that --original will accept.
      return e.file + " is not the file that was unpacked (its size or hash is not the one " + MANIFEST_NAME +
             " holds); " + (e.otherFile.empty() ? "" : e.otherFile + " is: name it with --original; ") +
             "nothing was written";
    case RepackFailure::writeFailed:
      return toldOr("cannot write the new file");
    case RepackFailure::workNotClosed:
      // Unlike toldOr, this adds notWritten to both the host's account and the fallback.
      return (e.told.empty() ? "cannot write " + e.file : e.told) + notWritten;
    case RepackFailure::interrupted:
      return "interrupted" + notWritten;
    case RepackFailure::notWritten:
      return run.outputPath + " was not written";
    case RepackFailure::backupNotKept:
      return "cannot keep " + run.outputPath + " as " + backupPathFor(run.outputPath) + "; nothing was replaced";
    case RepackFailure::workNotRenamed:
      return "cannot rename " + e.file + " to " + run.outputPath + "; nothing was replaced";
    case RepackFailure::noMemory:
      // With no OUT path set yet there is no name to give, so the line says only that nothing was
      // written.
      return run.outputPath.empty() ? "not enough memory; nothing was written" : "not enough memory" + notWritten;
  }
  // Of the listed failures only none gets here. The switch has no default, so a compiler that
  // warns of unhandled enumerators can point at a new failure without words.
  return "";
}

const char* faultName(RepackFailure failure) {
  // These strings are output: they become the fault of each --json entry, so changing one changes
  // what scripts read. A new failure needs a row here as well as a case in failureText.
  static constexpr NamedValue<RepackFailure> NAMES[] = {
      {RepackFailure::none, "none"},
      {RepackFailure::folderUnreadable, "folderUnreadable"},
      {RepackFailure::outputIsBackupName, "outputIsBackupName"},
      {RepackFailure::outputInsideFolder, "outputInsideFolder"},
      {RepackFailure::outputNotAFile, "outputNotAFile"},
      {RepackFailure::workNotCreated, "workNotCreated"},
      {RepackFailure::fileUnreadable, "fileUnreadable"},
      {RepackFailure::bothEdited, "bothEdited"},
      {RepackFailure::nothingWritten, "nothingWritten"},
      {RepackFailure::entryUnreadable, "entryUnreadable"},
      {RepackFailure::fileNotMade, "fileNotMade"},
      {RepackFailure::entryDoesNotFit, "entryDoesNotFit"},
      {RepackFailure::entryNotCoded, "entryNotCoded"},
      {RepackFailure::copyFailed, "copyFailed"},
      {RepackFailure::originalUnopened, "originalUnopened"},
      {RepackFailure::originalUnreadable, "originalUnreadable"},
      {RepackFailure::originalNotUnpacked, "originalNotUnpacked"},
      {RepackFailure::writeFailed, "writeFailed"},
      {RepackFailure::workNotClosed, "workNotClosed"},
      {RepackFailure::trailingUnreadable, "trailingUnreadable"},
      {RepackFailure::interrupted, "interrupted"},
      {RepackFailure::notWritten, "notWritten"},
      {RepackFailure::backupNotKept, "backupNotKept"},
      {RepackFailure::workNotRenamed, "workNotRenamed"},
      {RepackFailure::notReplaced, "notReplaced"},
      {RepackFailure::noMemory, "noMemory"},
      {RepackFailure::noSuchPicture, "noSuchPicture"},
      {RepackFailure::layoutRefused, "layoutRefused"},
      {RepackFailure::patchRefused, "patchRefused"},
      {RepackFailure::patchNotMade, "patchNotMade"},
      {RepackFailure::patchNotPlaced, "patchNotPlaced"},
  };
  return nameIn(NAMES, failure);
}

namespace {

// The reason is the failureText line without the "torvex-pack: " and line end that tell() adds.
FailureFacts factsOf(const Repack& run, const RepackError& e) {
  // As every name of the JSON document, as the system spells it.
  return {.fault = faultName(e.failure),
          .entry = e.entry,
          .file = run.host.nameForText(e.file),
          .reason = run.host.nameForText(failureText(run, e))};
}

}  // namespace

// Fills the text and the JSON list together, in the order the faults are found. Two unreadable
// files followed by nothingWritten end as three lines, and under --json as three faults.
void tell(Repack& run, const RepackError& e) {
  run.errors += "torvex-pack: " + failureText(run, e) + "\n";
  run.told.push_back(factsOf(run, e));
}

CommandOutcome failure(const Repack& run, const RepackError& e) {
  CommandOutcome outcome = commandFailure(failureText(run, e));
  // commandFailure has already put the closing line in outcome.errors. It is read on the right
  // before being assigned, so it ends up last, after the notes and the earlier faults.
  outcome.errors = run.notes + run.errors + outcome.errors;
  if (run.request.json) {
    // A copy, because run is const here; the failure that ends the run is added last, as in the
    // text.
    std::vector<FailureFacts> faults = run.told;
    faults.push_back(factsOf(run, e));
    outcome.output = failureDocument(faults);
  }
  return outcome;
}

// Call it straight after the failing call, before another failure can take the place of the host's
// account. The empty fallback leaves told empty when the host has nothing to say, which toldOr
// takes as the sign to use its own words.
RepackError hostFailed(RepackFailure failure, const Host& host) {
  return {.failure = failure, .told = hostFailure(host, "")};
}

}  // namespace torvex::pack
