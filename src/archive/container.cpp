/*
 * Converts entry headers between raw bytes and fields, computes how far apart entries lie, and
 * walks an archive from header to header. The walks go through readEntryAt, which seeks to an
 * absolute offset, checks the header and records the verdict in an ArchiveEntryInfo; its next()
 * gives the following offset. archiveEndOf then turns the info that stopped a walk into a reason,
 * using the file's size.
 */
#include "archive/container.h"

#include <cstring>

#include "common/bytes.h"
#include "common/sector.h"

namespace torvex {

bool hasArchiveMagic(const uint8_t* bytes) {
  return std::memcmp(bytes, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) == 0;
}

ArchiveEntryHeader loadEntryHeader(const uint8_t bytes[ENTRY_HEADER_SIZE]) {
  ArchiveEntryHeader header{};
  std::memcpy(header.magic, bytes, sizeof header.magic);
  header.reserved = bytes[7];
  header.packedSize = loadLeS32(bytes + 8);
  return header;
}

void storeEntryHeader(uint8_t bytes[ENTRY_HEADER_SIZE], uint8_t reserved, int32_t packedSize) {
  std::memcpy(bytes, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size());
  bytes[7] = reserved;
  storeLe32(bytes + 8, static_cast<uint32_t>(packedSize));
}

bool readEntryHeader(InputFile& stream, ArchiveEntryHeader& header) {
  uint8_t raw[ENTRY_HEADER_SIZE] = {};
  const std::size_t got = stream.read(raw, sizeof raw);
  // Filled even on failure: bytes that were not read stay zero from the initialiser.
  header = loadEntryHeader(raw);
  return got == sizeof raw && hasArchiveMagic(raw);
}

int64_t entrySectors(int64_t packedSize) {
  const int64_t end = packedSize + ENTRY_HEADER_SIZE;
  int64_t sectors = end / SECTOR_SIZE;
  // C++ division truncates toward zero, so a negative remainder needs one less to give the floor:
  // packedSize -13 gives end -1, quotient 0, corrected to -1, and a result of 0 sectors.
  if (end % SECTOR_SIZE < 0) --sectors;
  // With 2048-byte sectors, size 2035 ends at 2047 and takes 1 sector, while 2036 ends exactly at
  // 2048 and still takes 2.
  return sectors + 1;
}

int32_t entrySpan(int32_t packedSize) {
  // In 64 bits nothing overflows; floor division then makes the low 32 bits of the product
  // exactly what wrapping 32-bit arithmetic would give.
  const int64_t span = entrySectors(packedSize) * SECTOR_SIZE;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(span)));
}

EntryCheck readEntryAt(InputFile& stream, int64_t offset, ArchiveEntryInfo& info) {
  info = ArchiveEntryInfo{};
  info.offset = offset;
  uint8_t raw[ENTRY_HEADER_SIZE] = {};
  std::size_t got = 0;
  // A failed seek leaves got at 0, so it is reported as cutShort, just like the end of the file;
  // archiveEndOf separates the two by file size.
  if (stream.seekAbsolute(offset)) got = stream.read(raw, sizeof raw);
  info.header = loadEntryHeader(raw);
  if (got < sizeof raw) {
    info.check = EntryCheck::cutShort;
  } else if (!hasArchiveMagic(raw)) {
    info.check = EntryCheck::wrongMagic;
  } else if (info.header.packedSize < 0 || entrySpan(info.header.packedSize) <= 0) {
    // Either would send the walk backwards or round the same header.
    info.check = EntryCheck::damagedSize;
  } else {
    info.check = EntryCheck::ok;
  }
  return info.check;
}

SeekResult seekArchiveEntry(InputFile& stream, int index, WalkObserver& observer) {
  const int64_t from = stream.position();
  int64_t position = from;
  ArchiveEntryInfo info;
  const SeekResult result = seekItem(
      position, index,
      [&](int64_t start, int64_t& next) {
        if (readEntryAt(stream, start, info) != EntryCheck::ok) return false;
        next = info.next();
        return true;
      },
      observer);
  // The wanted entry is read again by the caller from its first byte.
  stream.seekAbsolute(result.end == SeekEnd::reached ? position : from);
  return result;
}

ArchiveEntryInfo walkArchive(InputFile& stream,
                             const std::function<bool(int, const ArchiveEntryInfo&)>& visit) {
  ArchiveEntryInfo info;
  int64_t offset = stream.position();
  for (int index = 0; readEntryAt(stream, offset, info) == EntryCheck::ok; ++index) {
    if (!visit(index, info)) break;
    // An ok check guarantees a positive span, so the offset grows on each turn. Because the next
    // read seeks to it, visit may move the stream.
    offset = info.next();
  }
  return info;
}

ArchiveEnd archiveEndOf(const ArchiveEntryInfo& last, int64_t fileSize) {
  switch (last.check) {
    case EntryCheck::ok:  // not met: the walk goes on while headers are ok
    case EntryCheck::cutShort:
      // The size says all 12 bytes exist, so the short read was a failure. Otherwise, with
      // fileSize 4100, an offset of 4096 gives shortHeader and one of 4100 or beyond gives
      // endOfFile.
      if (last.offset + ENTRY_HEADER_SIZE <= fileSize) return ArchiveEnd::readFailed;
      return last.offset < fileSize ? ArchiveEnd::shortHeader : ArchiveEnd::endOfFile;
    case EntryCheck::wrongMagic: return ArchiveEnd::noMagic;
    case EntryCheck::damagedSize: break;
  }
  return ArchiveEnd::damagedSize;
}

}  // namespace torvex
