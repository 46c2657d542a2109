#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "disc/sector_code.h"
#include "pack/disc_repack_run.h"
#include "pack/repack_command.h"
#include "platform/file.h"

namespace torvex::pack::disc_repack {

namespace {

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

// A moved file's sector whose data is still its old sector's, told to the patch as a copy
// from there: a BPS patch copies it instead of carrying it.
void recordMovedData(DiscRepack& run, const SectorEdit& edit, std::span<const uint8_t, USER_DATA_SIZE> data,
                     int64_t outAt) {
  const DiscChange& change = run.changes[edit.change];
  if (run.patch.path.empty() || edit.fileSector >= change.file->sectors) return;
  std::array<uint8_t, USER_DATA_SIZE> old{};
  const int64_t oldSector = change.file->firstSector + edit.fileSector;
  if (!run.image.reader->readSector(oldSector, old) || !std::equal(old.begin(), old.end(), data.begin())) return;
  const DiscTrack& track = dataTrackOf(run);
  const int64_t bytesPerSector = sectorBytes(track.mode);
  const int64_t dataAt = !run.image.reader->raw() ? 0 : track.mode == TrackMode::mode2Raw ? 24 : 16;
  run.patch.layout.copied((track.firstSector + oldSector) * bytesPerSector + dataAt, USER_DATA_SIZE, outAt + dataAt);
}

// A moved file's sector made anew at its new address: Mode 1, or Form 1 with the file's old
// subheader; a cooked image's its data alone.
Failure writeFreshSector(DiscRepack& run, OutputFile& out, const SectorEdit& edit,
                         std::vector<std::unique_ptr<InputFile>>& sources, int64_t outAt) {
  std::array<uint8_t, USER_DATA_SIZE> data{};
  if (Failure failed = applyEdit(run, edit, data, sources)) return failed;
  recordMovedData(run, edit, data, outAt);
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
  int64_t copied = 0;  // of the original
  int64_t outAt = 0;   // of the new image
  const auto copyTo = [&](int64_t end) {
    if (!run.patch.path.empty()) run.patch.layout.copied(copied, end - copied, outAt);
    const bool ok = out.copyFrom(original, copied, end - copied) == end - copied;
    outAt += end - copied;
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
      if (Failure failed = writeFreshSector(run, out, edits[first], sources, outAt)) return failed;
    } else if (Failure failed = writeEditedSector(run, original, out, at, same, sources)) {
      return failed;
    }
    outAt += bytesPerSector;
    if (edits[first].lba < track.sectors) copied = at + bytesPerSector;
    first = last;
  }
  if (!copyTo(run.kept.size)) return hostFailure(run.host, "cannot copy " + dataFileOf(run));
  return std::nullopt;
}

// Where the file at a copied file's name is kept: its STEM.BAK, or its NAME.BAK where another
// of the run's files keeps its old one under that stem (GAME.bin and GAME.raw in one folder).
std::string copyBackupName(const std::vector<std::string>& taken, const std::string& path) {
  const std::string stem = backupPathFor(path);
  for (const std::string& name : taken) {
    if (upperAscii(name) == upperAscii(stem)) return fullNameBackupFor(path);
  }
  return stem;
}

// The sheet's other files copied to their names beside OUT, an existing file there kept as its .BAK.
Failure copyOtherFiles(DiscRepack& run) {
  std::vector<std::string> taken = {backupPathFor(run.outputImage)};
  if (!run.outputSheet.empty()) taken.push_back(fullNameBackupFor(run.outputSheet));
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
    taken.push_back(copyBackupName(taken, to));
    if (placeWorkFile(run.host, workPath, to, backup, taken.back()) != PlaceOutcome::placed) {
      return "cannot put " + workPath + " on " + to;
    }
  }
  return std::nullopt;
}

}  // namespace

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
  if (std::string why = makeDiscPatch(run.host, run.patch, dataFileOf(run), run.kept.size, workPath,
                                      "torvex-pack repack of " + nameOf(run.namedImage));
      !why.empty()) {
    return why;
  }
  guard.keep();
  switch (placeKeepingOriginal(run.host, workPath, run.outputImage, &run.kept, backup)) {
    case PlaceOutcome::placed: break;
    case PlaceOutcome::notKept: return "cannot keep " + run.outputImage + " as " + backupPathFor(run.outputImage);
    case PlaceOutcome::notRenamed: return "cannot rename " + workPath + " to " + run.outputImage;
  }
  if (std::string why = placeDiscPatch(run.host, run.patch); !why.empty()) return why;
  if (Failure failed = copyOtherFiles(run)) return failed;
  if (run.outputSheet.empty()) return std::nullopt;
  // The sheet's old file under its whole name, as the image's takes STEM.BAK; the original's
  // own sheet kept there, where the next run finds it.
  std::string error;
  const ByteView sheet{reinterpret_cast<const uint8_t*>(run.sheetText.data()), run.sheetText.size()};
  if (!replaceFile(run.host, run.outputSheet, sheet, run.sheetBackup, error, run.outputSheet == run.sheetPath ? &run.keptSheet : nullptr,
                   fullNameBackupFor(run.outputSheet))) {
    return error;
  }
  return std::nullopt;
}

}  // namespace torvex::pack::disc_repack
