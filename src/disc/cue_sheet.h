// CUE sheets: the files and tracks of a disc image, read from the sheet's text, checked
// against the sizes of its files, and written back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvex {

enum class TrackMode { mode1Raw, mode2Raw, mode1Cooked, audio };  // MODE1/2352, MODE2/2352, MODE1/2048, AUDIO

// Bytes a sector of the track takes in its file: 2048 for MODE1/2048, else 2352.
int32_t sectorBytes(TrackMode mode);

// An INDEX point: its number (0 the pregap held in the file, 1 the track's start, up to 99)
// and its sector counted from the start of the track's file.
struct CueIndex {
  int number = 1;
  int32_t sector = 0;
};

struct CueTrack {
  int number = 1;
  TrackMode mode = TrackMode::mode1Raw;
  int file = 0;                     // into CueSheet::files
  std::vector<CueIndex> indices;    // in order; one of them is number 1
  int32_t pregap = 0;               // PREGAP: sectors not held in the file, before the track
  int32_t postgap = 0;              // POSTGAP: the same after it
  // The sector of INDEX 01 in the track's file, and of its first index (00 when there is one).
  int32_t start() const;
  int32_t firstSector() const { return indices.front().sector; }
};

// A line as read, with its ending (CR LF, LF or none at the end). The INDEX lines name
// their track and index and the sector they were read with, so that the writer gives the
// line back unchanged unless the index has moved.
struct CueLine {
  std::string text;
  std::string ending;
  int track = -1;  // into CueSheet::tracks, for INDEX lines
  int index = -1;  // into that track's indices
  int32_t readSector = 0;
};

struct CueSheet {
  std::vector<std::string> files;  // the names of its FILE lines (BINARY), in order
  std::vector<CueTrack> tracks;    // numbered from the first one up by one
  std::vector<CueLine> lines;      // empty for a sheet made rather than read
};

// Why a sheet was refused; the text names it for the user.
enum class CueFault {
  none,
  unknownCommand,     // a line that is none of the commands a sheet has
  badFileLine,        // FILE without a name, an unclosed quote, or nothing after the name
  notBinary,          // a FILE of another kind than BINARY (WAVE, MP3, ...)
  badTrackLine,       // TRACK without a number 1..99 and a mode
  unknownTrackMode,   // a mode other than MODE1/2352, MODE2/2352, MODE1/2048, AUDIO
  trackBeforeFile,
  trackNumbers,       // tracks not numbered up by one
  badTime,            // not mm:ss:ff with ss < 60 and ff < 75
  badIndexLine,
  indexBeforeTrack,
  indexNumbers,       // indices not 0 or 1 first, then up by one
  indexGoesBack,      // a point before the one ahead of it in the same file
  noIndexOne,         // a track without INDEX 01
  gapMisplaced,       // PREGAP after the track's INDEX lines, POSTGAP before them, either twice
  noTracks,
  fileWithoutTracks,
  fileCount,          // sizes given for another number of files than the sheet names
  fileSizeNotSectors, // a file that does not hold whole sectors of its tracks
  trackPastFileEnd,   // a track starting at or after the end of its file
  outOfMemory,
};

struct CueProblem {
  CueFault fault = CueFault::none;
  int line = 0;   // 1-based, for faults of the text
  int track = 0;  // the track's number, for faults of the layout
};

std::string cueProblemText(const CueProblem& problem);

// Reads a sheet's text (lines ending in LF or CR LF, keywords in any case). REM, CATALOG,
// CDTEXTFILE, TITLE, PERFORMER, SONGWRITER, FLAGS and ISRC lines are kept as lines and
// otherwise skipped. False with the problem when the text is refused.
bool parseCueSheet(std::string_view text, CueSheet& sheet, CueProblem& problem);

// Where each track lies in its file.
struct TrackExtent {
  int64_t byteOffset = 0;  // of the track's first index
  int32_t sectors = 0;     // from its first index to the next track's in the file, or the file's end
};

// Checks the sheet against the sizes of its files (in the order of `files`): every file
// whole sectors of its tracks, every track starting inside its file. On success the extent
// of each track, in the order of `tracks`.
bool layOutCueSheet(const CueSheet& sheet, std::span<const int64_t> fileSizes, std::vector<TrackExtent>& extents,
                    CueProblem& problem);

// The sheet's text: the lines read, each as it was unless it is the INDEX line of an index
// whose sector has changed (then written anew with the line's indentation and ending). A
// sheet without lines is written plainly, CR LF after each line.
std::string cueSheetText(const CueSheet& sheet);

}  // namespace torvex
