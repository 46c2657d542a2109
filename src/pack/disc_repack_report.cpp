/*
 * Turns the result of a disc repack into what the user is told, without changing the result or
 * touching a file. The text form gives the changed files, the moves and the shifted tracks, then
 * the summary and a table of the room left; the JSON form carries the same facts, with null where
 * there is no backup, sheet or patch. Both take their paths and room figures from the same
 * helpers, so the two agree. The warning about moved files is a string of its own, since it goes
 * to stderr.
 */
#include "pack/disc_repack_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "common/text_format.h"
#include "folder/json_text.h"

namespace torvex::pack {

namespace {

// Cuts the version that ISO 9660 puts after a file's name: "DATA/A.BIN;1" becomes "DATA/A.BIN". A
// path with no semicolon is returned whole.
std::string shown(const std::string& recorded) {
  const std::size_t version = recorded.rfind(';');
  return version == std::string::npos ? recorded : recorded.substr(0, version);
}

std::string sectorsText(int64_t n) { return withThousands(n) + (n == 1 ? " sector" : " sectors"); }

// Bytes the file can still grow by in its sectors. Each holds 2048 bytes of file data, in a raw
// image too: 3 sectors and a size of 5,000 leave 6,144 - 5,000 = 1,144.
int64_t roomOf(int64_t sectors, int64_t size) { return sectors * 2048 - size; }

constexpr std::size_t COLUMNS = 5;
// In the order of the cells pushed for each file in roomText; a change to one needs the same
// change in the other.
constexpr std::array<const char*, COLUMNS> HEADINGS = {"file", "sectors", "size before", "size", "room left"};

// The room table: a line of headings, then a line for each changed file, names to the left.
std::string roomText(const std::vector<DiscFileWritten>& files) {
  // Without this a run that changed no file would print the headings alone.
  if (files.empty()) return "";
  std::vector<std::array<std::string, COLUMNS>> rows;
  // The headings go in as an ordinary row, so they are measured for the column widths as well.
  rows.push_back({HEADINGS[0], HEADINGS[1], HEADINGS[2], HEADINGS[3], HEADINGS[4]});
  for (const DiscFileWritten& file : files) {
    rows.push_back({shown(file.path), withThousands(file.sectors), withThousands(file.sizeBefore),
                    withThousands(file.size), withThousands(roomOf(file.sectors, file.size))});
  }
  std::array<std::size_t, COLUMNS> width{};
  for (const auto& row : rows) {
    // The widest cell sets the column, so the paddings subtracted below cannot go under zero.
    for (std::size_t c = 0; c < COLUMNS; ++c) width[c] = std::max(width[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = "  " + row[0] + std::string(width[0] - row[0].size(), ' ');
    // Numbers are padded on the left so their digits line up: in a column 7 wide, "12" gets five
    // spaces before it.
    for (std::size_t c = 1; c < COLUMNS; ++c) line += "  " + std::string(width[c] - row[c].size(), ' ') + row[c];
    text += line + "\n";
  }
  return text;
}

}  // namespace

std::string discRepackText(const DiscRepackResult& result) {
  std::string text;
  // Summed over the changed files only. A moved file's new sectors are already counted there, so
  // the loop over the moves adds nothing.
  int64_t sectors = 0;
  for (const DiscFileWritten& file : result.files) {
    sectors += file.sectors;
    text += shown(file.path) + ": " + sectorsText(file.sectors) + " written" + (result.raw ? ", EDC/ECC made afresh" : "") +
            (file.size != file.sizeBefore ? ", size " + withThousands(file.size) : "") + "\n";
  }
  for (const DiscMove& move : result.moves) {
    text += shown(move.path) + ": moved from sector " + withThousands(move.from) + " to sector " + withThousands(move.to) +
            ", " + sectorsText(move.sectors) + "\n";
  }
  for (const DiscTrackMove& track : result.tracks) {
    text += "track " + std::to_string(track.track) + ": moved from sector " + withThousands(track.from) + " to sector " +
            withThousands(track.to) + " of its file, its bytes copied\n";
  }
  const auto files = static_cast<int64_t>(result.files.size());
  // Added as it stands, so it has to bring its own line end; when empty it adds nothing.
  text += result.patchLine;
  text += result.original + ": " + withThousands(files) + (files == 1 ? " file" : " files") + " changed, " +
          sectorsText(sectors) + " written, every other sector copied";
  text += result.dryRun ? " (dry run: nothing written)\n" : ", into " + result.output + "\n";
  if (!result.backup.empty()) text += "  " + result.output + " kept as " + result.backup + "\n";
  // The sheet and the copied files are named only after a real run, while the backup lines depend
  // on their strings alone.
  if (!result.dryRun && !result.sheet.empty()) text += "  sheet: " + result.sheet + "\n";
  if (!result.sheetBackup.empty()) text += "  " + result.sheet + " kept as " + result.sheetBackup + "\n";
  // The conditional yields a temporary vector, which the loop keeps alive until it ends.
  for (const std::string& copy : result.dryRun ? std::vector<std::string>{} : result.copied) text += "  copied: " + copy + "\n";
  return text + roomText(result.files);
}

// ordered_json keeps keys in the order they are first set, so the order of these statements is the
// order in the output.
std::string discRepackJson(const DiscRepackResult& result) {
  nlohmann::ordered_json document;
  putName(document, "original", result.original);
  putName(document, "output", result.output);
  document["dryRun"] = result.dryRun;
  // Arrays are set before the loops so that a run with no entries shows [] and not a missing key.
  document["files"] = nlohmann::ordered_json::array();
  document["room"] = nlohmann::ordered_json::array();
  for (const DiscFileWritten& file : result.files) {
    nlohmann::ordered_json entry;
    putName(entry, "path", shown(file.path));
    entry["sectorsWritten"] = file.sectors;
    entry["sizeBefore"] = file.sizeBefore;
    entry["size"] = file.size;
    document["files"].push_back(entry);
    nlohmann::ordered_json room;
    putName(room, "path", shown(file.path));
    room["sectors"] = file.sectors;
    room["sizeBefore"] = file.sizeBefore;
    room["size"] = file.size;
    room["room"] = roomOf(file.sectors, file.size);
    document["room"].push_back(room);
  }
  document["moves"] = nlohmann::ordered_json::array();
  for (const DiscMove& move : result.moves) {
    nlohmann::ordered_json entry;
    putName(entry, "path", shown(move.path));
    entry["from"] = move.from;
    entry["to"] = move.to;
    entry["sectors"] = move.sectors;
    document["moves"].push_back(entry);
  }
  document["tracksMoved"] = nlohmann::ordered_json::array();
  for (const DiscTrackMove& track : result.tracks) {
    // Pairs that each begin with a string are read by nlohmann as an object, so this appends one
    // object, not an array of arrays.
    document["tracksMoved"].push_back({{"track", track.track}, {"from", track.from}, {"to", track.to}});
  }
  if (result.backup.empty()) {
    document["backup"] = nullptr;
  } else {
    putName(document, "backup", result.backup);
  }
  // Null in a dry run even when a name is set, as the text form leaves the sheet out there too.
  if (result.sheet.empty() || result.dryRun) {
    document["sheet"] = nullptr;
  } else {
    putName(document, "sheet", result.sheet);
  }
  if (result.sheetBackup.empty()) {
    document["sheetBackup"] = nullptr;
  } else {
    putName(document, "sheetBackup", result.sheetBackup);
  }
  putNameList(document, "copied", result.dryRun ? std::vector<std::string>{} : result.copied);
  // Set to null first, which fixes the key's place and is what stays without a patch. patchLine
  // decides whether there is one, as in the text.
  document["patch"] = nullptr;
  if (!result.patchLine.empty()) {
    nlohmann::ordered_json patch = nlohmann::ordered_json::object();
    putName(patch, "file", result.patchFile);
    patch["format"] = result.patchBps ? "bps" : "ppf";
    patch["bytes"] = result.patchBytes;
    patch["changedRanges"] = result.patchRanges;
    if (result.patchBackup.empty()) {
      patch["backup"] = nullptr;
    } else {
      putName(patch, "backup", result.patchBackup);
    }
    document["patch"] = std::move(patch);
  }
  return jsonDocument(document);
}

// Counts moved files only: tracks shifted in their file do not raise it. It does not look at
// dryRun, so a dry run that plans moves warns as well.
std::string discMoveWarning(const DiscRepackResult& result) {
  if (result.moves.empty()) return "";
  const auto moved = static_cast<int64_t>(result.moves.size());
  return "torvex-pack: warning: " + withThousands(moved) + (moved == 1 ? " file" : " files") +
         " moved to new sectors: a game that finds its files by sector numbers of its own (in its executable or an "
         "index file) needs those tables patched to the new sectors\n";
}

}  // namespace torvex::pack
