// The facts of one archive entry that both `list` and the unpacked folder's manifest give:
// where it lies, its header's fields, what it decodes to, and what kind of data it holds;
// and the one table of the names these kinds and a walk's end have in JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/container.h"

namespace torvex::pack {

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
