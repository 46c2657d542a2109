// The archive container: entries of a 12-byte header and LZSS-coded data, each entry
// starting on a sector boundary, and the walk over its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/walk.h"
#include "platform/file.h"

namespace torvex {

inline constexpr int32_t ENTRY_HEADER_SIZE = 12;
// First bytes of every archive entry: "elfpak" and the byte 0x1A.
inline constexpr std::string_view ARCHIVE_MAGIC{"elfpak\x1A", 7};

// Bytes 0-6 the magic, byte 7 never examined, bytes 8-11 the number of coded bytes that
// follow the header (little-endian, signed).
struct ArchiveEntryHeader {
  uint8_t magic[7];
  uint8_t reserved;
  int32_t packedSize;
};

// True when the bytes (at least 7) begin with ARCHIVE_MAGIC.
bool hasArchiveMagic(const uint8_t* bytes);

// The header's fields from its 12 bytes, and the 12 bytes of a header: the magic, the
// reserved byte, packedSize. Every reader and writer of entry headers goes through these.
ArchiveEntryHeader loadEntryHeader(const uint8_t bytes[ENTRY_HEADER_SIZE]);
void storeEntryHeader(uint8_t bytes[ENTRY_HEADER_SIZE], uint8_t reserved, int32_t packedSize);

// Reads 12 bytes at the current position; true when all 12 were read and the magic
// matches. The stream advances by the bytes read.
bool readEntryHeader(InputFile& stream, ArchiveEntryHeader& header);

// Sectors an entry spans, from its header's first byte to the next entry's:
// floor((packedSize + 12) / SECTOR_SIZE) + 1, the division rounding down for every value.
int64_t entrySectors(int64_t packedSize);

// Distance from an entry's first byte to the next entry's first byte:
// SECTOR_SIZE * (floor((packedSize + 12) / SECTOR_SIZE) + 1), as signed 32-bit arithmetic
// gives it (a size within 2059 of INT32_MAX wraps to a negative span). Defined for every
// value.
int32_t entrySpan(int32_t packedSize);

// What the header at one position says, checked in one place.
enum class EntryCheck {
  ok,
  cutShort,     // fewer than 12 bytes: the end of the file
  wrongMagic,   // no entry here
  damagedSize,  // a negative size, or one whose span does not lead forward
};

struct ArchiveEntryInfo {
  int64_t offset = 0;  // of the header's first byte
  ArchiveEntryHeader header{};
  EntryCheck check = EntryCheck::cutShort;
  int64_t next() const { return offset + entrySpan(header.packedSize); }
};

// Reads and checks the header at `offset`; the stream then stands behind the bytes read.
// Every walk over the entries ends at the first header that is not ok.
EntryCheck readEntryAt(InputFile& stream, int64_t offset, ArchiveEntryInfo& info);

// Brings an archive standing at entry 0 to entry `index` by walking the headers. On
// `reached` the stream stands at the first byte of the wanted entry's header; on any other
// end where it stood before. A header that is not ok ends the archive where it is met.
SeekResult seekArchiveEntry(InputFile& stream, int index, WalkObserver& observer);

// Every entry from the stream's position on, in order: visit(index, info) for each header
// that is ok, until one is not (returned: its info, why the walk ended and where) or visit
// returns false (returned: the info of the entry last visited).
ArchiveEntryInfo walkArchive(InputFile& stream,
                             const std::function<bool(int, const ArchiveEntryInfo&)>& visit);

// Why a walk over an archive's entries ended, at the first header that is not an entry.
enum class ArchiveEnd {
  endOfFile,    // no byte left where the next header would begin
  shortHeader,  // 1 to 11 bytes left there: a header cut short
  noMagic,      // 12 bytes there, not beginning with the magic
  damagedSize,  // a negative size, or one whose span does not lead forward
  readFailed,   // a whole header by the file's size that could not be read
};

// The end of the walk over a file of fileSize bytes, from the info walkArchive returned.
ArchiveEnd archiveEndOf(const ArchiveEntryInfo& last, int64_t fileSize);

}  // namespace torvex
