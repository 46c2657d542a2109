#include "pack/disc_repack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "common/path.h"
#include "disc/sector_code.h"
#include "folder/json_text.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/disc_manifest.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/unpacked_folder.h"
#include "pack/disc_image.h"
#include "pack/disc_relayout.h"
#include "pack/disc_repack_report.h"
#include "pack/repack_command.h"
#include "platform/file.h"
#include "platform/host_guards.h"

namespace torvex::pack {

namespace {

// A file of the volume whose bytes differ from the ones unpack wrote.
struct DiscChange {
  const DiscManifestFile* file = nullptr;
  const VolumeFile* volume = nullptr;
  std::string source;  // where its new bytes are: the folder's file, or the work file its folder was repacked into
  int64_t newSize = 0;
  int64_t first = 0;    // of the sectors written: its own, or (moved) the ones --relayout found
  int64_t sectors = 0;  // written
  bool moved = false;
  int32_t headerBase = 0;  // moved, raw: the header address of the track's sector 0
  std::array<uint8_t, 4> subheader{};  // moved, Form 1: of its old first sector
};

// One sector of the new image that is not the original's: a sector of a changed file, or the
// directory sector holding a changed file's record.
enum class EditKind { fileData, freshData, record, volumeSize };

struct SectorEdit {
  int64_t lba = 0;
  EditKind kind = EditKind::fileData;  // freshData: a sector made anew, nothing of it read
  std::size_t change = 0;  // into DiscRepack::changes
  int64_t fileSector = 0;  // of the change's file
  int32_t recordOffset = 0;
};

struct DiscRepack {
  Host& host;
  const RepackArguments& request;
  std::string folder;
  DiscManifest manifest{};
  std::string originalPath{};  // the sheet or the lone image, as given to openDiscImage
  std::string namedImage{};    // the image file as the sheet (or originalPath) names it
  std::string sheetPath{};     // the original's sheet, or empty
  DiscImage image{};  // the original opened: namedImage, or its .BAK
  KeptOriginal kept{};
  std::string outputImage{};
  std::string outputSheet{};  // empty: no sheet to write
  std::string sheetText{};
  std::vector<std::string> outputFiles{};  // a sheet of several files: OUT's name for each
  std::vector<std::size_t> copies{};       // the files other than the data track's copied to theirs
  std::vector<DiscChange> changes{};
  int64_t trackEnd = 0;  // the data track's sectors once moved files are placed
  int64_t primaryDescriptor = FIRST_VOLUME_DESCRIPTOR;
  std::vector<SupplementaryTree> supplementary{};  // their records of a changed file follow the primary's
  std::vector<DiscMove> moves{};
  std::vector<DiscTrackMove> trackMoves{};
  std::string fault = "discRepackFailed";  // for --json: the failure's word and file
  std::string faultFile{};
  std::vector<WorkFileGuard> works{};  // the nested repacks' files and the originals made for them
  std::string errors{};
  std::string lines{};
};

using Failure = std::optional<std::string>;

std::string nameOf(const std::string& path) {
  const PathParts parts = splitPath(path);
  return parts.stem + parts.extension;
}

std::string inFolder(const DiscRepack& run, const std::string& file) { return run.folder + "/" + file; }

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

const DiscTrack& dataTrackOf(const DiscRepack& run) { return run.image.tracks[static_cast<std::size_t>(run.image.dataTrack)]; }
const std::string& dataFileOf(const DiscRepack& run) {
  return run.image.files[static_cast<std::size_t>(dataTrackOf(run).fileIndex)];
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

// The first of the image's files that is not the one unpack recorded (its size or hash
// differs, or the image has other files or tracks), or empty; the data track's file's facts
// into kept.
std::string wrongImageFile(DiscRepack& run, const DiscImage& image, KeptOriginal& kept) {
  const auto data = static_cast<std::size_t>(image.tracks[static_cast<std::size_t>(image.dataTrack)].fileIndex);
  if (image.files.size() != run.manifest.images.size() || image.tracks.size() != run.manifest.tracks.size()) {
    return image.files[data];
  }
  for (std::size_t k = 0; k < image.files.size(); ++k) {
    const DiscImageFile& recorded = run.manifest.images[k];
    std::string hash;
    int64_t size = 0;
    if (!hashFile(run.host, image.files[k], hash, size) || size != recorded.size || hash != recorded.hash) {
      return image.files[k];
    }
    if (k == data) kept = {.facts = {}, .size = size, .hash = hash};
  }
  run.host.fileFacts(image.files[data], kept.facts);
  return {};
}

// The image at path opened, and taken as the original when its files are the ones unpack recorded.
bool takeIfOriginal(DiscRepack& run, const std::string& path, std::string& error) {
  DiscImage image;
  if (!openDiscImage(run.host, path, image, error)) return false;
  if (run.namedImage.empty()) {
    run.namedImage = image.files[static_cast<std::size_t>(image.tracks[static_cast<std::size_t>(image.dataTrack)].fileIndex)];
  }
  if (run.sheetPath.empty()) run.sheetPath = image.sheet;
  KeptOriginal kept;
  const std::string wrong = wrongImageFile(run, image, kept);
  if (!wrong.empty()) {
    run.fault = "notTheOriginal";
    run.faultFile = wrong;
    error = wrong + " is not the image that was unpacked into " + run.folder + " (its size or hash is not the one " +
            DISC_MANIFEST_NAME + " records); nothing was written";
    return false;
  }
  run.image = std::move(image);
  run.kept = std::move(kept);
  return true;
}

// The original opened and checked: one image file, of the size and hash unpack recorded; with
// none named, an image an earlier repack onto its name replaced is found as its .BAK.
Failure checkOriginalImage(DiscRepack& run) {
  std::string error;
  if (takeIfOriginal(run, run.originalPath, error)) return std::nullopt;
  std::string unused;
  if (run.request.original.empty() && !run.namedImage.empty() &&
      takeIfOriginal(run, backupPathFor(run.namedImage), unused)) {
    return std::nullopt;
  }
  return error;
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
    const std::string name = nameOf(run.image.files[k]);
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
    if (run.outputSheet == run.sheetPath) run.outputSheet.clear();  // the sheet stays as it is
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
  if (!readWholeFile(run.host, run.sheetPath, sheet, error)) return error;
  run.sheetText.assign(reinterpret_cast<const char*>(sheet.data()), sheet.size());
  if (run.image.files.size() > 1) return chooseOutputFiles(run, cueOut);
  if (nameOf(run.outputImage) == nameOf(originalImage)) {
    if (run.outputSheet == run.sheetPath) run.outputSheet.clear();  // the sheet stays as it is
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
Failure findChange(DiscRepack& run, const DiscManifestFile& file) {
  std::string hash;
  int64_t size = 0;
  if (!hashFile(run.host, inFolder(run, file.file), hash, size)) {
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
  for (const DiscManifestFile& file : run.manifest.files) {
    if (file.directory || file.file.empty()) continue;
    if (Failure failed = findChange(run, file)) return failed;
  }
  return std::nullopt;
}


// A moved file's raw sectors take their header address from the track's own numbering and
// their subheader from the file's old first sector.
Failure readOldHeader(DiscRepack& run, DiscChange& change) {
  if (!run.image.reader->raw()) return std::nullopt;
  InputFile original;
  if (!original.open(run.host, dataFileOf(run))) return hostFailure(run.host, "cannot open " + dataFileOf(run));
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  const std::string where = "sector " + withThousands(change.file->firstSector) + " of " + dataFileOf(run);
  if (!original.seekAbsolute((dataTrackOf(run).firstSector + change.file->firstSector) * RAW_SECTOR_SIZE) ||
      original.read(sector.data(), sector.size()) != sector.size()) {
    return "cannot read " + where;
  }
  const std::optional<Msf> address = headerAddress(sector);
  if (!address) return where + " has no readable header address, which its moved sectors would follow";
  change.headerBase = lbaOfMsf(*address) - static_cast<int32_t>(change.file->firstSector);
  std::copy_n(sector.begin() + 16, change.subheader.size(), change.subheader.begin());
  return std::nullopt;
}

// The tracks after the data track in its file moved on by the sectors it gained, in the sheet
// to be written (written also where it would have stayed as it was).
Failure shiftSheet(DiscRepack& run, int64_t added) {
  if (added == 0 || run.sheetPath.empty()) return std::nullopt;
  CueSheet sheet;
  CueProblem problem;
  if (!parseCueSheet(run.sheetText, sheet, problem)) return run.sheetPath + ": " + cueProblemText(problem);
  const DiscTrack& data = dataTrackOf(run);
  for (const DiscTrack& track : run.image.tracks) {
    if (track.number <= data.number || track.fileIndex != data.fileIndex) continue;
    run.trackMoves.push_back({.track = track.number, .from = track.firstSector, .to = track.firstSector + added});
  }
  if (run.trackMoves.empty()) return std::nullopt;
  shiftLaterTracks(sheet, run.image.dataTrack, static_cast<int32_t>(added));
  run.sheetText = cueSheetText(sheet);
  if (run.outputSheet.empty()) run.outputSheet = run.sheetPath;
  return std::nullopt;
}

// The supplementary descriptors' trees (Joliet names, say), whose records of a changed file
// are written with the primary's. One that cannot be walked refuses a move, and is otherwise
// left as it is.
Failure readSupplementaryVolumes(DiscRepack& run) {
  std::string error;
  const bool moving = std::any_of(run.changes.begin(), run.changes.end(), [](const DiscChange& c) { return c.moved; });
  if (!readSupplementaryTrees(*run.image.reader, run.image.volume.primary, run.primaryDescriptor, run.supplementary, error)) {
    run.supplementary.clear();
    if (moving) return dataFileOf(run) + ": " + error + ", so no file is moved; nothing was written";
  }
  return std::nullopt;
}

// --relayout: every file grown past its sectors given new ones, the first free run long
// enough or the data track's end.
Failure planMoves(DiscRepack& run) {
  run.trackEnd = dataTrackOf(run).sectors;
  if (Failure failed = readSupplementaryVolumes(run)) return failed;
  std::vector<SectorSpan> alsoUsed;
  for (const SupplementaryTree& tree : run.supplementary) alsoUsed.insert(alsoUsed.end(), tree.used.begin(), tree.used.end());
  std::vector<FreeRun> runs = freeRuns(run.image.volume, run.trackEnd, alsoUsed);
  for (DiscChange& change : run.changes) {
    const std::string name = inFolder(run, change.file->file);
    if (!run.supplementary.empty() && change.file->size == 0) {
      return name + ": the supplementary volume's record of an empty file cannot be told from other empty files'; "
                    "nothing was written";
    }
    if (!change.moved) continue;
    if (change.volume->record.extendedAttributeLength != 0) {
      return name + ": a file with an extended attribute record is not moved; nothing was written";
    }
    if (Failure failed = readOldHeader(run, change)) return failed;
    change.sectors = (change.newSize + USER_DATA_SIZE - 1) / USER_DATA_SIZE;
    change.first = placeSectors(runs, change.sectors, run.trackEnd);
    run.moves.push_back({.path = change.file->path, .from = change.file->firstSector, .to = change.first,
                         .sectors = change.sectors});
  }
  if (run.trackEnd > int64_t{UINT32_MAX}) return "the volume would pass 4,294,967,295 sectors; nothing was written";
  return shiftSheet(run, run.trackEnd - dataTrackOf(run).sectors);
}

// Every sector to be written, in the image's order: those past the track's old end last.
std::vector<SectorEdit> sectorEdits(const DiscRepack& run) {
  std::vector<SectorEdit> edits;
  for (std::size_t c = 0; c < run.changes.size(); ++c) {
    const DiscChange& change = run.changes[c];
    const EditKind kind = change.moved ? EditKind::freshData : EditKind::fileData;
    for (int64_t k = 0; k < change.sectors; ++k) {
      edits.push_back({.lba = change.first + k, .kind = kind, .change = c, .fileSector = k, .recordOffset = 0});
    }
    if (change.newSize == change.file->size && !change.moved) continue;
    edits.push_back({.lba = change.volume->recordSector, .kind = EditKind::record, .change = c, .fileSector = 0,
                     .recordOffset = change.volume->recordOffset});
    for (const SupplementaryTree& tree : run.supplementary) {
      for (const SupplementaryRecord& record : tree.files) {
        if (record.extent != change.volume->record.extent) continue;
        edits.push_back({.lba = record.sector, .kind = EditKind::record, .change = c, .fileSector = 0, .recordOffset = record.offset});
      }
    }
  }
  if (run.trackEnd > dataTrackOf(run).sectors) {
    edits.push_back({.lba = run.primaryDescriptor, .kind = EditKind::volumeSize, .change = 0, .fileSector = 0, .recordOffset = 0});
    for (const SupplementaryTree& tree : run.supplementary) {
      edits.push_back({.lba = tree.descriptor, .kind = EditKind::volumeSize, .change = 0, .fileSector = 0, .recordOffset = 0});
    }
  }
  std::stable_sort(edits.begin(), edits.end(), [](const SectorEdit& a, const SectorEdit& b) { return a.lba < b.lba; });
  return edits;
}

// One edit on a sector's user data: the change's bytes of that sector (the rest zero), or its
// record's new size.
Failure applyEdit(DiscRepack& run, const SectorEdit& edit, std::span<uint8_t, USER_DATA_SIZE> data,
                  std::vector<std::unique_ptr<InputFile>>& sources) {
  const DiscChange& change = run.changes[edit.change];
  if (edit.kind == EditKind::volumeSize) {
    const uint32_t sectors = std::max<uint32_t>(run.image.volume.primary.volumeSpaceSize, static_cast<uint32_t>(run.trackEnd));
    setVolumeSpaceSize(data, sectors);
    return std::nullopt;
  }
  if (edit.kind == EditKind::record) {
    const auto extent = static_cast<uint32_t>(change.moved ? change.first : change.volume->record.extent);
    if (!updateDirectoryRecord(data, static_cast<std::size_t>(edit.recordOffset), extent,
                               static_cast<uint32_t>(change.newSize))) {
      return "the directory record of " + change.file->path + " cannot be updated";
    }
    return std::nullopt;
  }
  std::unique_ptr<InputFile>& source = sources[edit.change];
  if (!source) {
    source = std::make_unique<InputFile>();
    if (!source->open(run.host, change.source)) return hostFailure(run.host, "cannot open " + change.source);
  }
  std::fill(data.begin(), data.end(), uint8_t{0});
  const int64_t at = edit.fileSector * USER_DATA_SIZE;
  const auto part = static_cast<std::size_t>(std::clamp<int64_t>(change.newSize - at, 0, USER_DATA_SIZE));
  if (!source->seekAbsolute(at) || source->read(data.data(), part) != part) return "cannot read " + change.source;
  return std::nullopt;
}

// The sector at lba read from the original, its edits applied, and written: a raw sector made
// afresh around its new data, keeping its header and subheader.
Failure writeEditedSector(DiscRepack& run, InputFile& original, OutputFile& out, int64_t byteOffset,
                          std::span<const SectorEdit> edits, std::vector<std::unique_ptr<InputFile>>& sources) {
  const bool raw = run.image.reader->raw();
  const auto size = static_cast<std::size_t>(raw ? RAW_SECTOR_SIZE : USER_DATA_SIZE);
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  std::array<uint8_t, USER_DATA_SIZE> data{};
  const std::string where = "sector " + withThousands(edits.front().lba) + " of " + dataFileOf(run);
  if (!original.seekAbsolute(byteOffset) || original.read(sector.data(), size) != size) return "cannot read " + where;
  if (raw && !copyUserData(sector, data)) return where + " holds no 2048 bytes of data";
  if (!raw) std::memcpy(data.data(), sector.data(), data.size());
  for (const SectorEdit& edit : edits) {
    if (Failure failed = applyEdit(run, edit, data, sources)) return failed;
  }
  if (raw && !rewriteSectorData(sector, data)) return where + " cannot be made afresh";
  if (!raw) std::memcpy(sector.data(), data.data(), data.size());
  if (out.write(sector.data(), size) != size) return hostFailure(run.host, "cannot write " + run.outputImage);
  return std::nullopt;
}

// A moved file's sector made anew at its new address: Mode 1, or Form 1 with the file's old
// subheader; a cooked image's its data alone.
Failure writeFreshSector(DiscRepack& run, OutputFile& out, const SectorEdit& edit,
                         std::vector<std::unique_ptr<InputFile>>& sources) {
  std::array<uint8_t, USER_DATA_SIZE> data{};
  if (Failure failed = applyEdit(run, edit, data, sources)) return failed;
  if (!run.image.reader->raw()) {
    if (out.write(data.data(), data.size()) != data.size()) return hostFailure(run.host, "cannot write " + run.outputImage);
    return std::nullopt;
  }
  const DiscChange& change = run.changes[edit.change];
  const auto lba = static_cast<int32_t>(change.headerBase + edit.lba);
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  if (dataTrackOf(run).mode == TrackMode::mode2Raw) {
    makeMode2Form1Sector(sector, lba, change.subheader, data);
  } else {
    makeMode1Sector(sector, lba, data);
  }
  if (out.write(sector.data(), sector.size()) != sector.size()) return hostFailure(run.host, "cannot write " + run.outputImage);
  return std::nullopt;
}

// The new image into the work file: the original's sectors copied by the host, the edited
// ones written in between, the sectors a move added after the data track's old end.
Failure writeImage(DiscRepack& run, InputFile& original, OutputFile& out) {
  const DiscTrack& track = dataTrackOf(run);
  const int64_t bytesPerSector = sectorBytes(track.mode);
  const int64_t trackStart = track.firstSector * bytesPerSector;
  const std::vector<SectorEdit> edits = sectorEdits(run);
  std::vector<std::unique_ptr<InputFile>> sources(run.changes.size());
  int64_t copied = 0;
  const auto copyTo = [&](int64_t end) {
    const bool ok = out.copyFrom(original, copied, end - copied) == end - copied;
    copied = end;
    return ok;
  };
  for (std::size_t first = 0; first < edits.size();) {
    std::size_t last = first;
    while (last < edits.size() && edits[last].lba == edits[first].lba) ++last;
    const int64_t at = trackStart + std::min(edits[first].lba, track.sectors) * bytesPerSector;
    if (!copyTo(at)) return hostFailure(run.host, "cannot copy " + dataFileOf(run));
    const std::span<const SectorEdit> same(edits.data() + first, last - first);
    if (edits[first].kind == EditKind::freshData) {
      if (Failure failed = writeFreshSector(run, out, edits[first], sources)) return failed;
    } else if (Failure failed = writeEditedSector(run, original, out, at, same, sources)) {
      return failed;
    }
    if (edits[first].lba < track.sectors) copied = at + bytesPerSector;
    first = last;
  }
  if (!copyTo(run.kept.size)) return hostFailure(run.host, "cannot copy " + dataFileOf(run));
  return std::nullopt;
}

// The original's own sheet, its tracks moved on: replaced without a backup, whose name the
// image's .BAK holds.
Failure rewriteSheet(DiscRepack& run, ByteView sheet) {
  OutputFile out;
  std::string workPath;
  if (!createOutputWork(run.host, run.outputSheet, out, workPath)) return cannotCreate(run.host, run.outputSheet);
  WorkFileGuard guard(run.host, workPath);
  if (out.write(sheet.data, sheet.size) != sheet.size || !out.close()) {
    return hostFailure(run.host, "cannot write " + workPath);
  }
  if (!run.host.replaceFile(workPath, run.outputSheet)) return hostFailure(run.host, "cannot rename " + workPath + " to " + run.outputSheet);
  guard.keep();
  return std::nullopt;
}

// The sheet's other files copied to their names beside OUT, an existing file there kept as its .BAK.
Failure copyOtherFiles(DiscRepack& run) {
  for (const std::size_t k : run.copies) {
    const std::string& from = run.image.files[k];
    const std::string& to = run.outputFiles[k];
    InputFile source;
    if (!source.open(run.host, from)) return hostFailure(run.host, "cannot open " + from);
    OutputFile out;
    std::string workPath;
    if (!createOutputWork(run.host, to, out, workPath)) return cannotCreate(run.host, to);
    WorkFileGuard guard(run.host, workPath);
    const int64_t size = run.image.fileSizes[k];
    if (out.copyFrom(source, 0, size) != size || !out.close()) return hostFailure(run.host, "cannot copy " + from + " to " + workPath);
    std::string backup;
    guard.keep();
    if (placeWorkFile(run.host, workPath, to, backup) != PlaceOutcome::placed) return "cannot put " + workPath + " on " + to;
  }
  return std::nullopt;
}

// The work file written, put on OUT's name with the original kept, and the sheet beside it.
Failure writeAndPlace(DiscRepack& run, std::string& backup) {
  OutputFile out;
  std::string workPath;
  if (!createOutputWork(run.host, run.outputImage, out, workPath)) return cannotCreate(run.host, run.outputImage);
  WorkFileGuard guard(run.host, workPath);
  InputFile original;
  if (!original.open(run.host, dataFileOf(run))) {
    return hostFailure(run.host, "cannot open " + dataFileOf(run));
  }
  if (Failure failed = writeImage(run, original, out)) return failed;
  if (!out.close()) return hostFailure(run.host, "cannot write " + workPath);
  guard.keep();
  switch (placeKeepingOriginal(run.host, workPath, run.outputImage, &run.kept, backup)) {
    case PlaceOutcome::placed: break;
    case PlaceOutcome::notKept: return "cannot keep " + run.outputImage + " as " + backupPathFor(run.outputImage);
    case PlaceOutcome::notRenamed: return "cannot rename " + workPath + " to " + run.outputImage;
  }
  if (Failure failed = copyOtherFiles(run)) return failed;
  if (run.outputSheet.empty()) return std::nullopt;
  std::string sheetBackup;
  std::string error;
  const ByteView sheet{reinterpret_cast<const uint8_t*>(run.sheetText.data()), run.sheetText.size()};
  if (run.outputSheet == run.sheetPath) return rewriteSheet(run, sheet);
  if (!replaceFile(run.host, run.outputSheet, sheet, sheetBackup, error)) return error;
  return std::nullopt;
}

DiscRepackResult resultOf(const DiscRepack& run, const std::string& backup) {
  DiscRepackResult result{.original = nameOf(run.originalPath), .output = run.outputImage, .raw = run.image.reader->raw(),
                          .dryRun = run.request.dryRun, .files = {}, .moves = run.moves, .tracks = run.trackMoves,
                          .backup = backup, .sheet = run.outputSheet};
  for (const std::size_t k : run.copies) result.copied.push_back(run.outputFiles[k]);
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
  if (run.request.best || run.request.newPalette || !run.request.newPaletteFor.empty() || !run.request.patch.empty()) {
    return failed("--best, --new-palette, --new-palette-for and --patch do not take a disc folder");
  }
  if (Failure failure = readDiscFolder(run)) return failed(*failure);
  if (Failure failure = checkOriginalImage(run)) return failed(*failure);
  if (Failure failure = chooseOutputs(run)) return failed(*failure);
  if (Failure failure = findChanges(run)) return failed(*failure);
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
  DiscRepack run{.host = host, .request = arguments, .folder = trimmedFolder(arguments.folder)};
  try {
    return repackDisc(run);
  } catch (const std::bad_alloc&) {
    return commandFailure("not enough memory");
  }
}

}  // namespace torvex::pack
