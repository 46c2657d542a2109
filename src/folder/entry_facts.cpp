#include "folder/entry_facts.h"

#include <iterator>

#include "convert/converter.h"

namespace torvex::pack {

namespace {

struct KindName {
  EntryKind kind;
  const char* name;
};
constexpr KindName KIND_NAMES[] = {{EntryKind::raw, "raw"}, {EntryKind::bmp, "bmp"}, {EntryKind::data, "data"}};

struct EndName {
  ArchiveEnd end;
  const char* name;
};
constexpr EndName END_NAMES[] = {
    {ArchiveEnd::endOfFile, "endOfFile"}, {ArchiveEnd::shortHeader, "shortHeader"},
    {ArchiveEnd::noMagic, "noMagic"},     {ArchiveEnd::damagedSize, "damagedSize"},
    {ArchiveEnd::readFailed, "readFailed"},
};

}  // namespace

EntryKind entryKindOfClass(int entryClass) {
  switch (entryClass & ENTRY_KIND_MASK) {
    case ENTRY_RAW_IMAGE: return EntryKind::raw;
    case ENTRY_BMP: return EntryKind::bmp;
    default: return EntryKind::data;
  }
}

const char* entryKindName(EntryKind kind) {
  for (const KindName& row : KIND_NAMES) {
    if (row.kind == kind) return row.name;
  }
  return "data";
}

std::optional<EntryKind> entryKindOfName(std::string_view name) {
  for (const KindName& row : KIND_NAMES) {
    if (name == row.name) return row.kind;
  }
  return std::nullopt;
}

const char* archiveEndName(ArchiveEnd end) {
  for (const EndName& row : END_NAMES) {
    if (row.end == end) return row.name;
  }
  return "endOfFile";
}

std::optional<ArchiveEnd> archiveEndOfName(std::string_view name) {
  for (const EndName& row : END_NAMES) {
    if (name == row.name) return row.end;
  }
  return std::nullopt;
}

}  // namespace torvex::pack
