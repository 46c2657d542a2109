/*
 * Works out sector positions in numbers alone: it reads the image through a SectorReader but
 * writes nothing, and what it plans stays in vectors and counters the caller owns. The caller runs
 * the steps in order. The spans readSupplementaryTrees collects go to freeRuns as alsoUsed, so
 * that directories only a supplementary tree knows are not handed out as free. placeSectors then
 * uses up those runs and the caller's trackEnd, and the growth of trackEnd is what
 * shiftLaterTracks adds to the sheet.
 */
#include "pack/disc_relayout.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "common/bytes.h"

namespace torvex::pack {

namespace {

int64_t sectorsOf(int64_t bytes) { return (bytes + USER_DATA_SIZE - 1) / USER_DATA_SIZE; }

// [first, end) of every sector the volume uses, the system area and descriptors first.
std::vector<std::pair<int64_t, int64_t>> usedSpans(const Volume& volume) {
  const PrimaryVolume& primary = volume.primary;
  const int64_t tableSectors = sectorsOf(primary.pathTableSize);
  std::vector<std::pair<int64_t, int64_t>> used = {
      {0, primary.terminatorSector + 1},
      {primary.pathTableL, primary.pathTableL + tableSectors},
      {primary.pathTableM, primary.pathTableM + tableSectors},
      {primary.root.extent, primary.root.extent + primary.root.extendedAttributeLength + sectorsOf(primary.root.size)}};
  // A file's span starts at its extent, not at firstSector(), so an extended attribute record
  // ahead of the data counts as used.
  for (const VolumeFile& file : volume.files) {
    const int64_t first = file.record.extent;
    used.emplace_back(first, file.firstSector() + sectorsOf(file.record.size));
  }
  std::sort(used.begin(), used.end());
  return used;
}

using Sector = std::array<uint8_t, USER_DATA_SIZE>;

// The directories of a supplementary tree, breadth first from its root: their sectors and
// their file records. Each directory is read once, and no more sectors than the volume has.
bool walkSupplementary(SectorReader& reader, const DirectoryRecord& root, int64_t volumeSectors, SupplementaryTree& tree) {
  std::vector<DirectoryRecord> directories = {root};
  // Keyed by extent, so a record leading back to a directory already queued cannot make the walk
  // loop.
  std::set<uint32_t> seen = {root.extent};
  int64_t read = 0;
  Sector sector{};
  for (std::size_t d = 0; d < directories.size(); ++d) {
    // A copy, since push_back below may reallocate the vector and leave a reference dangling.
    const DirectoryRecord directory = directories[d];
    const int64_t first = int64_t{directory.extent} + directory.extendedAttributeLength;
    const int64_t sectors = sectorsOf(directory.size);
    tree.used.emplace_back(directory.extent, first + sectors);
    read += sectors;
    // Checked before the directory is read, so a damaged size field cannot start a walk longer
    // than the volume.
    if (read > volumeSectors) return false;
    for (int64_t k = 0; k < sectors; ++k) {
      if (!reader.readSector(first + k, sector)) return false;
      const auto used = static_cast<std::size_t>(std::min<int64_t>(USER_DATA_SIZE, directory.size - k * USER_DATA_SIZE));
      // A record's first byte is its length; a zero means the rest of this sector is padding, and
      // the next record starts with the next sector.
      for (std::size_t at = 0; at < used && sector[at] != 0; at += sector[at]) {
        DirectoryRecord record;
        if (parseDirectoryRecord({sector.data() + at, used - at}, record) != VolumeFault::none) return false;
        // These one-byte names are the directory itself and its parent.
        if (record.name == std::string(1, '\0') || record.name == std::string(1, '\1')) continue;
        if (!record.isDirectory()) {
          tree.files.push_back({.sector = first + k, .offset = static_cast<int32_t>(at), .extent = record.extent});
        } else if (seen.insert(record.extent).second) {
          directories.push_back(record);
        }
      }
    }
  }
  return true;
}

bool readSupplementary(SectorReader& reader, const Sector& s, int64_t volumeSectors, SupplementaryTree& tree) {
  const int64_t tableSectors = sectorsOf(loadLe32(s.data() + 132));
  const int64_t little = loadLe32(s.data() + 140);
  // The second path table's location is stored big-endian; widening each byte first keeps a high
  // top byte from turning negative.
  const int64_t big = int64_t{s[148]} << 24 | int64_t{s[149]} << 16 | int64_t{s[150]} << 8 | s[151];
  tree.used = {{little, little + tableSectors}, {big, big + tableSectors}};
  DirectoryRecord root;
  return parseDirectoryRecord({s.data() + 156, 34}, root) == VolumeFault::none && root.isDirectory() &&
         walkSupplementary(reader, root, volumeSectors, tree);
}

}  // namespace

bool readSupplementaryTrees(SectorReader& reader, const PrimaryVolume& primary, int64_t& primarySector,
                            std::vector<SupplementaryTree>& trees, std::string& error) {
  Sector sector{};
  bool primaryFound = false;
  for (int64_t lba = FIRST_VOLUME_DESCRIPTOR; lba < primary.terminatorSector; ++lba) {
    if (!reader.readSector(lba, sector)) {
      error = "cannot read the volume descriptor at sector " + std::to_string(lba);
      return false;
    }
    // The first primary descriptor wins; primarySector is left untouched when there is none.
    if (sector[0] == 1 && !primaryFound) primarySector = lba;
    primaryFound = primaryFound || sector[0] == 1;
    if (sector[0] != 2) continue;
    SupplementaryTree tree{.descriptor = lba, .used = {}, .files = {}};
    if (!readSupplementary(reader, sector, primary.volumeSpaceSize, tree)) {
      error = "the supplementary volume (Joliet names, say) of descriptor " + std::to_string(lba) + " cannot be walked";
      return false;
    }
    trees.push_back(std::move(tree));
  }
  return true;
}

std::vector<FreeRun> freeRuns(const Volume& volume, int64_t trackSectors, std::span<const SectorSpan> alsoUsed) {
  const int64_t end = std::min<int64_t>(volume.primary.volumeSpaceSize, trackSectors);
  std::vector<FreeRun> runs;
  int64_t next = 0;
  std::vector<SectorSpan> used = usedSpans(volume);
  used.insert(used.end(), alsoUsed.begin(), alsoUsed.end());
  std::sort(used.begin(), used.end());
  // With used spans [0,20), [18,19), [25,30) and end 40, the runs are 20 for 5 sectors and 30 for
  // 10. The max keeps the nested [18,19) from pulling next back to 19.
  for (const auto& [first, last] : used) {
    if (first > next && next < end) runs.push_back({.first = next, .sectors = std::min(first, end) - next});
    next = std::max(next, last);
  }
  if (next < end) runs.push_back({.first = next, .sectors = end - next});
  return runs;
}

int64_t placeSectors(std::vector<FreeRun>& runs, int64_t sectors, int64_t& trackEnd) {
  // First fit: with runs of 5 sectors at 20 and 10 at 30, a request for 7 returns 30 and leaves 3
  // at 37. Shrinking the run in place keeps later calls from getting the same sectors.
  for (FreeRun& run : runs) {
    if (run.sectors < sectors) continue;
    const int64_t first = run.first;
    run.first += sectors;
    run.sectors -= sectors;
    return first;
  }
  const int64_t first = trackEnd;
  trackEnd += sectors;
  return first;
}

void shiftLaterTracks(CueSheet& sheet, int dataTrack, int32_t added) {
  // dataTrack is a position in sheet.tracks, not a track number.
  const auto data = static_cast<std::size_t>(dataTrack);
  for (std::size_t k = data + 1; k < sheet.tracks.size(); ++k) {
    // INDEX times count from the start of their own file, so tracks in other files keep theirs.
    if (sheet.tracks[k].file != sheet.tracks[data].file) continue;
    for (CueIndex& index : sheet.tracks[k].indices) index.sector += added;
  }
}

}  // namespace torvex::pack
