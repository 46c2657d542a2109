#include "pack/disc_repack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/disc_manifest.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/unpacked_folder.h"
#include "pack/disc_image.h"
#include "pack/repack_command.h"
#include "platform/file.h"
#include "platform/processors.h"
#include "platform/host_guards.h"

namespace torvex::pack {

namespace {

// A file of the volume whose bytes differ from the ones unpack wrote.
struct DiscChange {
  const DiscManifestFile* file = nullptr;
  const VolumeFile* volume = nullptr;
  std::string source;  // where its new bytes are: the folder's file, or the work file its folder was repacked into
  int64_t newSize = 0;
};

// One sector of the new image that is not the original's: a sector of a changed file, or the
// directory sector holding a changed file's record.
struct SectorEdit {
  int64_t lba = 0;
  std::size_t change = 0;  // into DiscRepack::changes
  int64_t fileSector = -1;  // of the change's file; -1: its record is at recordOffset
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
  std::vector<DiscChange> changes{};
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

std::string volumePathShown(const std::string& recorded) {
  const std::size_t version = recorded.rfind(';');
  return version == std::string::npos ? recorded : recorded.substr(0, version);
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

// The image at path opened, and taken as the original when it is the one unpack recorded.
bool takeIfOriginal(DiscRepack& run, const std::string& path, std::string& error) {
  DiscImage image;
  if (!openDiscImage(run.host, path, image, error)) return false;
  const DiscImageFile& recorded = run.manifest.images.front();
  std::string hash;
  int64_t size = 0;
  if (image.files.size() != 1 || image.tracks.size() != run.manifest.tracks.size() ||
      !hashFile(run.host, image.files.front(), hash, size) || size != recorded.size || hash != recorded.hash) {
    if (run.namedImage.empty()) run.namedImage = image.files.front();
    if (run.sheetPath.empty()) run.sheetPath = image.sheet;
    error = image.files.front() + " is not the image that was unpacked into " + run.folder +
            " (its size or hash is not the one " + DISC_MANIFEST_NAME + " records); nothing was written";
    return false;
  }
  if (run.namedImage.empty()) run.namedImage = image.files.front();
  if (run.sheetPath.empty()) run.sheetPath = image.sheet;
  run.image = std::move(image);
  run.kept = {.facts = {}, .size = size, .hash = hash};
  run.host.fileFacts(run.image.files.front(), run.kept.facts);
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
      return "cannot read " + file.path + " from " + run.image.files.front();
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
  if (change.newSize > room) {
    return inFolder(run, file.file) + ": " + withThousands(change.newSize) + " bytes, room for " + withThousands(room) +
           " in its " + withThousands(file.sectors) + (file.sectors == 1 ? " sector" : " sectors") +
           " (files do not move on a disc); nothing was written";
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

// Every sector to be written, in the image's order.
std::vector<SectorEdit> sectorEdits(const DiscRepack& run) {
  std::vector<SectorEdit> edits;
  for (std::size_t c = 0; c < run.changes.size(); ++c) {
    const DiscChange& change = run.changes[c];
    for (int64_t k = 0; k < change.file->sectors; ++k) {
      edits.push_back({.lba = change.file->firstSector + k, .change = c, .fileSector = k, .recordOffset = 0});
    }
    if (change.newSize != change.file->size) {
      edits.push_back({.lba = change.volume->recordSector, .change = c, .fileSector = -1,
                       .recordOffset = change.volume->recordOffset});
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
  if (edit.fileSector < 0) {
    if (!updateDirectoryRecord(data, static_cast<std::size_t>(edit.recordOffset), change.volume->record.extent,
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
  const std::string where = "sector " + withThousands(edits.front().lba) + " of " + run.image.files.front();
  if (!original.seekAbsolute(byteOffset) || original.read(sector.data(), size) != size) return "cannot read " + where;
  if (raw && !copyUserData(sector, data)) return where + " holds no 2048 bytes of data";
  if (!raw) std::memcpy(data.data(), sector.data(), data.size());
  const std::array<uint8_t, USER_DATA_SIZE> before = data;
  for (const SectorEdit& edit : edits) {
    if (Failure failed = applyEdit(run, edit, data, sources)) return failed;
  }
  // A sector whose data the edit left as it was stays as it was, as every sector not edited.
  if (raw && data != before && !rewriteSectorData(sector, data)) return where + " cannot be made afresh";
  if (!raw) std::memcpy(sector.data(), data.data(), data.size());
  if (out.write(sector.data(), size) != size) return hostFailure(run.host, "cannot write " + run.outputImage);
  return std::nullopt;
}

// The new image into the work file: the original's sectors copied by the host, the edited
// ones written in between.
Failure writeImage(DiscRepack& run, InputFile& original, OutputFile& out) {
  const DiscTrack& track = run.image.tracks[static_cast<std::size_t>(run.image.dataTrack)];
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
    const int64_t at = trackStart + edits[first].lba * bytesPerSector;
    if (!copyTo(at)) return hostFailure(run.host, "cannot copy " + run.image.files.front());
    const std::span<const SectorEdit> same(edits.data() + first, last - first);
    if (Failure failed = writeEditedSector(run, original, out, at, same, sources)) return failed;
    copied = at + bytesPerSector;
    first = last;
  }
  if (!copyTo(run.kept.size)) return hostFailure(run.host, "cannot copy " + run.image.files.front());
  return std::nullopt;
}

// The work file written, put on OUT's name with the original kept, and the sheet beside it.
Failure writeAndPlace(DiscRepack& run, std::string& backup) {
  OutputFile out;
  std::string workPath;
  if (!createOutputWork(run.host, run.outputImage, out, workPath)) return cannotCreate(run.host, run.outputImage);
  WorkFileGuard guard(run.host, workPath);
  InputFile original;
  if (!original.open(run.host, run.image.files.front())) {
    return hostFailure(run.host, "cannot open " + run.image.files.front());
  }
  if (Failure failed = writeImage(run, original, out)) return failed;
  if (!out.close()) return hostFailure(run.host, "cannot write " + workPath);
  guard.keep();
  switch (placeKeepingOriginal(run.host, workPath, run.outputImage, &run.kept, backup)) {
    case PlaceOutcome::placed: break;
    case PlaceOutcome::notKept: return "cannot keep " + run.outputImage + " as " + backupPathFor(run.outputImage);
    case PlaceOutcome::notRenamed: return "cannot rename " + workPath + " to " + run.outputImage;
  }
  if (run.outputSheet.empty()) return std::nullopt;
  std::string sheetBackup;
  std::string error;
  const ByteView sheet{reinterpret_cast<const uint8_t*>(run.sheetText.data()), run.sheetText.size()};
  if (!replaceFile(run.host, run.outputSheet, sheet, sheetBackup, error)) return error;
  return std::nullopt;
}

std::string reportOf(const DiscRepack& run, const std::string& backup) {
  const bool raw = run.image.reader->raw();
  std::string text;
  int64_t sectors = 0;
  for (const DiscChange& change : run.changes) {
    const int64_t written = change.file->sectors;
    sectors += written;
    text += volumePathShown(change.file->path) + ": " + withThousands(written) + (written == 1 ? " sector" : " sectors") +
            " written" + (raw ? ", EDC/ECC made afresh" : "") +
            (change.newSize != change.file->size ? ", size " + withThousands(change.newSize) : "") + "\n";
  }
  const int64_t files = static_cast<int64_t>(run.changes.size());
  text += nameOf(run.originalPath) + ": " + withThousands(files) + (files == 1 ? " file" : " files") + " changed, " +
          withThousands(sectors) + (sectors == 1 ? " sector" : " sectors") + " written, every other sector copied";
  text += run.request.dryRun ? " (dry run: nothing written)\n" : ", into " + run.outputImage + "\n";
  if (!backup.empty()) text += "  " + run.outputImage + " kept as " + backup + "\n";
  if (!run.request.dryRun && !run.outputSheet.empty()) text += "  sheet: " + run.outputSheet + "\n";
  return text;
}

CommandOutcome repackDisc(DiscRepack& run) {
  const auto failed = [&run](const std::string& message) {
    CommandOutcome outcome = commandFailure(message);
    outcome.errors = run.errors + outcome.errors;
    return outcome;
  };
  if (run.request.relayout || run.request.best || run.request.newPalette || !run.request.newPaletteFor.empty() ||
      !run.request.patch.empty() || run.request.json) {
    return failed("--relayout, --best, --new-palette, --new-palette-for, --patch and --json do not take a disc folder");
  }
  if (Failure failure = readDiscFolder(run)) return failed(*failure);
  if (Failure failure = checkOriginalImage(run)) return failed(*failure);
  if (Failure failure = chooseOutputs(run)) return failed(*failure);
  if (Failure failure = findChanges(run)) return failed(*failure);
  std::string backup;
  if (!run.request.dryRun) {
    if (Failure failure = writeAndPlace(run, backup)) return failed(*failure);
  }
  return {.status = EXIT_SUCCESS_STATUS, .output = reportOf(run, backup), .errors = run.errors};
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
