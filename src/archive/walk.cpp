/*
 * Steps from header to header through an archive, handing each usable entry to the callback and
 * recording where and why it stopped.
 */
#include "archive/walk.h"

#include <cstring>

#include "common/constants.h"

namespace torvex {

// The sign is tested first, so entrySpan gets no negative size here; a span of zero or less would
// keep the walk from advancing.
bool entrySizeUsable(int32_t packedSize) { return packedSize >= 0 && entrySpan(packedSize) > 0; }

WalkEnd walkArchive(InputFile& archive, const std::function<bool(const WalkedEntry&)>& visit) {
  WalkEnd end;
  int64_t offset = 0;
  for (int index = 0;; ++index) {
    // Set before the tests, so the returns for a bad or missing header need add only the reason.
    end.offset = offset;
    end.entries = index;
    archive.seekAbsolute(offset);
    uint8_t raw[ENTRY_HEADER_SIZE];
    const std::size_t got = archive.read(raw, sizeof raw);
    if (got < sizeof raw) {
      end.reason = got == 0 ? ArchiveEnd::endOfFile : ArchiveEnd::shortHeader;
      return end;
    }
    if (std::memcmp(raw, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) != 0) {
      end.reason = ArchiveEnd::noMagic;
      return end;
    }
    // The header test of the container, on the bytes already read.
    archive.seekAbsolute(offset);
    WalkedEntry entry;
    entry.index = index;
    entry.offset = offset;
    readEntryHeader(archive, entry.header);
    if (!entrySizeUsable(entry.header.packedSize)) {
      end.reason = ArchiveEnd::damagedSize;
      return end;
    }
    const int64_t next = offset + entrySpan(entry.header.packedSize);
    if (!visit(entry)) {
      // The entry just visited counts as walked: stopping at index 0 gives entries = 1.
      end.offset = next;
      end.entries = index + 1;
      end.reason = ArchiveEnd::endOfFile;
      return end;
    }
    offset = next;
  }
}

}  // namespace torvex
