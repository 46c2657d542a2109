#include "archive/container.h"

#include <cstring>

#include "common/bytes.h"
#include "common/constants.h"
#include "driver/batch.h"

namespace torvex {

namespace {

// True when the entry's size places the next entry ahead of this one. Negative sizes are
// damage, and so are the sizes whose 32-bit span wraps below zero: either would send the
// walk backwards or round the same header.
bool sizeIsUsable(int32_t packedSize) { return packedSize >= 0 && entrySpan(packedSize) > 0; }

}  // namespace

bool readEntryHeader(InputFile& stream, ArchiveEntryHeader& header) {
  uint8_t raw[ENTRY_HEADER_SIZE] = {};
  const std::size_t got = stream.read(raw, sizeof raw);
  std::memcpy(header.magic, raw, sizeof header.magic);
  header.reserved = raw[7];
  header.packedSize = loadLeS32(raw + 8);
  return got == sizeof raw && std::memcmp(raw, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) == 0;
}

int32_t entrySpan(int32_t packedSize) {
  // In 64 bits nothing overflows; floor division then makes the low 32 bits of the product
  // exactly what wrapping 32-bit arithmetic would give.
  const int64_t end = static_cast<int64_t>(packedSize) + ENTRY_HEADER_SIZE;
  int64_t sectors = end / SECTOR_SIZE;
  if (end % SECTOR_SIZE < 0) --sectors;
  const int64_t span = (sectors + 1) * SECTOR_SIZE;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(span)));
}

int seekArchiveEntry(Console& console, InputFile& stream, int index) {
  ArchiveEntryHeader header{};
  int skipped = 0;
  int result = 0;
  bool ended = false;
  while (skipped < index) {
    if (!readEntryHeader(stream, header) || !sizeIsUsable(header.packedSize)) {
      result = skipped;
      ended = true;
      break;
    }
    stream.seekRelative(static_cast<int64_t>(entrySpan(header.packedSize)) - ENTRY_HEADER_SIZE);
    ++skipped;
    if (skipped % SKIP_MARK_INTERVAL == 0) printMessage(console, MSG_PROGRESS);
    if (pollBreak(console) == -1) {
      printMessage(console, MSG_ABORTED);
      return -1;
    }
  }
  if (!ended) {
    // The wanted entry: present, it is read again by the caller from its first byte. For
    // entry 0 the result is 0 in any case and the stream goes back to offset 0.
    const int64_t headerStart = stream.position();
    const bool present = readEntryHeader(stream, header) && sizeIsUsable(header.packedSize);
    result = present ? 0 : skipped;
    if (result == 0) stream.seekAbsolute(headerStart);
  }
  if (skipped >= SKIP_MARK_INTERVAL) printMessage(console, MSG_NEWLINE);
  return result;
}

}  // namespace torvex
