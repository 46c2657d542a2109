/*
 * Turns the figures of repacked entries into text and JSON. The table takes two passes, since a
 * column's width is known only once every cell has been formatted: the first builds the rows and
 * widens the columns, the second pads and joins them. Table and JSON share the same state words.
 */
#include "pack/repack_report.h"

#include <algorithm>
#include <array>

#include "archive/container.h"
#include "common/text_format.h"

namespace torvex::pack {

namespace {

// The words also go into the JSON as its "state" value, so a rewording here changes that output
// too.
const char* stateWord(EntryState state) {
  switch (state) {
    case EntryState::changed:
      return "changed";
    case EntryState::copied:
      return "copied";
    case EntryState::codedAfresh:
      return "coded afresh";
  }
  return "";
}

constexpr std::size_t COLUMNS = 4;
constexpr std::array<const char*, COLUMNS> HEADINGS = {"entry", "sectors", "coded bytes", "room left"};

std::array<std::string, COLUMNS> cellsOf(const RoomLeft& entry) {
  return {std::to_string(entry.index), withThousands(entry.sectors), withThousands(entry.codedSize),
          withThousands(entry.room)};
}

void padLeft(std::string& line, const std::string& cell, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping: width 5 and a cell of 2 give 3 spaces, a
  // cell longer than the width gives none.
  line.append(width - std::min(width, cell.size()), ' ');
  line += cell;
}

}  // namespace

// Not clamped: a span shorter than header and code together gives a negative room.
int64_t roomLeft(int64_t spanBytes, int64_t codedSize) { return spanBytes - ENTRY_HEADER_SIZE - codedSize; }

std::string roomTable(const std::vector<RoomLeft>& entries) {
  if (entries.empty()) return "";
  std::vector<std::array<std::string, COLUMNS>> rows;
  rows.reserve(entries.size());
  std::array<std::size_t, COLUMNS> width{};
  for (std::size_t c = 0; c < COLUMNS; ++c) width[c] = std::char_traits<char>::length(HEADINGS[c]);
  for (const RoomLeft& entry : entries) {
    rows.push_back(cellsOf(entry));
    for (std::size_t c = 0; c < COLUMNS; ++c) width[c] = std::max(width[c], rows.back()[c].size());
  }
  std::string text;
  for (std::size_t c = 0; c < COLUMNS; ++c) {
    if (c != 0) text += "  ";
    padLeft(text, HEADINGS[c], width[c]);
  }
  text += "\n";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      if (c != 0) text += "  ";
      padLeft(text, rows[k][c], width[c]);
    }
    // The state word comes last, unpadded and without a heading; rows[k] was built from
    // entries[k], so the index serves both.
    text += std::string("  ") + stateWord(entries[k].state) + "\n";
  }
  return text;
}

std::string roomChangeText(const RoomLeft& entry) {
  std::string text = "; room ";
  if (entry.roomBefore) text += withThousands(*entry.roomBefore) + " -> ";
  text += withThousands(entry.room) + " bytes";
  if (entry.roomGained) text += ", " + withThousands(*entry.roomGained) + " gained by --best";
  return text;
}

nlohmann::ordered_json roomJson(const RoomLeft& entry) {
  nlohmann::ordered_json json = {{"index", entry.index},          {"state", stateWord(entry.state)},
                                 {"sector", entry.sector},        {"sectors", entry.sectors},
                                 {"spanBytes", entry.spanBytes},  {"codedSize", entry.codedSize},
                                 {"packedSize", entry.packedSize}, {"room", entry.room}};
  // An unknown value leaves its key out instead of writing null.
  if (entry.roomBefore) json["roomBefore"] = *entry.roomBefore;
  if (entry.roomGained) json["roomGained"] = *entry.roomGained;
  return json;
}

}  // namespace torvex::pack
