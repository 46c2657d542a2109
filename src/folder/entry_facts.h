// The facts of one archive entry that both `list` and the unpacked folder's manifest give:
// where it lies, its header's fields, what it decodes to, and what kind of data it holds;
// and the one table of the names these kinds and a walk's end have in JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/container.h"

namespace torvex::pack {

// A table of the names an enum's values have in JSON, looked up both ways.
template <typename Enum>
struct NamedValue {
  Enum value;
  const char* name;
};

template <typename Enum, std::size_t N>
const char* nameIn(const NamedValue<Enum> (&table)[N], Enum value) {
  for (const NamedValue<Enum>& row : table) {
    if (row.value == value) return row.name;
  }
  return table[0].name;  // not met: every value has its row
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueIn(const NamedValue<Enum> (&table)[N], std::string_view name) {
  for (const NamedValue<Enum>& row : table) {
    if (name == row.name) return row.value;
  }
  return std::nullopt;
}

// What an entry (or a file) holds, as torvex classifies it.
enum class EntryKind { raw, bmp, data };

// The kind of classifyEntry's class.
EntryKind entryKindOfClass(int entryClass);

struct EntryFacts {
  int index = 0;
  int64_t offset = 0;
  int32_t packedSize = 0;  // an archive's entries only
  uint8_t reserved = 0;
  int64_t decodedSize = 0;
  EntryKind kind = EntryKind::data;
};

// Names in JSON ("raw", "bmp", "data"; "endOfFile", "shortHeader", ...), and back.
const char* entryKindName(EntryKind kind);
std::optional<EntryKind> entryKindOfName(std::string_view name);
const char* archiveEndName(ArchiveEnd end);
std::optional<ArchiveEnd> archiveEndOfName(std::string_view name);

}  // namespace torvex::pack
