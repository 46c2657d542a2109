#include "pack/repack_command.h"

#include <CLI/CLI.hpp>

#include <new>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/manifest_file.h"
#include "folder/unpacked_folder.h"
#include "pack/repack_archive.h"
#include "pack/repack_failure.h"
#include "pack/repack_layout.h"
#include "pack/repack_original.h"
#include "pack/repack_outcome.h"
#include "pack/repack_patch.h"
#include "pack/repack_pictures.h"
#include "pack/repack_run.h"
#include "picture/replace_picture.h"
#include "platform/file.h"
#include "platform/host_guards.h"

namespace torvex::pack {

namespace {

// The folder's manifest, and the original's and OUT's paths.
RepackError readFolder(Repack& run) {
  const auto fail = [](const std::string& message) {
    return RepackError{.failure = RepackFailure::folderUnreadable, .told = message};
  };
  Host& host = run.host;
  std::string error;
  if (!readManifest(host, run.folder, run.manifest, error) || !checkManifestFiles(host, run.folder, run.manifest, error)) {
    return fail(error);
  }
  // The original lies in DIR's parent: for a DIR named "." or ".." (repack run inside it)
  // that is DIR/.., not the folder the name is written in.
  const PathParts folderParts = splitPath(run.folder);
  const std::string lastName = folderParts.stem + folderParts.extension;
  const std::string parent = lastName == "."    ? folderParts.directory + "../"
                             : lastName == ".." ? folderParts.directory + "../../"
                                                : folderParts.directory;
  run.originalPath = run.request.original.empty()
                         ? joinPath(folderParts.drive, parent, run.manifest.inputName, "")
                         : run.request.original;
  run.outputPath = run.request.output.empty() ? run.originalPath : run.request.output;
  return {};
}

// Files put in the folder after unpack, told in a note: repack does not make them entries.
void noteAddedFiles(Repack& run) {
  constexpr std::size_t NAMED = 8;
  run.added = filesNotInManifest(run.host, run.folder, run.manifest);
  if (run.added.empty()) return;
  std::string names;
  for (std::size_t k = 0; k < run.added.size() && k < NAMED; ++k) {
    names += (k == 0 ? "" : ", ") + inFolder(run.folder, run.added[k]);
  }
  if (run.added.size() > NAMED) names += " and " + withThousands(static_cast<int64_t>(run.added.size() - NAMED)) + " more";
  run.notes += "torvex-pack: note: " + names + (run.added.size() == 1 ? " is" : " are") + " not in " + MANIFEST_NAME +
               ": repack adds no entries (build makes an archive of new entries)\n";
}

// The pictures whose edited colours become their palette; a name that is no picture file of
// the folder is refused before anything is read.
RepackError choosePalettes(Repack& run) {
  run.palettes.every = run.request.newPalette;
  std::string unknown;
  if (!findNamedPictures(run.host, run.folder, run.manifest, run.request.newPaletteFor, run.palettes.named, unknown)) {
    return {.failure = RepackFailure::noSuchPicture, .file = unknown};
  }
  return {};
}

// OUT can take the new file: its backup would not take its own name, it lies outside DIR,
// and nothing but a regular file holds its name (a FIFO or a device is never replaced).
RepackError checkOutput(const Repack& run) {
  if (upperAscii(splitPath(run.outputPath).extension) == EXT_BACKUP) {
    return {.failure = RepackFailure::outputIsBackupName};
  }
  if (std::string notAFile; notAnOutputFile(run.host, run.outputPath, notAFile)) {
    return {.failure = RepackFailure::outputNotAFile, .told = notAFile};
  }
  const PathParts outParts = splitPath(run.outputPath);
  const std::string outFolder = trimmedFolder(outParts.drive + outParts.directory);
  if (sameFile(run.host, outFolder.empty() ? "." : outFolder, run.folder)) {
    return {.failure = RepackFailure::outputInsideFolder};
  }
  return {};
}

// The patch asked for can be made beside OUT (patchNameRefusal), its format chosen.
RepackError checkPatch(Repack& run) {
  if (run.request.patch.empty()) return {};
  std::string why = patchNameRefusal(run.host, run.request.patch, run.outputPath, run.originalPath, run.folder,
                                     run.patchFormat);
  if (why.empty()) return {};
  return {.failure = RepackFailure::patchRefused, .told = std::move(why)};
}

// The patch can tell the change: the original is at hand, and a PPF patch keeps its size.
RepackError checkPatchSize(const Repack& run, int64_t newSize) {
  if (run.request.patch.empty()) return {};
  if (!run.originalOk) {
    return {.failure = RepackFailure::patchRefused,
            .told = "--patch " + run.request.patch + ": a patch needs the original, " + run.originalPath +
                    ", which is not the file that was unpacked or is not there; nothing was written"};
  }
  const std::string why = patchRefusal(run.patchFormat, run.request.patch, run.manifest.inputSize, newSize);
  if (why.empty()) return {};
  return {.failure = RepackFailure::patchRefused, .told = why};
}

// The patch from the original to made, into its work file.
RepackError makePatch(Repack& run, const PatchSource& made) {
  std::string error;
  if (!run.patch.make(run.host, run.request.patch, run.patchFormat, "torvex-pack repack of " + run.manifest.inputName,
                      run.layout, run.originalPath, run.manifest.inputSize, made, error)) {
    return {.failure = RepackFailure::patchNotMade, .told = error};
  }
  run.patchMade = true;
  return {};
}

// The patch made on its name, once OUT is on its own.
RepackError placePatch(Repack& run) {
  std::string error;
  if (run.patchMade && !run.patch.place(run.host, run.patchBackup, error)) {
    return {.failure = RepackFailure::patchNotPlaced, .told = error};
  }
  return {};
}

// The manifest's layout is the original's (or, with none, holds together by itself).
RepackError checkLayout(const Repack& run) {
  LayoutRefusal refusal;
  if (layoutAccepted(run.host, run.manifest, run.folder, run.originalPath, run.originalOk, refusal)) return {};
  return {.failure = RepackFailure::layoutRefused, .entry = refusal.entry, .told = refusal.line};
}

// repack's work file beside OUT: removed when it goes, unless it was handed on to be put in
// place.
class WorkFile {
 public:
  // Made afresh beside OUT under a name of this run's own (one made before is removed).
  RepackError create(Host& host, const std::string& outputPath) {
    discard();
    std::string path;
    if (!createOutputWork(host, outputPath, out_, path)) {
      return {.failure = out_.noMemory() ? RepackFailure::noMemory : RepackFailure::workNotCreated,
              .told = cannotCreate(host, outputPath)};
    }
    guard_ = WorkFileGuard(host, path);
    return {};
  }
  OutputFile& file() { return out_; }
  const std::string& path() const { return guard_.path(); }
  // Closed, its bytes stored (else false), and still removed when it goes.
  bool close() { return out_.close(); }
  // Closed and removed now.
  void discard() {
    out_.close();
    guard_.remove();
  }
  // Closed, its bytes stored (else false), and handed on: placeWorkFile removes it when it
  // cannot put it in place.
  bool finish(std::string& path) {
    const bool stored = out_.close();
    if (stored) {
      path = guard_.path();
      guard_.keep();
    }
    return stored;
  }

 private:
  WorkFileGuard guard_;  // goes after the file is closed
  OutputFile out_;
};

// A BMP sequence or a raw image file: the file's bytes with the edited pictures written in.
RepackError buildPictureFile(Repack& run, Bytes& result, Outcome& report) {
  const ManifestEntry& entry = run.manifest.entries.front();
  EntryPlan& plan = run.plans.front();
  if (RepackError failed = newData(run, entry, plan, result)) {
    tell(run, {.failure = RepackFailure::fileNotMade, .told = failed.told});
    return {.failure = RepackFailure::notWritten};
  }
  if (plan.changed()) {
    ++report.changed;
    report.text += entryLine(run, entry, plan, nullptr);
  }
  return {};
}

// The work file as the archive is to be written into it: the whole original already there
// when that copy stands (`keep`), else made afresh where the copy was made for nothing.
RepackError settleWork(Repack& run, WorkFile& work, InputFile& original, bool prefill, bool keep,
                       const BesideResult& copied) {
  if (keep && !copied.done) {
    const int last = static_cast<int>(run.manifest.entries.size()) - 1;
    return {.failure = RepackFailure::copyFailed,
            .entry = last >= 0 ? 0 : -1,
            .lastEntry = last,
            .trailing = run.manifest.trailingSize != 0,
            .told = copied.failure};
  }
  if (prefill && !keep) {
    original.close();
    if (RepackError failed = work.create(run.host, run.outputPath)) return failed;
  }
  if (run.originalOk && !original.isOpen() && !original.open(run.host, run.originalPath)) {
    return hostFailed(original.noMemory() ? RepackFailure::noMemory : RepackFailure::originalUnopened, run.host);
  }
  if (run.originalOk && !isKeptOriginal(run, original)) {
    return {.failure = RepackFailure::originalUnopened,
            .told = run.originalPath + " was replaced by another file while repack ran"};
  }
  return {};
}

// The finished work file on OUT's name, an existing OUT kept as its .BAK.
RepackError putInPlace(Repack& run, WorkFile& work, std::string& backup) {
  std::string workPath;
  if (!work.finish(workPath)) {
    RepackError failed = hostFailed(RepackFailure::workNotClosed, run.host);
    failed.file = work.path();
    return failed;
  }
  switch (placeKeepingOriginal(run.host, workPath, run.outputPath, run.originalOk ? &run.kept : nullptr, backup)) {
    case PlaceOutcome::placed:
      return {};
    case PlaceOutcome::notKept:
      return {.failure = RepackFailure::backupNotKept};
    case PlaceOutcome::notRenamed:
      return {.failure = RepackFailure::workNotRenamed, .file = workPath};
  }
  return {};
}

// The archive's patch, from the work file closed and read back.
RepackError archivePatch(Repack& run, WorkFile& work) {
  if (run.request.patch.empty()) return {};
  if (!work.close()) {
    RepackError failed = hostFailed(RepackFailure::workNotClosed, run.host);
    failed.file = work.path();
    return failed;
  }
  InputFile made;
  FileFacts facts;
  if (!run.host.fileFacts(work.path(), facts) || !made.open(run.host, work.path())) {
    return {.failure = RepackFailure::patchNotMade, .told = hostFailure(run.host, "cannot read back " + work.path())};
  }
  if (RepackError refused = checkPatchSize(run, facts.size)) return refused;
  return makePatch(run, sourceOverFile(made, facts.size));
}

// An archive: the work file beside OUT, the changes found while the original is hashed and
// (the layout kept) copied into it, the archive written, put in place and reported.
CommandOutcome repackArchive(Repack& run) {
  const bool writing = !run.request.dryRun;
  WorkFile work;
  if (writing) {
    if (RepackError failed = work.create(run.host, run.outputPath)) return failure(run, failed);
  }
  // With the layout kept, the work file meanwhile takes the whole original: with nothing
  // edited that is the new file, and an edited entry is written over its own sectors.
  InputFile original;
  const std::string prefilledFrom = run.originalPath;
  FileFacts facts;
  const bool prefill = writing && !run.request.relayout && run.host.fileFacts(run.originalPath, facts) &&
                       facts.size == run.manifest.inputSize && original.open(run.host, run.originalPath);
  BesideResult copied;
  if (RepackError failed = findChangesBeside(run, &original, prefill ? &work.file() : nullptr, copied)) {
    return failure(run, failed);
  }
  if (RepackError failed = checkOriginal(run)) return failure(run, failed);
  if (RepackError failed = checkLayout(run)) return failure(run, failed);
  // The copy stands when it is of the file that was unpacked and the file ends as it did.
  const bool keep = prefill && run.originalOk && run.originalPath == prefilledFrom && !run.trailingChanged &&
                    isKeptOriginal(run, original);
  if (RepackError failed = settleWork(run, work, original, prefill, keep, copied)) return failure(run, failed);
  Outcome report;
  const RepackError written = writeArchive(run, original, writing ? &work.file() : nullptr, keep, report);
  original.close();
  if (run.progress) run.progress("");
  if (written) return failure(run, written);
  if (RepackError failed = writing ? archivePatch(run, work) : checkPatchSize(run, report.newSize)) {
    return failure(run, failed);
  }
  std::string backup;
  if (writing) {
    if (RepackError failed = putInPlace(run, work, backup)) return failure(run, failed);
    if (RepackError failed = placePatch(run)) return failure(run, failed);
  }
  return reportOutcome(run, report, writing, backup);
}

// A BMP sequence or a raw image file: made whole in memory and written through replaceFile.
CommandOutcome repackPictureFile(Repack& run) {
  BesideResult unused;
  if (RepackError failed = findChangesBeside(run, nullptr, nullptr, unused)) return failure(run, failed);
  if (RepackError failed = checkOriginal(run)) return failure(run, failed);
  Outcome report;
  Bytes result;
  if (RepackError failed = buildPictureFile(run, result, report)) return failure(run, failed);
  if (RepackError failed = checkPatchSize(run, static_cast<int64_t>(result.size()))) return failure(run, failed);
  if (!run.request.dryRun && !run.request.patch.empty()) {
    if (RepackError failed = makePatch(run, sourceOver({result.data(), result.size()}))) return failure(run, failed);
  }
  std::string backup;
  std::string error;
  if (!run.request.dryRun && !replaceFile(run.host, run.outputPath, {result.data(), result.size()}, backup, error,
                                         run.originalOk ? &run.kept : nullptr)) {
    return failure(run, {.failure = RepackFailure::notReplaced, .told = error});
  }
  if (RepackError failed = placePatch(run)) return failure(run, failed);
  return reportOutcome(run, report, !run.request.dryRun, backup);
}

}  // namespace

CLI::App* addRepackCommand(CLI::App& app, RepackArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "repack",
      "Put a folder made by unpack back into a file the game reads: entries left as they were keep "
      "their coded bytes, edited data files and pictures are coded into their entries, the layout "
      "is kept.");
  command->add_option("DIR", arguments.folder, "the folder unpack made")->required();
  command->add_option("-o,--output", arguments.output,
                      "the file to write (default: the original's name beside DIR; an existing one is kept as "
                      "its .BAK)")
      ->option_text("OUT");
  command->add_option("--original", arguments.original,
                      "the file that was unpacked (default: its name beside DIR), checked by its hash")
      ->option_text("FILE");
  command->add_flag("--relayout", arguments.relayout,
                    "let entries move: each starts on the sector after the one before; the entries whose "
                    "sector changed are listed");
  command->add_flag("--best", arguments.best, "code changed entries as short as the format allows");
  command->add_option("--jobs", arguments.jobs,
                      "files whose hashes are checked at once (default: the processors this process may use); "
                      "the file written is the same for any N")
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  command->add_flag("--new-palette", arguments.newPalette,
                    "take every edited picture's colours as its palette (pictures of more than 8 bits take "
                    "their colours as ever)");
  command->add_option("--new-palette-for", arguments.newPaletteFor,
                      "take this edited picture's colours as its palette: its file as named in DIR, or its "
                      "path (may be repeated)")
      ->option_text("FILE");
  command->add_option("--patch", arguments.patch,
                      "also write a patch from the original to OUT (.bps; .ppf where the size stays), "
                      "put in place with OUT")
      ->option_text("FILE");
  command->add_flag("--dry-run", arguments.dryRun, "report what would be done, writing nothing");
  command->add_flag("--json", arguments.json, "the report as one JSON document");
  return command;
}

CommandOutcome runRepackCommand(Host& host, const RepackArguments& request, const ProgressLine& progress) {
  Repack run{.host = host, .request = request, .progress = progress, .folder = trimmedFolder(request.folder)};
  try {
    if (RepackError failed = readFolder(run)) return failure(run, failed);
    if (RepackError failed = choosePalettes(run)) return failure(run, failed);
    if (RepackError failed = checkOutput(run)) return failure(run, failed);
    if (RepackError failed = checkPatch(run)) return failure(run, failed);
    noteAddedFiles(run);
    return run.manifest.kind == InputKind::archive ? repackArchive(run) : repackPictureFile(run);
  } catch (const std::bad_alloc&) {
    return failure(run, {.failure = RepackFailure::noMemory});
  }
}

}  // namespace torvex::pack
