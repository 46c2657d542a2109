#include "pack/disc_relayout.h"

#include <algorithm>
#include <utility>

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
  for (const VolumeFile& file : volume.files) {
    const int64_t first = file.record.extent;
    used.emplace_back(first, file.firstSector() + sectorsOf(file.record.size));
  }
  std::sort(used.begin(), used.end());
  return used;
}

}  // namespace

std::vector<FreeRun> freeRuns(const Volume& volume, int64_t trackSectors) {
  const int64_t end = std::min<int64_t>(volume.primary.volumeSpaceSize, trackSectors);
  std::vector<FreeRun> runs;
  int64_t next = 0;
  for (const auto& [first, last] : usedSpans(volume)) {
    if (first > next && next < end) runs.push_back({.first = next, .sectors = std::min(first, end) - next});
    next = std::max(next, last);
  }
  if (next < end) runs.push_back({.first = next, .sectors = end - next});
  return runs;
}

int64_t placeSectors(std::vector<FreeRun>& runs, int64_t sectors, int64_t& trackEnd) {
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
  const auto data = static_cast<std::size_t>(dataTrack);
  for (std::size_t k = data + 1; k < sheet.tracks.size(); ++k) {
    if (sheet.tracks[k].file != sheet.tracks[data].file) continue;
    for (CueIndex& index : sheet.tracks[k].indices) index.sector += added;
  }
}

}  // namespace torvex::pack
