// repack --relayout on a disc: where a file that grew past its sectors goes (a run of
// sectors nothing of the volume uses, else the data track's end), and the sheet's later
// tracks of the same file shifted by the sectors the data track gained.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/iso_volume.h"

namespace torvex::pack {

struct FreeRun {
  int64_t first = 0;
  int64_t sectors = 0;
};

// The runs of sectors below min(volume's size, trackSectors) that no descriptor, path table,
// directory or file of the walked volume uses, from the first free one after the system area
// on, in order.
std::vector<FreeRun> freeRuns(const Volume& volume, int64_t trackSectors);

// The first sector for `sectors` sectors: the first free run long enough (taken from runs),
// else trackEnd (which then grows by them).
int64_t placeSectors(std::vector<FreeRun>& runs, int64_t sectors, int64_t& trackEnd);

// Every INDEX of the tracks after dataTrack that share its file moved on by `added` sectors.
void shiftLaterTracks(CueSheet& sheet, int dataTrack, int32_t added);

}  // namespace torvex::pack
