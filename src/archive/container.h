// The archive container: entries of a 12-byte header and LZSS-coded data, each entry
// starting on a sector boundary, and the walk that brings an archive to a numbered entry.
#pragma once

#include <cstdint>

#include "driver/messages.h"
#include "platform/file.h"

namespace torvex {

inline constexpr int32_t ENTRY_HEADER_SIZE = 12;
// One progress mark is printed per this many entries skipped.
inline constexpr int SKIP_MARK_INTERVAL = 12;

// Bytes 0-6 the magic, byte 7 never examined, bytes 8-11 the number of coded bytes that
// follow the header (little-endian, signed).
struct ArchiveEntryHeader {
  uint8_t magic[7];
  uint8_t reserved;
  int32_t packedSize;
};

// Reads 12 bytes at the current position; true when all 12 were read and the magic
// matches. The stream advances by the bytes read.
bool readEntryHeader(InputFile& stream, ArchiveEntryHeader& header);

// Distance from an entry's first byte to the next entry's first byte:
// SECTOR_SIZE * (floor((packedSize + 12) / SECTOR_SIZE) + 1), as signed 32-bit arithmetic
// gives it (a size within 2059 of INT32_MAX wraps to a negative span). Defined for every
// value.
int32_t entrySpan(int32_t packedSize);

// Brings an archive positioned at offset 0 to entry `index` by walking the headers.
//   0      the stream stands at the first byte of the header of entry `index`
//   n > 0  only the entries 0 to n - 1 exist (the caller reports the range)
//   -1     Ctrl-C while entries were skipped; MSG_ABORTED has been printed
// A short header, a wrong magic or a damaged size (negative, or one whose span does not
// lead forward) ends the archive where it is met. One MSG_PROGRESS mark is printed per
// SKIP_MARK_INTERVAL entries skipped, and a line of marks is ended with MSG_NEWLINE unless
// the walk was stopped by Ctrl-C.
int seekArchiveEntry(Console& console, InputFile& stream, int index);

}  // namespace torvex
