// The walk over an archive's entries in file order, as far as they can be walked: the one
// set of end rules for every reader of archives. It decodes nothing and prints nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/container.h"
#include "platform/file.h"

namespace torvex {

// Why a walk ended.
enum class ArchiveEnd {
  endOfFile,    // no byte left where the next header would begin
  shortHeader,  // 1 to 11 bytes left there: a header cut short
  noMagic,      // 12 bytes there, not beginning with the magic
  damagedSize,  // a negative size, or one whose span does not lead forward
};

struct WalkedEntry {
  int index = 0;       // 0, 1, 2, ... in file order (the numbers of -N)
  int64_t offset = 0;  // of the header's first byte
  ArchiveEntryHeader header{};
};

struct WalkEnd {
  ArchiveEnd reason = ArchiveEnd::endOfFile;
  int64_t offset = 0;  // where the header that is missing, short or damaged would begin
  int entries = 0;     // entries walked
};

// Calls visit for every entry from the archive's start. visit may read from the stream;
// the walk sets it at the next entry itself (entry start + entrySpan). visit returns false
// to stop the walk early (the end then reads as the end of the file at the next entry).
WalkEnd walkArchive(InputFile& archive, const std::function<bool(const WalkedEntry&)>& visit);

// True when a header read at some offset is an entry the walk goes through.
bool entrySizeUsable(int32_t packedSize);

}  // namespace torvex
