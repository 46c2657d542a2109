#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/path.h"
#include "common/text_format.h"
#include "disc/sector_code.h"
#include "pack/disc_repack_run.h"
#include "pack/repack_command.h"
#include "platform/file.h"

namespace torvex::pack::disc_repack {

std::string nameOf(const std::string& path) {
  const PathParts parts = splitPath(path);
  return parts.stem + parts.extension;
}

std::string inFolder(const DiscRepack& run, const std::string& file) { return run.folder + "/" + file; }

const DiscTrack& dataTrackOf(const DiscRepack& run) { return run.image.tracks[static_cast<std::size_t>(run.image.dataTrack)]; }

const std::string& dataFileOf(const DiscRepack& run) {
  return run.image.files[static_cast<std::size_t>(dataTrackOf(run).fileIndex)];
}

namespace {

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

}  // namespace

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

}  // namespace torvex::pack::disc_repack
