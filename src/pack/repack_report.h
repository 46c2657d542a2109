// The room left in each entry's sectors, as repack reports it: the arithmetic, the table of
// every entry and each entry's JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::pack {

enum class EntryState { changed, copied, codedAfresh };

// One entry as the new file holds it.
struct RoomLeft {
  int index = 0;
  EntryState state = EntryState::copied;
  int64_t sector = 0;      // its first sector in the new file
  int64_t sectors = 0;     // the sectors it spans
  int64_t spanBytes = 0;   // from its header to the end of its sectors, or of the file where that ends inside them
  int64_t codedSize = 0;   // its code's own length
  int64_t packedSize = 0;  // its header's packed size: the code, lengthened where that keeps its sectors
  int64_t room = 0;        // roomLeft(spanBytes, codedSize)
  std::optional<int64_t> roomBefore{};  // changed: its room in the original
  std::optional<int64_t> roomGained{};  // changed under --best: room over the standard level's code
};

// The bytes of an entry's span that neither its header nor its code takes. The code may
// grow by all of them but one: a code that fills its sectors exactly spans one more.
int64_t roomLeft(int64_t spanBytes, int64_t codedSize);

// The table of every entry, one line each (entry, sectors, coded bytes, room left, what
// became of it) under a line of headings; "" for no entries.
std::string roomTable(const std::vector<RoomLeft>& entries);

// A changed entry's room, for the end of its line: before the edit and now, and what --best
// gained where that was measured.
std::string roomChangeText(const RoomLeft& entry);

// The entry's object in the report's "room" list (roomBefore and roomGained where known).
nlohmann::ordered_json roomJson(const RoomLeft& entry);

}  // namespace torvex::pack
