#include "pack/disc_repack.h"

#include <array>
#include <new>
#include <set>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_hash.h"
#include "folder/json_text.h"
#include "folder/unpacked_folder.h"
#include "pack/disc_repack_run.h"
#include "pack/repack_command.h"
#include "platform/file.h"
#include "platform/processors.h"

namespace torvex::pack {

using namespace disc_repack;

namespace {

// A file in one of the folder's directories of the disc that the volume does not hold: its
// record would make the directory grow, and directories are never moved, so it is refused by
// name rather than left out unseen.
Failure findAddedFiles(DiscRepack& run) {
  std::set<std::string> known = {DISC_MANIFEST_NAME, "index.html"};
  std::vector<std::pair<std::string, std::string>> directories = {{"", "the root directory"}};
  for (const DiscManifestFile& file : run.manifest.files) {
    if (!file.directory) known.insert(file.file);
    if (file.directory && !file.file.empty()) directories.emplace_back(file.file + "/", file.path + "/");
  }
  for (const auto& [folder, shown] : directories) {
    std::vector<std::string> names;
    if (!run.host.listDirectory(inFolder(run, folder.empty() ? "." : folder.substr(0, folder.size() - 1)), names)) continue;
    for (const std::string& name : names) {
      if (known.count(folder + name) != 0) continue;
      run.fault = "directoryWouldGrow";
      run.faultFile = inFolder(run, folder + name);
      return inFolder(run, folder + name) + " is not on the disc: its record would make " + shown +
             " grow, and directories do not move; nothing was written (remove it, or keep it outside " + run.folder + ")";
    }
  }
  return std::nullopt;
}

// The manifest, and the original's path: as the manifest names it in DIR's parent, or --original.
Failure readDiscFolder(DiscRepack& run) {
  Bytes text;
  std::string error;
  if (!readWholeFile(run.host, inFolder(run, DISC_MANIFEST_NAME), text, error)) return error;
  if (!parseDiscManifest(std::string(reinterpret_cast<const char*>(text.data()), text.size()), run.manifest, error)) {
    return error;
  }
  const PathParts parts = splitPath(run.folder);
  const std::string last = parts.stem + parts.extension;
  const std::string parent = last == "."    ? parts.drive + parts.directory + "../"
                             : last == ".." ? parts.drive + parts.directory + "../../"
                                            : parts.drive + parts.directory;
  const std::string named = run.manifest.sheet.empty() ? run.manifest.images.front().name : run.manifest.sheet;
  run.originalPath = run.request.original.empty() ? parent + named : run.request.original;
  return std::nullopt;
}

// The name under OUT's stem of an image file the sheet of stem `stem` names, holding track
// `track` first: "<stem> (Track N).bin" keeps its pattern, any other name becomes
// "<OUT's stem>-NN" with its own extension.
std::string nameUnder(const std::string& name, const std::string& stem, const std::string& outStem, int track) {
  const std::string pattern = stem + " (Track ";
  if (outStem == stem) return name;
  if (name.compare(0, pattern.size(), pattern) == 0) return outStem + name.substr(stem.size());
  const std::string number = (track < 10 ? "0" : "") + std::to_string(track);
  return outStem + "-" + number + splitPath(name).extension;
}

// The sheet at OUT's name is the original's own, which a run writing no other names leaves as
// it is; one an earlier --relayout wrote there is written again.
bool sheetStays(const DiscRepack& run) { return run.outputSheet == run.sheetPath && run.sheetSource == run.sheetPath; }

// A sheet of several files: OUT's name for each (the data track's file as chooseOutputs
// names it unless it has the "(Track N)" pattern), which of the others are copied (those not
// already the original's own), and the sheet naming them written anew where a name changed.
Failure chooseOutputFiles(DiscRepack& run, bool cueOut) {
  const PathParts outParts = splitPath(run.outputSheet);
  const std::string stem = splitPath(run.sheetPath).stem;
  const auto data = static_cast<std::size_t>(dataTrackOf(run).fileIndex);
  CueSheet parsed;
  CueProblem problem;
  if (!parseCueSheet(run.sheetText, parsed, problem)) return run.sheetPath + ": " + cueProblemText(problem);
  bool renamed = false;
  for (std::size_t k = 0; k < run.image.files.size(); ++k) {
    int track = 0;
    for (const DiscTrack& t : run.image.tracks) {
      if (track == 0 && static_cast<std::size_t>(t.fileIndex) == k) track = t.number;
    }
    const std::string name = nameOf(run.namedFiles[k]);
    const bool patterned = name.compare(0, stem.size() + 8, stem + " (Track ") == 0;
    std::string path = outParts.drive + outParts.directory + nameUnder(name, stem, outParts.stem, track);
    if (k == data && !patterned && (!cueOut || outParts.stem != stem)) path = run.outputImage;
    if (k == data) run.outputImage = path;
    if (k != data && !sameFile(run.host, path, run.image.files[k])) run.copies.push_back(k);
    if (upperAscii(splitPath(path).extension) == EXT_BACKUP) return path + ": a backup's name cannot be an output";
    renamed = renamed || nameOf(path) != name;
    parsed.files[k] = nameOf(path);
    run.outputFiles.push_back(path);
  }
  if (!renamed) {
    if (sheetStays(run)) run.outputSheet.clear();
    return std::nullopt;
  }
  parsed.lines.clear();
  run.sheetText = cueSheetText(parsed);
  if (run.outputSheet.empty()) run.outputSheet = run.sheetPath;
  return std::nullopt;
}

// OUT's image and sheet: a .cue OUT names the image after itself; an image OUT of a disc
// with a sheet gets a sheet of its stem beside it. The sheet is copied as it was when the
// image keeps its name, else written anew naming the new image.
Failure chooseOutputs(DiscRepack& run) {
  const std::string out = run.request.output.empty() ? run.originalPath : run.request.output;
  const PathParts outParts = splitPath(out);
  const std::string& originalImage = run.namedImage;
  const bool cueOut = upperAscii(outParts.extension) == ".CUE";
  run.outputImage = cueOut ? outParts.drive + outParts.directory + outParts.stem + splitPath(originalImage).extension : out;
  if (upperAscii(splitPath(run.outputImage).extension) == EXT_BACKUP) return out + ": a backup's name cannot be OUT";
  if (run.sheetPath.empty()) return std::nullopt;
  run.outputSheet = cueOut ? out : outParts.drive + outParts.directory + outParts.stem + ".cue";
  Bytes sheet;
  std::string error;
  if (!readWholeFile(run.host, run.sheetSource, sheet, error)) return error;
  run.sheetText.assign(reinterpret_cast<const char*>(sheet.data()), sheet.size());
  if (run.image.files.size() > 1) return chooseOutputFiles(run, cueOut);
  if (nameOf(run.outputImage) == nameOf(originalImage)) {
    if (sheetStays(run)) run.outputSheet.clear();
    return std::nullopt;
  }
  CueSheet parsed;
  CueProblem problem;
  if (!parseCueSheet(run.sheetText, parsed, problem)) return run.sheetPath + ": " + cueProblemText(problem);
  parsed.lines.clear();
  parsed.files.front() = nameOf(run.outputImage);
  run.sheetText = cueSheetText(parsed);
  return std::nullopt;
}

// A work file's name beside OUT that nothing holds, guarded until the run ends.
Failure freeWorkName(DiscRepack& run, std::string& path) {
  OutputFile probe;
  if (!createOutputWork(run.host, run.outputImage, probe, path)) return cannotCreate(run.host, run.outputImage);
  probe.close();
  run.host.removeFile(path);
  run.works.emplace_back(run.host, path);
  return std::nullopt;
}

// The file's bytes as the original image holds them, into a work file: the original its
// folder is repacked from when the file itself was edited as well.
Failure extractOriginal(DiscRepack& run, const DiscManifestFile& file, std::string& path) {
  OutputFile out;
  if (!createOutputWork(run.host, run.outputImage, out, path)) return cannotCreate(run.host, run.outputImage);
  run.works.emplace_back(run.host, path);
  std::array<uint8_t, USER_DATA_SIZE> sector{};
  for (int64_t k = 0; k < file.sectors; ++k) {
    const auto part = static_cast<std::size_t>(std::min<int64_t>(USER_DATA_SIZE, file.size - k * USER_DATA_SIZE));
    if (!run.image.reader->readSector(file.firstSector + k, sector) || out.write(sector.data(), part) != part) {
      return "cannot read " + file.path + " from " + dataFileOf(run);
    }
  }
  if (!out.close()) return hostFailure(run.host, "cannot write " + path);
  return std::nullopt;
}

// The file's .unpacked folder repacked as repack repacks it, into a work file; its hash.
Failure repackNested(DiscRepack& run, const DiscManifestFile& file, bool fileEdited, std::string& made,
                     std::string& hash) {
  std::string original = inFolder(run, file.file);
  if (fileEdited) {
    if (Failure failed = extractOriginal(run, file, original)) return failed;
  }
  if (Failure failed = freeWorkName(run, made)) return failed;
  RepackArguments nested;
  nested.folder = inFolder(run, file.unpacked);
  nested.output = made;
  nested.original = original;
  nested.jobs = run.request.jobs;
  const CommandOutcome outcome = runRepackCommand(run.host, nested, {});
  run.errors += outcome.errors;
  if (outcome.status != EXIT_SUCCESS_STATUS) return "cannot repack " + inFolder(run, file.unpacked) + "/";
  int64_t size = 0;
  if (!hashFile(run.host, made, hash, size)) return "cannot read back " + made;
  return std::nullopt;
}

// What became of one file: unchanged, or changed with where its new bytes are; a file edited
// both directly and through its folder, a Form 2 file edited, or one grown past its sectors
// is refused.
Failure findChange(DiscRepack& run, const DiscManifestFile& file, std::string hash) {
  int64_t size = 0;
  FileFacts facts;
  // Hashed ahead with the others; read again here when that failed, for the system's reason.
  if (!hash.empty() && run.host.fileFacts(inFolder(run, file.file), facts)) {
    size = facts.size;
  } else if (!hashFile(run.host, inFolder(run, file.file), hash, size)) {
    return hostFailure(run.host, "cannot read " + inFolder(run, file.file));
  }
  const bool fileEdited = hash != file.hash;
  DiscChange change{.file = &file, .volume = nullptr, .source = inFolder(run, file.file), .newSize = size};
  if (!file.unpacked.empty() && run.host.nameState(inFolder(run, file.unpacked)) == Host::NameState::fullDirectory) {
    std::string made;
    std::string nestedHash;
    if (Failure failed = repackNested(run, file, fileEdited, made, nestedHash)) return failed;
    if (nestedHash != file.hash) {
      if (fileEdited) {
        return inFolder(run, file.file) + " and " + inFolder(run, file.unpacked) +
               "/ are both edited: keep one of the edits; nothing was written";
      }
      hashFile(run.host, made, nestedHash, change.newSize);
      change.source = made;
    }
  }
  if (change.source == inFolder(run, file.file) && !fileEdited) return std::nullopt;
  if (file.form == "Form 2") return inFolder(run, file.file) + ": a Form 2 file is not written back; nothing was written";
  const int64_t room = file.sectors * USER_DATA_SIZE;
  change.first = file.firstSector;
  change.sectors = file.sectors;
  change.moved = change.newSize > room;
  if (change.moved && !run.request.relayout) {
    run.fault = "fileDoesNotFit";
    run.faultFile = inFolder(run, file.file);
    return inFolder(run, file.file) + ": " + withThousands(change.newSize) + " bytes, room for " + withThousands(room) +
           " in its " + withThousands(file.sectors) + (file.sectors == 1 ? " sector" : " sectors") +
           "; nothing was written (--relayout moves it to free sectors of the volume or the data track's end)";
  }
  for (const VolumeFile& volume : run.image.volume.files) {
    if (volume.path == file.path) change.volume = &volume;
  }
  if (change.volume == nullptr) return file.path + " is not on " + run.image.files.front();
  run.changes.push_back(std::move(change));
  return std::nullopt;
}

Failure findChanges(DiscRepack& run) {
  std::vector<const DiscManifestFile*> files;
  std::vector<std::string> paths;
  for (const DiscManifestFile& file : run.manifest.files) {
    if (file.directory || file.file.empty()) continue;
    files.push_back(&file);
    paths.push_back(inFolder(run, file.file));
  }
  std::vector<std::string> hashes;
  hashFiles(run.host, paths, run.request.jobs > 0 ? run.request.jobs : processorsAvailable(), hashes);
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (Failure failed = findChange(run, *files[k], hashes[k])) return failed;
  }
  return std::nullopt;
}


DiscRepackResult resultOf(const DiscRepack& run, const std::string& backup) {
  DiscRepackResult result{.original = nameOf(run.originalPath), .output = run.outputImage, .raw = run.image.reader->raw(),
                          .dryRun = run.request.dryRun, .files = {}, .moves = run.moves, .tracks = run.trackMoves,
                          .backup = backup, .sheet = run.outputSheet, .sheetBackup = run.sheetBackup};
  for (const std::size_t k : run.copies) result.copied.push_back(run.outputFiles[k]);
  if (run.patch.made) {
    result.patchLine = discPatchLine(run.patch);
    result.patchFile = run.patch.path;
    result.patchBps = run.patch.format == PatchFormat::bps;
    result.patchBytes = run.patch.file.facts().bytes;
    result.patchRanges = run.patch.file.facts().ranges;
    result.patchBackup = run.patch.backup;
  }
  for (const DiscChange& change : run.changes) {
    result.files.push_back(
        {.path = change.file->path, .sectors = change.sectors, .sizeBefore = change.file->size, .size = change.newSize});
  }
  return result;
}

CommandOutcome repackDisc(DiscRepack& run) {
  const auto failed = [&run](const std::string& message) {
    CommandOutcome outcome = commandFailure(message);
    outcome.errors = run.errors + outcome.errors;
    if (run.request.json) {
      outcome.output = failureDocument(FailureFacts{.fault = run.fault, .entry = -1, .file = run.host.nameForText(run.faultFile),
                                                    .reason = run.host.nameForText(message)});
    }
    return outcome;
  };
  if (run.request.best || run.request.newPalette || !run.request.newPaletteFor.empty()) {
    return failed("--best, --new-palette and --new-palette-for do not take a disc folder");
  }
  if (Failure failure = readDiscFolder(run)) return failed(*failure);
  if (Failure failure = findOriginal(run)) return failed(*failure);
  const auto outputsAndChanges = [&run]() -> Failure {
    if (Failure failure = chooseOutputs(run)) return failure;
    if (std::string why = discPatchRefusal(run.host, run.patch, run.outputImage, dataFileOf(run), run.folder); !why.empty()) {
      return why;
    }
    if (!run.patch.path.empty()) {
      std::vector<std::string> written;
      if (!run.outputSheet.empty()) written.push_back(run.outputSheet);
      for (const std::size_t k : run.copies) written.push_back(run.outputFiles[k]);
      if (std::string why = patchBackupClash(run.host, run.patch.path, written); !why.empty()) return why;
    }
    return findChanges(run);
  };
  if (Failure failure = checkOriginalBeside(run, outputsAndChanges)) return failed(*failure);
  if (Failure failure = findAddedFiles(run)) return failed(*failure);
  if (Failure failure = planMoves(run)) return failed(*failure);
  std::string backup;
  if (!run.request.dryRun) {
    if (Failure failure = writeAndPlace(run, backup)) return failed(*failure);
  }
  const DiscRepackResult result = resultOf(run, backup);
  return {.status = EXIT_SUCCESS_STATUS,
          .output = run.request.json ? discRepackJson(result) : discRepackText(result),
          .errors = run.errors + discMoveWarning(result)};
}

}  // namespace

bool isDiscFolder(Host& host, const std::string& folder) {
  FileFacts facts;
  return host.fileFacts(trimmedFolder(folder) + "/" + DISC_MANIFEST_NAME, facts) && facts.regular && !facts.directory;
}

CommandOutcome runDiscRepackCommand(Host& host, const RepackArguments& arguments, const ProgressLine& /*progress*/) {
  std::string folder = trimmedFolder(arguments.folder);
  DiscRepack run{.host = host, .request = arguments, .folder = std::move(folder)};
  run.patch.path = arguments.patch;
  try {
    return repackDisc(run);
  } catch (const std::bad_alloc&) {
    return commandFailure("not enough memory");
  }
}

}  // namespace torvex::pack
