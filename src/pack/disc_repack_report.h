// What a disc repack tells: a line for every changed file and every move, the room left in
// each changed file's sectors, the summary, and the same as one JSON document (--json).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::pack {

struct DiscFileWritten {
  std::string path;  // as the volume records it
  int64_t sectors = 0;  // written: its old sectors, or the new ones it was moved to
  int64_t sizeBefore = 0;
  int64_t size = 0;
};

struct DiscMove {
  std::string path;
  int64_t from = 0;  // first sectors, in the data track
  int64_t to = 0;
  int64_t sectors = 0;  // at `to`
};

// A track after the data track in its file, moved on by the sectors the data track gained.
struct DiscTrackMove {
  int track = 0;
  int64_t from = 0;  // its first sector in its file
  int64_t to = 0;
};

struct DiscRepackResult {
  std::string original;  // the sheet's or lone image's name
  std::string output;    // the data track's new file
  bool raw = false;
  bool dryRun = false;
  std::vector<DiscFileWritten> files;
  std::vector<DiscMove> moves;
  std::vector<DiscTrackMove> tracks;
  std::string backup;  // empty: none kept
  std::string sheet;   // empty: none written
  std::string sheetBackup{};  // the sheet's old file kept (NAME.cue.BAK), or empty
  std::vector<std::string> copied{};  // the sheet's other files, copied beside the output
  // --patch: the line repack tells of it (empty: none made), and what --json tells.
  std::string patchLine{};
  std::string patchFile{};
  bool patchBps = true;
  int64_t patchBytes = 0;
  int64_t patchRanges = 0;
  std::string patchBackup{};
};

std::string discRepackText(const DiscRepackResult& result);
std::string discRepackJson(const DiscRepackResult& result);
// The stderr line after a run that moved files (empty when none moved).
std::string discMoveWarning(const DiscRepackResult& result);

}  // namespace torvex::pack
