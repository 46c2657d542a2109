// repack --relayout on a disc: where a file that grew past its sectors goes (a run of
// sectors nothing of the volume uses, else the data track's end), and the sheet's later
// tracks of the same file shifted by the sectors the data track gained.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/iso_volume.h"
#include "disc/sector_reader.h"

namespace torvex::pack {

struct FreeRun {
  int64_t first = 0;
  int64_t sectors = 0;
};

using SectorSpan = std::pair<int64_t, int64_t>;  // [first, end)

// A supplementary descriptor's tree (Joliet names, say): the sectors its path tables and
// directories take, and where each of its file records lies.
struct SupplementaryRecord {
  int64_t sector = 0;
  int32_t offset = 0;
  uint32_t extent = 0;
};
struct SupplementaryTree {
  int64_t descriptor = 0;
  std::vector<SectorSpan> used;
  std::vector<SupplementaryRecord> files;
};

// Every supplementary descriptor between sector 16 and the terminator with its tree walked;
// the primary descriptor's sector. False with the reason when one cannot be read.
bool readSupplementaryTrees(SectorReader& reader, const PrimaryVolume& primary, int64_t& primarySector,
                            std::vector<SupplementaryTree>& trees, std::string& error);

// The runs of sectors below min(volume's size, trackSectors) that no descriptor, path table,
// directory or file of the walked volume uses, nor anything in alsoUsed, from the first free
// one after the system area on, in order.
std::vector<FreeRun> freeRuns(const Volume& volume, int64_t trackSectors, std::span<const SectorSpan> alsoUsed);

// The first sector for `sectors` sectors: the first free run long enough (taken from runs),
// else trackEnd (which then grows by them).
int64_t placeSectors(std::vector<FreeRun>& runs, int64_t sectors, int64_t& trackEnd);

// Every INDEX of the tracks after dataTrack that share its file moved on by `added` sectors.
void shiftLaterTracks(CueSheet& sheet, int dataTrack, int32_t added);

}  // namespace torvex::pack
