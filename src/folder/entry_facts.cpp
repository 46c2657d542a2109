/*
 * Turns an entry's class into its EntryKind and looks up the JSON names of both enums in either
 * direction, one table per enum serving both lookups.
 */
#include "folder/entry_facts.h"

#include "convert/converter.h"

namespace torvex::pack {

namespace {

constexpr NamedValue<EntryKind> KIND_NAMES[] = {
    {EntryKind::raw, "raw"}, {EntryKind::bmp, "bmp"}, {EntryKind::data, "data"}};

// An ArchiveEnd without a row here would be given the first row's name, endOfFile, so a new value
// needs its row.
constexpr NamedValue<ArchiveEnd> END_NAMES[] = {
    {ArchiveEnd::endOfFile, "endOfFile"}, {ArchiveEnd::shortHeader, "shortHeader"},
    {ArchiveEnd::noMagic, "noMagic"},     {ArchiveEnd::damagedSize, "damagedSize"},
    {ArchiveEnd::readFailed, "readFailed"},
};

}  // namespace

EntryKind entryKindOfClass(int entryClass) {
  // Bits outside the mask have no say in the kind.
  switch (entryClass & ENTRY_KIND_MASK) {
    case ENTRY_RAW_IMAGE: return EntryKind::raw;
    case ENTRY_BMP: return EntryKind::bmp;
    default: return EntryKind::data;
  }
}

const char* entryKindName(EntryKind kind) { return nameIn(KIND_NAMES, kind); }

std::optional<EntryKind> entryKindOfName(std::string_view name) { return valueIn(KIND_NAMES, name); }

const char* archiveEndName(ArchiveEnd end) { return nameIn(END_NAMES, end); }

std::optional<ArchiveEnd> archiveEndOfName(std::string_view name) { return valueIn(END_NAMES, name); }

}  // namespace torvex::pack
