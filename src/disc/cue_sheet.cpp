/*
 * Turns the text of a CUE sheet into files, tracks and index points, works out where each track
 * lies in its file, and gives the text back with moved indices. parseCueSheet splits the text into
 * lines and feeds them in order to one Reader, which appends to the sheet and refuses it at the
 * first fault. Tracks point into the files, and INDEX lines point at their track and index.
 * layOutCueSheet and cueSheetText then work from that sheet: the first needs a track list with
 * indices in place, the second uses the line links to see which index has moved.
 */
#include "disc/cue_sheet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <optional>

#include "disc/raw_sector.h"

namespace torvex {

namespace {

// A carriage return is no blank here, so splitLines has to take it off before the words of a line
// are read.
constexpr std::string_view BLANKS = " \t";

// Folds ASCII letters only, independent of the locale. The sizes are compared first because
// std::equal is given no end for b.
bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
         });
}

std::string_view trimFront(std::string_view s) {
  const auto at = s.find_first_not_of(BLANKS);
  return at == std::string_view::npos ? std::string_view{} : s.substr(at);
}

std::string_view trim(std::string_view s) {
  s = trimFront(s);
  const auto last = s.find_last_not_of(BLANKS);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

// The next blank-separated word of `rest`, which then stands behind it.
std::string_view nextWord(std::string_view& rest) {
  rest = trimFront(rest);
  const auto end = std::min(rest.find_first_of(BLANKS), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest = rest.substr(end);
  return word;
}

// Digits only, without a sign; "1" and "01" both give 1. The digit limit keeps the sum within
// int32_t: the callers pass at most 4, so 9999 is the largest value.
std::optional<int32_t> number(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  int32_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// mm:ss:ff as frames.
std::optional<int32_t> cueTime(std::string_view s) {
  // With no first colon, second takes npos as well, so the one test below covers both. A third
  // colon lands in the frame part, where number refuses it.
  const auto first = s.find(':');
  const auto second = first == std::string_view::npos ? first : s.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto m = number(s.substr(0, first), 4);
  const auto sec = number(s.substr(first + 1, second - first - 1), 2);
  const auto f = number(s.substr(second + 1), 2);
  if (!m || !sec || !f || *sec >= 60 || *f >= FRAMES_PER_SECOND) return std::nullopt;
  return framesOf({.minute = *m, .second = *sec, .frame = *f});
}

// Two digits are a minimum width: minutes above 99 print in full, and cueTime reads up to four
// minute digits back.
std::string timeText(int32_t frames) {
  const Msf msf = msfOfFrames(frames);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(msf.minute), static_cast<int>(msf.second),
                static_cast<int>(msf.frame));
  return text;
}

// One table serves both directions: readTrack looks a mode up by its name, modeName a name by its
// mode.
struct ModeName {
  std::string_view name;
  TrackMode mode;
};
constexpr std::array<ModeName, 4> MODE_NAMES{{{"MODE1/2352", TrackMode::mode1Raw},
                                              {"MODE2/2352", TrackMode::mode2Raw},
                                              {"MODE1/2048", TrackMode::mode1Cooked},
                                              {"AUDIO", TrackMode::audio}}};

// Only the first word of such a line is looked at; what follows it is not checked.
constexpr std::array<std::string_view, 8> KEPT_COMMANDS{"REM",       "CATALOG",    "CDTEXTFILE", "TITLE",
                                                        "PERFORMER", "SONGWRITER", "FLAGS",      "ISRC"};

// The state of a reading: the sheet so far and where its last track stands.
struct Reader {
  CueSheet& sheet;
  CueProblem& problem;
  int lineNumber = 0;
  // False from a FILE line until its first TRACK. It starts as true so that the first FILE line is
  // accepted.
  bool fileHasTrack = true;
  // Kept apart from the track's gap values, because a gap of 00:00:00 also counts as given.
  // readTrack clears both flags for each new track.
  bool trackHasPostgap = false;
  bool trackHasPregap = false;

  bool fail(CueFault fault) {
    problem = {.fault = fault, .line = lineNumber};
    return false;
  }
  // The pointer goes stale when readTrack appends a track, so it is fetched anew by each method.
  CueTrack* track() { return sheet.tracks.empty() ? nullptr : &sheet.tracks.back(); }

  bool readFile(std::string_view rest);
  bool readTrack(std::string_view rest);
  bool readIndex(std::string_view rest, CueLine& line);
  bool readGap(std::string_view rest, bool before);
  bool readLine(std::string_view text, CueLine& line);
  bool finishTrack();
};

bool Reader::readFile(std::string_view rest) {
  if (!fileHasTrack) return fail(CueFault::fileWithoutTracks);
  rest = trimFront(rest);
  std::string_view name;
  if (!rest.empty() && rest.front() == '"') {
    // A quoted name may hold blanks and runs to the next quote; there is no escape for a quote
    // inside it. An empty pair of quotes is refused below with the missing type.
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return fail(CueFault::badFileLine);
    name = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
  } else {
    name = nextWord(rest);
  }
  const std::string_view type = nextWord(rest);
  if (name.empty() || type.empty() || !trim(rest).empty()) return fail(CueFault::badFileLine);
  if (!sameWord(type, "BINARY")) return fail(CueFault::notBinary);
  // The last track of the file before is complete only now, so a missing INDEX 01 in it is
  // reported at this FILE line.
  if (!finishTrack()) return false;
  sheet.files.emplace_back(name);
  fileHasTrack = false;
  return true;
}

bool Reader::readTrack(std::string_view rest) {
  const auto n = number(nextWord(rest), 2);
  const std::string_view modeName = nextWord(rest);
  if (!n || *n < 1 || modeName.empty() || !trim(rest).empty()) return fail(CueFault::badTrackLine);
  const auto mode = std::find_if(MODE_NAMES.begin(), MODE_NAMES.end(), [&](const ModeName& m) { return sameWord(m.name, modeName); });
  if (mode == MODE_NAMES.end()) return fail(CueFault::unknownTrackMode);
  if (sheet.files.empty()) return fail(CueFault::trackBeforeFile);
  // Must come before the push_back, since finishTrack looks at the last track of the list.
  if (!finishTrack()) return false;
  // Numbering runs on across FILE lines: if the first file ends with track 3, the next file has to
  // begin with track 4.
  if (*n != (track() ? track()->number + 1 : 1)) return fail(CueFault::trackNumbers);
  sheet.tracks.push_back({.number = *n, .mode = mode->mode, .file = static_cast<int>(sheet.files.size()) - 1, .indices = {}});
  fileHasTrack = true;
  trackHasPregap = trackHasPostgap = false;
  return true;
}

// The sector of the last index met in the same file, before this track's points.
std::optional<int32_t> lastPointInFile(const CueSheet& sheet) {
  // Called before the new point is stored, so the walk starts with the points the current track
  // already has. A track still without any falls back to the one before it, but not past a change
  // of file, because sectors are counted from the start of each file.
  for (auto t = sheet.tracks.rbegin(); t != sheet.tracks.rend(); ++t) {
    if (t->file != sheet.tracks.back().file) break;
    if (!t->indices.empty()) return t->indices.back().sector;
  }
  return std::nullopt;
}

bool Reader::readIndex(std::string_view rest, CueLine& line) {
  const auto n = number(nextWord(rest), 2);
  const std::string_view time = nextWord(rest);
  if (!n || time.empty() || !trim(rest).empty()) return fail(CueFault::badIndexLine);
  const auto sector = cueTime(time);
  if (!sector) return fail(CueFault::badTime);
  CueTrack* t = track();
  if (t == nullptr) return fail(CueFault::indexBeforeTrack);
  if (trackHasPostgap) return fail(CueFault::gapMisplaced);
  // A first index may be 0 or 1: 00, 01, 02 and 01, 02 both pass. A track that opens with 02 gets
  // 1 as the expected number and is refused.
  const int expected = t->indices.empty() ? (*n == 0 ? 0 : 1) : t->indices.back().number + 1;
  if (*n != expected) return fail(CueFault::indexNumbers);
  const auto before = lastPointInFile(sheet);
  // An equal sector is refused too. Points in a file therefore rise strictly, which gives every
  // track followed by another in its file at least one sector.
  if (before && *sector <= *before) return fail(CueFault::indexGoesBack);
  t->indices.push_back({.number = *n, .sector = *sector});
  // Ties the line to its index and to the sector as read; cueSheetText compares the two to decide
  // whether the line must be written anew.
  line.track = static_cast<int>(sheet.tracks.size()) - 1;
  line.index = static_cast<int>(t->indices.size()) - 1;
  line.readSector = *sector;
  return true;
}

bool Reader::readGap(std::string_view rest, bool before) {
  const std::string_view time = nextWord(rest);
  if (time.empty() || !trim(rest).empty()) return fail(CueFault::badTime);
  const auto frames = cueTime(time);
  if (!frames) return fail(CueFault::badTime);
  CueTrack* t = track();
  if (t == nullptr) return fail(CueFault::gapMisplaced);
  bool& seen = before ? trackHasPregap : trackHasPostgap;
  // PREGAP (before is true) needs a track without indices, POSTGAP (before is false) one that has
  // some; the single comparison refuses the opposite in both cases.
  if (seen || before != t->indices.empty()) return fail(CueFault::gapMisplaced);
  seen = true;
  (before ? t->pregap : t->postgap) = *frames;
  return true;
}

// Runs at each FILE, each TRACK and the end of the text. Given the numbering readIndex enforces,
// it fails for a track with no index at all or with INDEX 00 alone. Before the first track there
// is nothing to check.
bool Reader::finishTrack() {
  const CueTrack* t = track();
  if (t == nullptr) return true;
  const bool hasOne = std::any_of(t->indices.begin(), t->indices.end(), [](const CueIndex& i) { return i.number == 1; });
  return hasOne || fail(CueFault::noIndexOne);
}

bool Reader::readLine(std::string_view text, CueLine& line) {
  std::string_view rest = text;
  // Drops a UTF-8 byte order mark from the view only. The stored line keeps it, so it is written
  // back.
  if (lineNumber == 1 && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::string_view command = nextWord(rest);
  if (command.empty()) return true;
  if (sameWord(command, "FILE")) return readFile(rest);
  if (sameWord(command, "TRACK")) return readTrack(rest);
  if (sameWord(command, "INDEX")) return readIndex(rest, line);
  if (sameWord(command, "PREGAP")) return readGap(rest, true);
  if (sameWord(command, "POSTGAP")) return readGap(rest, false);
  const bool kept = std::any_of(KEPT_COMMANDS.begin(), KEPT_COMMANDS.end(), [&](std::string_view k) { return sameWord(k, command); });
  return kept || fail(CueFault::unknownCommand);
}

// The lines of the text with their endings.
std::vector<CueLine> splitLines(std::string_view text) {
  // Text and ending of all lines joined give the input back byte for byte. A final LF starts no
  // further empty line, and a CR belongs to the ending only directly before an LF.
  std::vector<CueLine> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view body = text.substr(0, lf);
    std::string_view ending = lf == std::string_view::npos ? std::string_view{} : "\n";
    if (!ending.empty() && !body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      ending = "\r\n";
    }
    lines.push_back({.text = std::string(body), .ending = std::string(ending)});
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

std::string_view modeName(TrackMode mode) {
  for (const ModeName& m : MODE_NAMES) {
    if (m.mode == mode) return m.name;
  }
  return {};
}

std::string indexLine(std::string_view indentation, const CueIndex& index) {
  char number[8];
  std::snprintf(number, sizeof number, "%02d", index.number);
  return std::string(indentation) + "INDEX " + number + " " + timeText(index.sector);
}

std::string plainSheetText(const CueSheet& sheet) {
  std::string text;
  // No track has file -1 in a well-formed sheet, so the first track always brings its FILE line.
  // Later ones do so when the file changes; a file without tracks is not written.
  int file = -1;
  for (const CueTrack& t : sheet.tracks) {
    if (t.file != file) {
      file = t.file;
      text += "FILE \"" + sheet.files[static_cast<std::size_t>(file)] + "\" BINARY\r\n";
    }
    char number[8];
    std::snprintf(number, sizeof number, "%02d", t.number);
    text += std::string("  TRACK ") + number + " " + std::string(modeName(t.mode)) + "\r\n";
    // PREGAP goes before the INDEX lines and POSTGAP after them, the order readGap demands, so
    // that the text can be read again.
    if (t.pregap != 0) text += "    PREGAP " + timeText(t.pregap) + "\r\n";
    for (const CueIndex& i : t.indices) text += indexLine("    ", i) + "\r\n";
    if (t.postgap != 0) text += "    POSTGAP " + timeText(t.postgap) + "\r\n";
  }
  return text;
}

bool readSheet(std::string_view text, CueSheet& sheet, CueProblem& problem) {
  sheet = {};
  problem = {};
  sheet.lines = splitLines(text);
  Reader reader{.sheet = sheet, .problem = problem};
  // The reader appends to files and tracks while this loop runs but never to lines, so the
  // reference to the line stays valid.
  for (CueLine& line : sheet.lines) {
    ++reader.lineNumber;
    if (!reader.readLine(line.text, line)) return false;
  }
  ++reader.lineNumber;
  // Tested before fileHasTrack, so a sheet with a FILE line and no track at all is reported as
  // having no tracks.
  if (sheet.tracks.empty()) return reader.fail(CueFault::noTracks);
  if (!reader.fileHasTrack) return reader.fail(CueFault::fileWithoutTracks);
  return reader.finishTrack();
}

}  // namespace

int32_t sectorBytes(TrackMode mode) { return mode == TrackMode::mode1Cooked ? USER_DATA_SIZE : RAW_SECTOR_SIZE; }

// With INDEX 00 at sector 1000 and INDEX 01 at 1150 this is 1150, while firstSector is 1000. The
// indices must not be empty, as the fallback takes the front one.
int32_t CueTrack::start() const {
  for (const CueIndex& i : indices) {
    if (i.number == 1) return i.sector;
  }
  return firstSector();
}

bool parseCueSheet(std::string_view text, CueSheet& sheet, CueProblem& problem) {
  try {
    return readSheet(text, sheet, problem);
  } catch (const std::bad_alloc&) {
    // Running out of memory empties the sheet. After any other refusal it still holds what was
    // read up to the fault, so callers must go by the result.
    sheet = {};
    problem = {.fault = CueFault::outOfMemory};
    return false;
  }
}

bool layOutCueSheet(const CueSheet& sheet, std::span<const int64_t> fileSizes, std::vector<TrackExtent>& extents,
                    CueProblem& problem) {
  problem = {};
  extents.assign(sheet.tracks.size(), {});
  if (fileSizes.size() != sheet.files.size()) {
    problem.fault = CueFault::fileCount;
    return false;
  }
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    const CueTrack& t = sheet.tracks[k];
    const int64_t size = sectorBytes(t.mode);
    const bool firstInFile = k == 0 || sheet.tracks[k - 1].file != t.file;
    // Added up track by track because sector sizes may differ within a file. If a MODE1/2048 track
    // holds sectors 0 to 99 and AUDIO follows at sector 100, the audio begins at byte 100 * 2048 =
    // 204800, not at 100 * 2352.
    extents[k].byteOffset = firstInFile ? t.firstSector() * size : extents[k - 1].byteOffset + extents[k - 1].sectors * int64_t{sectorBytes(sheet.tracks[k - 1].mode)};
    const bool lastInFile = k + 1 == sheet.tracks.size() || sheet.tracks[k + 1].file != t.file;
    const int64_t fileSize = fileSizes[static_cast<std::size_t>(t.file)];
    const int64_t left = fileSize - extents[k].byteOffset;
    // INDEX 01 itself must lie inside the file, not just the first index. With INDEX 00 at 0 and
    // INDEX 01 at 150 in 2352-byte sectors, the file has to be larger than 352800 bytes.
    if (extents[k].byteOffset + (t.start() - t.firstSector()) * size >= fileSize) {
      problem = {.fault = CueFault::trackPastFileEnd, .track = t.number};
      return false;
    }
    // Only the last track of a file is bounded by the file's size. In the example above, a file of
    // 322400 bytes leaves 117600 for the audio, which is 50 whole sectors.
    if (lastInFile && left % size != 0) {
      problem = {.fault = CueFault::fileSizeNotSectors, .track = t.number};
      return false;
    }
    extents[k].sectors = static_cast<int32_t>(lastInFile ? left / size : sheet.tracks[k + 1].firstSector() - t.firstSector());
  }
  return true;
}

std::string cueSheetText(const CueSheet& sheet) {
  if (sheet.lines.empty()) return plainSheetText(sheet);
  std::string text;
  for (const CueLine& line : sheet.lines) {
    // The links are checked against the present lists, since the sheet may have been changed after
    // reading. A line whose track or index is out of range is given back as it was read.
    const bool isIndex = line.track >= 0 && static_cast<std::size_t>(line.track) < sheet.tracks.size() &&
                         line.index >= 0 &&
                         static_cast<std::size_t>(line.index) < sheet.tracks[static_cast<std::size_t>(line.track)].indices.size();
    const CueIndex* index = isIndex ? &sheet.tracks[static_cast<std::size_t>(line.track)].indices[static_cast<std::size_t>(line.index)] : nullptr;
    // An unmoved index keeps its own spelling, such as "INDEX 1 0:2:0"; a moved one gets the
    // two-digit form. Only sectors are compared, so a changed mode, gap or file name does not show
    // in a sheet that has lines.
    if (index != nullptr && index->sector != line.readSector) {
      const auto indent = line.text.find_first_not_of(BLANKS);
      text += indexLine(std::string_view(line.text).substr(0, indent == std::string::npos ? 0 : indent), *index);
    } else {
      text += line.text;
    }
    text += line.ending;
  }
  return text;
}

std::string cueProblemText(const CueProblem& problem) {
  // Indexed by the value of CueFault, so the texts must stand in the order of the enumerators, and
  // a new fault needs its text at the same place.
  static constexpr std::array<std::string_view, 21> TEXTS{
      "no fault",
      "a line that is no command of a CUE sheet",
      "a FILE line without a name and a type",
      "a FILE that is not BINARY (only binary track files are read)",
      "a TRACK line without a number from 1 to 99 and a mode",
      "a track mode other than MODE1/2352, MODE2/2352, MODE1/2048 and AUDIO",
      "a TRACK before any FILE",
      "tracks not numbered up by one from 1",
      "a time that is not mm:ss:ff (seconds below 60, frames below 75)",
      "an INDEX line without a number and a time",
      "an INDEX before any TRACK",
      "indices not numbered 0 or 1 first, then up by one",
      "an index point not after the one before it in the same file",
      "a track without INDEX 01",
      "a PREGAP after the track's INDEX lines, a POSTGAP before them, or either twice",
      "no tracks",
      "a FILE without tracks",
      "file sizes given for another number of files than the sheet names",
      "a file that does not hold whole sectors of its last track",
      "a track that starts at or after the end of its file",
      "not enough memory",
  };
  const auto k = static_cast<std::size_t>(problem.fault);
  std::string text(k < TEXTS.size() ? TEXTS[k] : "unknown fault");
  // Zero means that no line or track is known and adds no prefix. A layout fault reads, for
  // example, "track 2: a track that starts at or after the end of its file".
  if (problem.line > 0) text = "line " + std::to_string(problem.line) + ": " + text;
  if (problem.track > 0) text = "track " + std::to_string(problem.track) + ": " + text;
  return text;
}

}  // namespace torvex
