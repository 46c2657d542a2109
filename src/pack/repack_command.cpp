#include "pack/repack_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <span>

#include "archive/container.h"
#include "archive/copied_code.h"
#include "archive/lzss_encoder.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/json_text.h"
#include "folder/manifest.h"
#include "folder/manifest_file.h"
#include "folder/unpacked_folder.h"
#include "pack/repack_layout.h"
#include "pack/repack_patch.h"
#include "pack/repack_pictures.h"
#include "pack/repack_report.h"
#include "picture/replace_picture.h"
#include "platform/file.h"
#include "platform/host_guards.h"
#include "platform/processors.h"
#include "platform/worker_pool.h"

namespace torvex::pack {

namespace {

// What became of one entry.
struct EntryPlan {
  bool dataChanged = false;
  std::vector<const ManifestPicture*> editedPictures;
  std::vector<PictureChange> pictureChanges;
  bool coded = false;  // coded afresh (changed, or no original to copy from)
  int64_t newOffset = 0;
  int64_t newPacked = 0;
  int64_t codedSize = 0;  // coded: the code's own length, before it was lengthened to keep its sectors
  std::optional<int64_t> roomGained{};  // changed under --best: the standard level's code less this one
  int64_t newEnd = 0;  // where its bytes end in the new file
  Bytes newBytes{};    // its new decoded bytes, when made before it is coded
  bool newBytesMade = false;
  // --relayout: of an unchanged entry the original cuts short, coded afresh, the coded bytes
  // the original holds of it; else -1.
  int64_t cutTo = -1;
  bool changed() const { return dataChanged || !editedPictures.empty(); }
};

struct Repack {
  Host& host;
  const RepackArguments& request;
  const ProgressLine& progress;
  std::string folder;
  Manifest manifest{};
  std::string originalPath{};
  std::string outputPath{};
  bool originalOk = false;
  std::vector<EntryPlan> plans{};
  std::string errors{};  // lines for standard error
  std::string notes{};
  bool trailingChanged = false;
  // The original's hash, when its size was the unpacked file's.
  std::string originalHash{};
  FileFacts hashedFacts{};  // the file whose hash originalHash is
  KeptOriginal kept{};  // the original found (originalOk), which no placing loses
  std::vector<std::string> added{};  // files of the folder that the manifest does not name
  std::vector<FailureFacts> told{};  // the faults told in errors, for --json
  NewPalettes palettes{};
  PatchFormat patchFormat = PatchFormat::bps;  // with request.patch
  NewFileLayout layout{};  // the archive's copies from the original, for the patch
  PatchFile patch{};
  bool patchMade = false;
  std::string patchBackup{};
};

// Why repack, or one entry of it, fails; failureText gives each its words.
enum class RepackFailure {
  none,
  folderUnreadable,    // told: why the manifest cannot be had
  outputIsBackupName,  // OUT ends in .BAK
  outputInsideFolder,  // OUT lies in DIR
  outputNotAFile,      // told: OUT is a folder, a FIFO or a device
  workNotCreated,      // told: why no work file could be made beside OUT
  layoutRefused,       // entry; told: which field of the manifest's layout is wrong, and why
  fileUnreadable,      // file: a file of the folder, gone or unreadable
  bothEdited,          // entry; file and otherFile: its data file and an edited picture
  nothingWritten,      // the folder's faults are told above
  noSuchPicture,       // file: a name given to --new-palette-for
  entryUnreadable,     // entry; told: why its new bytes cannot be made
  fileNotMade,         // told: why a picture file's new bytes cannot be made
  entryDoesNotFit,     // entry; file: the file edited; fit and sectors: by how much
  entryNotCoded,       // entry
  copyFailed,          // entry to lastEntry (entry -1: none) and trailing: what the copy held;
                       // told: the host's account
  originalUnopened,    // told: the host's account
  originalUnreadable,  // told: why the original named with --original cannot be read
  originalNotUnpacked, // file: the original named, which is not the file that was unpacked;
                       // otherFile: its .BAK where that is
  writeFailed,         // told: the host's account
  workNotClosed,       // file: the work file; told: the host's account
  trailingUnreadable,  // told: why the edited bytes after the last entry cannot be read
  interrupted,
  notWritten,          // the entries' or the file's faults are told above
  backupNotKept,
  workNotRenamed,      // file: the work file
  notReplaced,         // told: why the new picture file could not take OUT's place
  patchRefused,        // told: why the patch named cannot be made
  patchNotMade,        // told: why the patch's work file could not be written
  patchNotPlaced,      // told: why the patch could not take its name (OUT is written)
  noMemory,
};

struct RepackError {
  RepackFailure failure = RepackFailure::none;
  int entry = -1;
  int lastEntry = -1;
  bool trailing = false;
  std::string file{};
  std::string otherFile{};
  std::string told{};  // another's account of the failure: the host's, a reader's
  LzssFitResult fit{};
  int64_t sectors = 0;
  explicit operator bool() const { return failure != RepackFailure::none; }
};

// A failure of one entry: told, and the archive goes on to the next entry, so that one run
// names every entry that needs mending.
bool concernsOneEntry(RepackFailure failure) {
  return failure == RepackFailure::entryUnreadable || failure == RepackFailure::entryDoesNotFit;
}

std::string plural(int64_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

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
    case LzssFit::fits:
      break;
  }
  return "";
}

// What a failed copy from the original held: entries first to last (none when first is
// -1), and the bytes after the last entry.
std::string copiedPart(int first, int last, bool trailing) {
  std::string what;
  if (first >= 0) {
    what = first == last ? "entry " + std::to_string(first)
                         : "entries " + std::to_string(first) + " to " + std::to_string(last);
  }
  if (trailing) what += (what.empty() ? "" : " and ") + std::string("the bytes after the last entry");
  return what;
}

// The words of a failure, for a line of standard error. Where the host told why a call
// failed, its account names the file and the reason, and OUT is named as not written.
std::string failureText(const Repack& run, const RepackError& e) {
  const std::string notWritten = "; " + run.outputPath + " was not written";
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
      return e.told;
    case RepackFailure::patchNotMade:
      return e.told + notWritten;
    case RepackFailure::patchNotPlaced:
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
      return "nothing was written";
    case RepackFailure::noSuchPicture: {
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
      return e.file + " is not the file that was unpacked (its size or hash is not the one " + MANIFEST_NAME +
             " holds); " + (e.otherFile.empty() ? "" : e.otherFile + " is: name it with --original; ") +
             "nothing was written";
    case RepackFailure::writeFailed:
      return toldOr("cannot write the new file");
    case RepackFailure::workNotClosed:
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
      return run.outputPath.empty() ? "not enough memory; nothing was written" : "not enough memory" + notWritten;
  }
  return "";
}

// The word naming a failure in the --json document.
const char* faultName(RepackFailure failure) {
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

FailureFacts factsOf(const Repack& run, const RepackError& e) {
  // As every name of the JSON document, as the system spells it.
  return {.fault = faultName(e.failure),
          .entry = e.entry,
          .file = run.host.nameForText(e.file),
          .reason = run.host.nameForText(failureText(run, e))};
}

// A failure of one entry or file, told among the lines before the last.
void tell(Repack& run, const RepackError& e) {
  run.errors += "torvex-pack: " + failureText(run, e) + "\n";
  run.told.push_back(factsOf(run, e));
}

// The command's outcome for a failure: the notes and the faults told so far, then its line;
// under --json also the document of the failure and of every fault told before it.
CommandOutcome failure(const Repack& run, const RepackError& e) {
  CommandOutcome outcome = commandFailure(failureText(run, e));
  outcome.errors = run.notes + run.errors + outcome.errors;
  if (run.request.json) {
    std::vector<FailureFacts> faults = run.told;
    faults.push_back(factsOf(run, e));
    outcome.output = failureDocument(faults);
  }
  return outcome;
}

// The host's account of the call that failed last (empty where it tells none).
RepackError hostFailed(RepackFailure failure, const Host& host) {
  return {.failure = failure, .told = hostFailure(host, "")};
}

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

// The folder's files that hashFiles reads, each with the hash unpack kept of it: per entry
// its data file and its pictures' files, then the bytes after the last entry.
struct FolderFiles {
  std::vector<std::string> paths;
  std::vector<const std::string*> kept;
};

FolderFiles folderFiles(const Repack& run) {
  FolderFiles files;
  const auto add = [&](const std::string& name, const std::string& hash) {
    files.paths.push_back(inFolder(run.folder, name));
    files.kept.push_back(&hash);
  };
  for (const ManifestEntry& entry : run.manifest.entries) {
    add(entry.data, entry.dataHash);
    for (const ManifestPicture& picture : entry.pictures) {
      if (!picture.file.empty()) add(picture.file, picture.hash);
    }
  }
  if (!run.manifest.trailingFile.empty()) add(run.manifest.trailingFile, run.manifest.trailingHash);
  return files;
}

// Which files were edited since unpack wrote them; every conflict and missing file told.
RepackError findChanges(Repack& run) {
  const FolderFiles files = folderFiles(run);
  std::vector<std::string> now;
  hashFiles(run.host, files.paths, run.request.jobs > 0 ? run.request.jobs : processorsAvailable(), now);
  bool ok = true;
  std::size_t at = 0;
  // The next file's hash against the one kept: false when the file cannot be read.
  const auto changed = [&](bool& result) {
    const std::size_t k = at++;
    if (now[k].empty()) {
      tell(run, {.failure = RepackFailure::fileUnreadable, .file = files.paths[k]});
      ok = false;
      return false;
    }
    result = now[k] != *files.kept[k];
    return true;
  };
  run.plans.resize(run.manifest.entries.size());
  for (std::size_t k = 0; k < run.manifest.entries.size(); ++k) {
    const ManifestEntry& entry = run.manifest.entries[k];
    EntryPlan& plan = run.plans[k];
    changed(plan.dataChanged);
    for (const ManifestPicture& picture : entry.pictures) {
      if (picture.file.empty()) continue;
      bool edited = false;
      if (changed(edited) && edited) plan.editedPictures.push_back(&picture);
    }
    if (plan.dataChanged && !plan.editedPictures.empty()) {
      tell(run, {.failure = RepackFailure::bothEdited,
                 .entry = entry.index,
                 .file = inFolder(run.folder, entry.data),
                 .otherFile = inFolder(run.folder, plan.editedPictures[0]->file)});
      ok = false;
    }
  }
  if (!run.manifest.trailingFile.empty()) changed(run.trailingChanged);
  if (!ok) return {.failure = RepackFailure::nothingWritten};
  return {};
}

// What a task beside the folder's hashing came to, with the host's account of the call that
// failed on its thread.
struct BesideResult {
  bool done = false;
  std::string failure{};
};

// The whole original, copied to the start of out while the folder is hashed; in steps, so
// that a stop asked for takes effect soon.
BesideResult copyWholeOriginal(Host& host, InputFile& original, OutputFile& out, int64_t size,
                               const std::atomic<bool>& stop) {
  constexpr int64_t STEP = int64_t{16} << 20;
  try {
    for (int64_t at = 0; at < size; at += STEP) {
      if (stop) return {};
      const int64_t n = std::min(STEP, size - at);
      if (out.copyFrom(original, at, n) != n) return {.failure = out.failed() ? hostFailure(host, "") : ""};
    }
    return {.done = true};
  } catch (const std::bad_alloc&) {
    return {};  // the copy is made again entry after entry, or the run ends for want of memory
  }
}

// The original's hash into hash, left empty when the file cannot be read.
BesideResult hashOriginal(Host& host, int fd, std::string& hash) {
  int64_t size = 0;
  if (!hashOpenFile(host, fd, hash, size)) hash.clear();
  return {.done = !hash.empty()};
}

// The folder's changes found (findChanges) while, beside it, the original is hashed (when
// its size is the unpacked file's) and, given copyInto, copied into it whole: on threads of
// their own where the host allows reads from a second thread, else first, on this one.
RepackError findChangesBeside(Repack& run, InputFile* copyFrom, OutputFile* copyInto, BesideResult& copied) {
  Host& host = run.host;
  FileFacts facts;
  const bool originalSized = host.fileFacts(run.originalPath, facts) && facts.size == run.manifest.inputSize;
  const Descriptor hashed(host, originalSized ? host.openRead(run.originalPath) : -1);
  if (hashed.isOpen() && !host.openFileFacts(hashed.get(), run.hashedFacts)) run.hashedFacts = {};
  const int tasks = (hashed.isOpen() ? 1 : 0) + (copyInto != nullptr ? 1 : 0);
  std::atomic<bool> stop{false};
  WorkerPool<BesideResult> pool(host.readsFromSecondThread() ? tasks : 0);
  const auto submit = [&pool](WorkerPool<BesideResult>::Task task) {
    if (!pool.submit(std::move(task))) throw std::bad_alloc();
  };
  if (hashed.isOpen()) submit([&] { return hashOriginal(host, hashed.get(), run.originalHash); });
  if (copyInto != nullptr) {
    submit([&] { return copyWholeOriginal(host, *copyFrom, *copyInto, run.manifest.inputSize, stop); });
  }
  RepackError changes;
  try {
    changes = findChanges(run);
  } catch (...) {
    stop = true;
    throw;
  }
  if (changes) stop = true;
  BesideResult hashedResult;
  if (hashed.isOpen()) pool.takeOldest(true, hashedResult);
  if (copyInto != nullptr) pool.takeOldest(true, copied);
  return changes;
}

// Whether path holds the file that was unpacked; facts then tell the file whose bytes were
// hashed (another run may put a file on the name meanwhile).
bool matchesManifest(Repack& run, const std::string& path, FileFacts& facts) {
  const Descriptor fd(run.host, run.host.openRead(path));
  std::string hash;
  int64_t size = 0;
  if (!fd.isOpen() || !run.host.openFileFacts(fd.get(), facts)) facts = {};
  return fd.isOpen() && hashOpenFile(run.host, fd.get(), hash, size) && size == run.manifest.inputSize &&
         hash == run.manifest.inputHash;
}

// The original found, facts telling the file hashed (without its device and inode, it is
// known again by its size and hash).
RepackError originalFound(Repack& run, const FileFacts& facts) {
  run.originalOk = true;
  run.kept = {.facts = facts, .size = run.manifest.inputSize, .hash = run.manifest.inputHash};
  return {};
}

// Whether the original is the file that was unpacked, by its hash, or else (none named) the
// .BAK an earlier repack onto the original's name kept it as. An original named that cannot
// be read or is not the file that was unpacked is a failure.
RepackError checkOriginal(Repack& run) {
  if (!run.originalHash.empty() && run.originalHash == run.manifest.inputHash) {
    return originalFound(run, run.hashedFacts);
  }
  const std::string backup = backupPathFor(run.originalPath);
  FileFacts backupFacts;
  if (!run.request.original.empty()) {
    if (!Descriptor(run.host, run.host.openRead(run.originalPath)).isOpen()) {
      return {.failure = RepackFailure::originalUnreadable,
              .file = run.originalPath,
              .told = hostFailure(run.host, "cannot open " + run.originalPath)};
    }
    return {.failure = RepackFailure::originalNotUnpacked,
            .file = run.originalPath,
            .otherFile = matchesManifest(run, backup, backupFacts) ? backup : ""};
  }
  if (matchesManifest(run, backup, backupFacts)) {
    run.originalPath = backup;
    return originalFound(run, backupFacts);
  }
  FileFacts facts;
  if (!run.host.fileFacts(run.originalPath, facts)) {
    run.notes += "torvex-pack: note: the original " + run.originalPath + " is not there; every entry is coded afresh\n";
  } else {
    run.notes += "torvex-pack: note: " + run.originalPath +
                 " is not the file that was unpacked; every entry is coded afresh\n";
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

// The entry's new decoded bytes: its data file, with every edited picture written in. Its
// pictures, all saved again without a change, leave it unchanged.
RepackError newData(Repack& run, const ManifestEntry& entry, EntryPlan& plan, Bytes& data) {
  if (plan.newBytesMade) {
    data = std::move(plan.newBytes);
    plan.newBytes = Bytes();
    plan.newBytesMade = false;
    return {};
  }
  std::string error;
  if (!readWholeFile(run.host, inFolder(run.folder, entry.data), data, error) ||
      !writeEditedPictures(run.host, run.folder, plan.editedPictures, run.palettes, data, plan.pictureChanges, error)) {
    return {.failure = RepackFailure::entryUnreadable, .entry = entry.index, .told = std::move(error)};
  }
  if (plan.pictureChanges.empty()) plan.editedPictures.clear();
  return {};
}

// An entry with edited pictures: its new bytes made before it is placed, so that one whose
// pictures were all saved again without a change is copied as it was; kept for its coding.
RepackError settlePictures(Repack& run, const ManifestEntry& entry, EntryPlan& plan) {
  if (plan.editedPictures.empty()) return {};
  RepackError failed = newData(run, entry, plan, plan.newBytes);
  plan.newBytesMade = !failed && (plan.changed() || !run.originalOk);
  if (!plan.newBytesMade) plan.newBytes = Bytes();
  return failed;
}

// Zeros over [from, to) of out.
bool writeZeros(OutputFile& out, int64_t from, int64_t to) {
  static constexpr uint8_t ZEROS[4096] = {};
  out.seekAbsolute(from);
  for (int64_t at = from; at < to;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(to - at, sizeof ZEROS));
    if (out.write(ZEROS, n) != n) return false;
    at += static_cast<int64_t>(n);
  }
  return true;
}

// A coded entry at offset: its header, its code, and zeros to end.
bool writeCoded(OutputFile& out, int64_t offset, uint8_t reserved, const std::vector<uint8_t>& code, int64_t end) {
  uint8_t header[ENTRY_HEADER_SIZE];
  storeEntryHeader(header, reserved, static_cast<int32_t>(code.size()));
  out.seekAbsolute(offset);
  if (out.write(header, sizeof header) != sizeof header) return false;
  if (!code.empty() && out.write(code.data(), code.size()) != code.size()) return false;
  return writeZeros(out, offset + ENTRY_HEADER_SIZE + static_cast<int64_t>(code.size()), end);
}

// The original's bytes that go to the new file as they are, gathered into runs: a run of
// unchanged entries that lie one after another (and the bytes after the last entry) goes as
// one copy.
struct OriginalCopy {
  Host& host;
  InputFile& original;
  OutputFile* out;  // none under --dry-run
  NewFileLayout* layout = nullptr;  // takes every copy, for the patch
  // The output holds the whole original already, and the layout is kept: nothing to copy.
  bool prefilled = false;
  // The run waiting: [from, to) of the original, to go to `at`, and what it holds.
  int64_t from = 0;
  int64_t to = 0;
  int64_t at = 0;
  int firstEntry = -1;
  int lastEntry = -1;
  bool trailing = false;

  // Adds [start, end) of the original, to go to `target`, for entry (-1: the bytes after
  // the last entry); a run that has to go first is copied now.
  RepackError add(int64_t start, int64_t end, int64_t target, int entry) {
    if (layout != nullptr) layout->copied(start, end - start, target);
    if (start != to || target - at != start - from) {
      if (RepackError failed = flush()) return failed;
      from = to = start;
      at = target;
    }
    to = end;
    if (entry < 0) {
      trailing = true;
    } else {
      if (firstEntry < 0) firstEntry = entry;
      lastEntry = entry;
    }
    return {};
  }
  // Copies the run waiting.
  RepackError flush() {
    RepackError failed;
    if (out != nullptr && !prefilled && to != from) {
      out->seekAbsolute(at);
      if (out->copyFrom(original, from, to - from) != to - from) {
        // Short without a failed call: the original ended before the run did.
        failed = {.failure = RepackFailure::copyFailed,
                  .entry = firstEntry,
                  .lastEntry = lastEntry,
                  .trailing = trailing,
                  .told = out->failed() ? hostFailure(host, "") : ""};
      }
    }
    from = to;
    firstEntry = lastEntry = -1;
    trailing = false;
    return failed;
  }
};

// The room an entry has in the original: its sectors, where they end (where the original
// ends inside them, there), and the coded sizes that span exactly those sectors.
struct EntryRoom {
  int64_t sectors = 0;
  int64_t end = 0;
  PackedRange packed{};
};

EntryRoom roomOf(const Repack& run, const ManifestEntry& entry) {
  const int64_t inputSize = run.manifest.inputSize;
  EntryRoom room{.sectors = sectorsOfPackedSize(entry.packedSize)};
  room.end = entry.offset + room.sectors * SECTOR_SIZE;
  room.packed = packedRangeOfSectors(room.sectors);
  if (room.end > inputSize) {
    // The original ends inside its last entry's sectors: so must the new file.
    room.packed.max = std::min<int64_t>(room.packed.max, inputSize - entry.offset - ENTRY_HEADER_SIZE);
    room.end = inputSize;
  }
  return room;
}

RepackError codeEntry(Repack& run, const ManifestEntry& entry, EntryPlan& plan, const EntryRoom& room,
                      std::vector<uint8_t>& code);

// An entry none of whose files changed, as the original has it: its sectors, or under
// --relayout its header and code followed by zeros to the end of the sectors it takes (with
// the byte after the code that its last back-reference reads). One that the original cuts
// short, which no copy decodes as it did, is coded afresh into `code` from its data file.
RepackError placeUnchanged(Repack& run, OriginalCopy& copy, const ManifestEntry& entry, EntryPlan& plan,
                           const EntryRoom& room, std::vector<uint8_t>& code) {
  plan.newPacked = entry.packedSize;
  if (!run.request.relayout) {
    plan.newEnd = room.end;
    return copy.add(entry.offset, room.end, entry.offset, entry.index);
  }
  const int64_t inputSize = run.manifest.inputSize;
  const CopiedCode copied = checkCopiedEntry(copy.original, entry.offset, entry.packedSize, inputSize);
  if (copied == CopiedCode::noMemory) return {.failure = RepackFailure::noMemory};
  if (copied == CopiedCode::readFailed) {
    return {.failure = RepackFailure::copyFailed, .entry = entry.index, .lastEntry = entry.index,
            .told = hostFailure(run.host, "")};
  }
  if (copied == CopiedCode::cut) {
    plan.coded = true;
    plan.cutTo = std::min<int64_t>(entry.packedSize, inputSize - entry.offset - ENTRY_HEADER_SIZE);
    return codeEntry(run, entry, plan, room, code);
  }
  plan.newEnd = plan.newOffset + entrySpan(entry.packedSize);
  const int64_t codeEnd = std::min<int64_t>(
      inputSize, entry.offset + ENTRY_HEADER_SIZE + entry.packedSize + (copied == CopiedCode::copiesWithNext ? 1 : 0));
  if (RepackError failed = copy.add(entry.offset, codeEnd, plan.newOffset, entry.index)) return failed;
  // The copied header and code stand; the rest of the span is zeros.
  if (copy.out != nullptr && !writeZeros(*copy.out, plan.newOffset + (codeEnd - entry.offset), plan.newEnd)) {
    return hostFailed(RepackFailure::writeFailed, run.host);
  }
  return {};
}

// Under --best, a changed entry's room gained over the code of the standard level (not told
// where that code cannot be measured for want of memory).
void noteGain(const Repack& run, EntryPlan& plan, std::span<const uint8_t> input) {
  if (!run.request.best || !plan.changed()) return;
  const int64_t standard = lzssCodedSize(input, LzssLevel::standard);
  if (standard >= 0) plan.roomGained = standard - plan.codedSize;
}

// The entry's new code: to span its sectors exactly, or under --relayout as short as the
// level codes it, taking the sectors it needs.
RepackError codeEntry(Repack& run, const ManifestEntry& entry, EntryPlan& plan, const EntryRoom& room,
                      std::vector<uint8_t>& code) {
  Bytes data;
  if (RepackError failed = newData(run, entry, plan, data)) return failed;
  const LzssLevel level = run.request.best ? LzssLevel::best : LzssLevel::standard;
  const std::span<const uint8_t> input(data.data(), data.size());
  if (run.request.relayout) {
    if (lzssEncode(input, level, code) != LzssStatus::ok || static_cast<int64_t>(code.size()) > MAX_PACKED_SIZE) {
      return {.failure = RepackFailure::entryNotCoded, .entry = entry.index};
    }
    plan.newPacked = plan.codedSize = static_cast<int64_t>(code.size());
    plan.newEnd = plan.newOffset + entrySpan(static_cast<int32_t>(plan.newPacked));
    noteGain(run, plan, input);
    return {};
  }
  const LzssFitResult fit = lzssEncodeWithin(input, level, room.packed.min, room.packed.max, code);
  if (fit.fit != LzssFit::fits) {
    const std::string& file = plan.editedPictures.empty() ? entry.data : plan.editedPictures[0]->file;
    return {.failure = RepackFailure::entryDoesNotFit,
            .entry = entry.index,
            .file = inFolder(run.folder, file),
            .fit = fit,
            .sectors = room.sectors};
  }
  plan.newPacked = fit.packedSize;
  plan.codedSize = fit.naturalSize;
  plan.newEnd = room.end;
  noteGain(run, plan, input);
  return {};
}

// A changed entry's line; `room` (none for a file that is no archive) as the new file holds it.
std::string entryLine(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan, const RoomLeft* room) {
  std::string files;
  std::string what;
  if (plan.dataChanged) {
    files = entry.data;
    what = "data changed";
  }
  for (const PictureChange& change : plan.pictureChanges) {
    files += (files.empty() ? "" : ", ") + change.file;
    what += (what.empty() ? "" : ", ") + pictureChangeText(change);
  }
  std::string line = "entry " + std::to_string(entry.index) + " " + files + ": " + what;
  if (room != nullptr) {
    const std::string sectors = plural(room->sectors, "sector", "sectors");
    line += "; " + withThousands(entry.packedSize) + " -> " + withThousands(room->codedSize) + " coded bytes, ";
    line += (run.request.relayout ? "takes " : "fits its ") + sectors + roomChangeText(*room);
  }
  return line + "\n";
}

struct Outcome {
  std::string text;   // the report's lines
  nlohmann::ordered_json json = nlohmann::ordered_json::array();  // the changed entries
  std::vector<RoomLeft> rooms;  // every entry of an archive
  std::optional<int64_t> roomGained;  // --best: over every changed entry whose gain was measured
  std::string moved;  // --relayout: the entries whose sector changed
  nlohmann::ordered_json movedJson = nlohmann::ordered_json::array();
  nlohmann::ordered_json cutJson = nlohmann::ordered_json::array();  // --relayout: entries cut short, coded afresh
  int64_t changed = 0;
  int64_t copied = 0;
  int64_t fresh = 0;
  int64_t newSize = 0;
};

// The entry's room in the new file, and in the original's sectors when it changed.
RoomLeft roomInNewFile(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan) {
  RoomLeft room{.index = entry.index,
                 .state = plan.changed() ? EntryState::changed : plan.coded ? EntryState::codedAfresh : EntryState::copied,
                 .sector = plan.newOffset / SECTOR_SIZE,
                 .sectors = entrySectors(plan.newPacked),
                 .spanBytes = plan.newEnd - plan.newOffset,
                 .codedSize = plan.coded ? plan.codedSize : entry.packedSize,
                 .packedSize = plan.newPacked};
  room.room = roomLeft(room.spanBytes, room.codedSize);
  if (plan.changed()) {
    room.roomBefore = roomLeft(roomOf(run, entry).end - entry.offset, entry.packedSize);
    room.roomGained = plan.roomGained;
  }
  return room;
}

void noteEntry(Repack& run, Outcome& report, const ManifestEntry& entry, const EntryPlan& plan) {
  const RoomLeft& room = report.rooms.emplace_back(roomInNewFile(run, entry, plan));
  const int64_t sectors = room.sectors;
  if (room.roomGained) report.roomGained = report.roomGained.value_or(0) + *room.roomGained;
  if (plan.changed()) {
    ++report.changed;
    report.text += entryLine(run, entry, plan, &room);
    nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
    for (const PictureChange& c : plan.pictureChanges) {
      nlohmann::ordered_json picture = nlohmann::ordered_json::object();
      putName(picture, "file", run.host.nameForText(c.file));
      picture["picture"] = c.picture;
      picture["pixelsChanged"] = c.pixelsChanged;
      picture["newPalette"] = c.newPalette;
      picture["paletteEntriesChanged"] = c.paletteEntriesChanged;
      pictures.push_back(std::move(picture));
    }
    report.json.push_back({{"index", entry.index},
                           {"dataChanged", plan.dataChanged},
                           {"pictures", std::move(pictures)},
                           {"packedBefore", entry.packedSize},
                           {"packedAfter", plan.newPacked},
                           {"codedAfter", room.codedSize},
                           {"sectors", sectors},
                           {"roomBefore", *room.roomBefore},
                           {"room", room.room},
                           {"roomGained", room.roomGained ? nlohmann::ordered_json(*room.roomGained) : nullptr}});
  } else if (plan.coded) {
    ++report.fresh;
  } else {
    ++report.copied;
  }
  if (run.request.relayout && plan.newOffset != entry.offset) {
    const int64_t from = entry.offset / SECTOR_SIZE;
    const int64_t to = plan.newOffset / SECTOR_SIZE;
    report.moved += "entry " + std::to_string(entry.index) + " moved: sector " + withThousands(from) + " -> " +
                    withThousands(to) + "\n";
    report.movedJson.push_back({{"index", entry.index}, {"oldSector", from}, {"newSector", to}});
  }
}

// An unchanged entry the original cuts short, coded afresh under --relayout: a note, and its
// figures for --json.
void noteCut(Repack& run, Outcome& report, const ManifestEntry& entry, const EntryPlan& plan) {
  if (plan.cutTo < 0) return;
  const std::string where = plan.cutTo < entry.packedSize
                                ? "ends inside its code (" + withThousands(plan.cutTo) + " of " +
                                      plural(entry.packedSize, "coded byte", "coded bytes") + " there)"
                                : "ends before the byte after its code that its last back-reference reads";
  run.notes += "torvex-pack: note: entry " + std::to_string(entry.index) + ": " + run.originalPath + " " + where +
               ", which would decode otherwise once moved; coded afresh from " + inFolder(run.folder, entry.data) +
               " into " + plural(plan.newPacked, "coded byte", "coded bytes") + ", it decodes to the same " +
               plural(entry.decodedSize, "byte", "bytes") + "\n";
  report.cutJson.push_back({{"index", entry.index},
                            {"codedBytesInOriginal", plan.cutTo},
                            {"packedBefore", entry.packedSize},
                            {"packedAfter", plan.newPacked},
                            {"decodedSize", entry.decodedSize}});
}

// The bytes after the last entry, as they were (copied with the run before them) or as
// edited, at `next` under --relayout; then the last run of copies.
RepackError writeTrailing(Repack& run, OriginalCopy& copy, int64_t next) {
  const int64_t inputSize = run.manifest.inputSize;
  const int64_t trailingFrom = std::min(run.manifest.endOffset, inputSize);
  const int64_t trailingAt = run.request.relayout ? next : trailingFrom;
  const bool asTheyWere = run.originalOk && !run.trailingChanged;
  if (run.manifest.trailingSize != 0 && asTheyWere) {
    if (RepackError failed = copy.add(trailingFrom, inputSize, trailingAt, -1)) return failed;
  }
  if (RepackError failed = copy.flush()) return failed;
  if (run.manifest.trailingSize == 0 || asTheyWere) return {};
  Bytes trailing;
  std::string error;
  if (!readWholeFile(run.host, inFolder(run.folder, run.manifest.trailingFile), trailing, error)) {
    return {.failure = RepackFailure::trailingUnreadable, .told = error};
  }
  copy.out->seekAbsolute(trailingAt);
  if (trailing.size() != 0 && copy.out->write(trailing.data(), trailing.size()) != trailing.size()) {
    return hostFailed(RepackFailure::writeFailed, run.host);
  }
  return {};
}

// The new file's size: where the last entry ends (under --relayout, where it was put), then
// the bytes after it as they were or as edited.
int64_t newFileSize(const Repack& run, int64_t next) {
  const int64_t inputSize = run.manifest.inputSize;
  const int64_t trailingFrom = std::min(run.manifest.endOffset, inputSize);
  const int64_t trailingAt = run.request.relayout ? next : trailingFrom;
  if (run.manifest.trailingSize == 0) return trailingAt;
  if (run.originalOk && !run.trailingChanged) return trailingAt + inputSize - trailingFrom;
  FileFacts facts;
  return trailingAt + (run.host.fileFacts(inFolder(run.folder, run.manifest.trailingFile), facts) ? facts.size : 0);
}

// The archive, entry after entry, into out (none under --dry-run), the unchanged entries
// copied from original (open when run.originalOk); with `prefilled`, out holds the whole
// original already and only the entries coded afresh are written. The faults of single
// entries are told in run.errors, and the run then goes on to the next entry.
RepackError writeArchive(Repack& run, InputFile& original, OutputFile* out, bool prefilled, Outcome& report) {
  OriginalCopy copy{.host = run.host,
                    .original = original,
                    .out = out,
                    .layout = run.request.patch.empty() ? nullptr : &run.layout,
                    .prefilled = prefilled};
  int64_t next = 0;
  bool entriesOk = true;
  for (std::size_t k = 0; k < run.manifest.entries.size(); ++k) {
    if (run.host.consoleBreak()) return {.failure = RepackFailure::interrupted};
    if (run.progress) {
      run.progress("torvex-pack: repacking entry " + std::to_string(k) + " of " + std::to_string(run.plans.size()));
    }
    const ManifestEntry& entry = run.manifest.entries[k];
    EntryPlan& plan = run.plans[k];
    const EntryRoom room = roomOf(run, entry);
    plan.newOffset = run.request.relayout ? next : entry.offset;
    RepackError failed = settlePictures(run, entry, plan);
    plan.coded = plan.changed() || !run.originalOk;
    std::vector<uint8_t> code;
    if (!failed) {
      failed = plan.coded ? codeEntry(run, entry, plan, room, code) : placeUnchanged(run, copy, entry, plan, room, code);
    }
    if (!failed && plan.coded && out != nullptr && !writeCoded(*out, plan.newOffset, entry.reserved, code, plan.newEnd)) {
      failed = hostFailed(RepackFailure::writeFailed, run.host);
    }
    if (failed && !concernsOneEntry(failed.failure)) return failed;
    if (failed) {
      tell(run, failed);
      entriesOk = false;
      continue;
    }
    next = plan.newEnd;
    noteEntry(run, report, entry, plan);
    noteCut(run, report, entry, plan);
  }
  if (!entriesOk) return {.failure = RepackFailure::notWritten};
  report.newSize = newFileSize(run, next);
  return out != nullptr ? writeTrailing(run, copy, next) : RepackError{};
}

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

std::string jsonReport(const Repack& run, const Outcome& report, bool written, const std::string& backup) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // Names as the system spells them, as every JSON document of torvex-pack gives them.
  const auto spelled = [&run](const std::string& name) { return run.host.nameForText(name); };
  putName(json, "output", spelled(run.outputPath));
  putName(json, "original", spelled(run.originalPath));
  json["originalUsed"] = run.originalOk;
  json["entries"] = run.manifest.entries.size();
  json["changed"] = report.json;
  json["copied"] = report.copied;
  json["codedAfresh"] = report.fresh;
  json["moved"] = report.movedJson;
  json["room"] = nlohmann::ordered_json::array();
  for (const RoomLeft& room : report.rooms) json["room"].push_back(roomJson(room));
  json["roomGained"] = report.roomGained ? nlohmann::ordered_json(*report.roomGained) : nullptr;
  json["cutCodedAfresh"] = report.cutJson;
  json["patch"] = nullptr;
  if (run.patchMade) {
    nlohmann::ordered_json patch = nlohmann::ordered_json::object();
    putName(patch, "file", spelled(run.request.patch));
    patch["format"] = run.patchFormat == PatchFormat::bps ? "bps" : "ppf";
    patch["bytes"] = run.patch.facts().bytes;
    patch["changedRanges"] = run.patch.facts().ranges;
    patch["backup"] = run.patchBackup.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(textOfName(spelled(run.patchBackup)));
    json["patch"] = std::move(patch);
  }
  json["dryRun"] = run.request.dryRun;
  json["written"] = written;
  json["backup"] = backup.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(textOfName(spelled(backup)));
  std::vector<std::string> added;
  for (const std::string& name : run.added) added.push_back(spelled(name));
  putNameList(json, "notInManifest", added);
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (std::size_t at = 0; at < run.notes.size();) {
    const std::size_t end = run.notes.find('\n', at);
    constexpr std::string_view PREFIX = "torvex-pack: note: ";
    notes.push_back(textOfName(spelled(run.notes.substr(at + PREFIX.size(), end - at - PREFIX.size()))));
    at = end + 1;
  }
  json["notes"] = std::move(notes);
  return jsonDocument(json);
}

// The report of a run that succeeded: the changed entries, the moved ones and one line that
// sums it up, or the JSON document.
CommandOutcome reportOutcome(const Repack& run, const Outcome& report, bool written, const std::string& backup) {
  CommandOutcome outcome;
  outcome.errors = run.notes;
  if (run.request.json) {
    outcome.output = jsonReport(run, report, written, backup);
    return outcome;
  }
  std::string summary = run.outputPath + ": ";
  if (run.manifest.kind == InputKind::archive) {
    summary += plural(static_cast<int64_t>(run.manifest.entries.size()), "entry", "entries") + ", " +
               withThousands(report.changed) + " changed, ";
    summary += run.originalOk ? withThousands(report.copied) + " copied" : withThousands(report.fresh) + " coded afresh";
    // With the original at hand only an entry it cuts short is coded afresh (--relayout).
    if (run.originalOk && report.fresh != 0) summary += ", " + withThousands(report.fresh) + " coded afresh";
  } else {
    std::size_t pictures = 0;
    for (const ManifestPicture& p : run.manifest.entries.front().pictures) pictures += p.file.empty() ? 0 : 1;
    summary += plural(static_cast<int64_t>(pictures), "picture", "pictures") + ", " + withThousands(report.changed) +
               " changed";
  }
  if (run.request.dryRun) {
    summary += "; nothing written (--dry-run)";
  } else {
    summary += "; written";
    if (!backup.empty()) summary += ", the old file kept as " + backup;
  }
  std::string gained;
  if (report.roomGained) {
    gained = "--best gained " + plural(*report.roomGained, "byte", "bytes") + " of room over the standard level in " +
             plural(report.changed, "changed entry", "changed entries") + "\n";
  }
  std::string patch;
  if (run.patchMade) {
    patch = "patch " + run.request.patch + ": " + plural(run.patch.facts().bytes, "byte", "bytes") + " (" +
            plural(run.patch.facts().ranges, "changed range", "changed ranges") + ")\n";
  }
  outcome.output = roomTable(report.rooms) + report.text + gained + report.moved + patch + summary + "\n";
  return outcome;
}

// Whether the file open is the original that was hashed (where the host tells which file
// that was), not another put on its name meanwhile.
bool isKeptOriginal(const Repack& run, const InputFile& file) {
  FileFacts facts;
  if (run.kept.facts.device == 0 && run.kept.facts.inode == 0) return true;
  return run.host.openFileFacts(file.descriptor(), facts) && facts.device == run.kept.facts.device &&
         facts.inode == run.kept.facts.inode;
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
