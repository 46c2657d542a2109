// Archive file images for the tests: entries of a 12-byte header and coded data, each at
// the previous entry's start + entrySpan(packedSize), the gaps filled with a chosen byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test {

struct FixtureEntry {
  std::string coded;                  // the coded bytes written behind the header
  std::optional<int32_t> packedSize;  // the header's size field; default: coded.size()
  uint8_t reserved = 0;               // the header's byte 7
  std::string magic{"elfpak\x1A", 7};  // the header's first 7 bytes (change it to damage it)
};

// A well-formed entry around the coded bytes: its size field is their size.
FixtureEntry codedEntry(std::string coded);

struct ArchiveLayout {
  char fill = 0;  // the bytes between entries
  // true: the file ends where a next entry would begin (fill behind the last entry, as
  // archives come); false: it ends with the last entry's coded bytes.
  bool fillLastEntry = true;
  // Bytes to keep of the finished image (a truncated archive); nullopt keeps all.
  std::optional<std::size_t> truncateTo;
};

// The file offset at which each entry begins in buildArchive's image, one per entry.
std::vector<std::size_t> archiveEntryStarts(const std::vector<FixtureEntry>& entries);

// The file image. Entry k+1 starts at entry k's start + entrySpan(its packedSize); when
// that span is not positive (a damaged size) the span of the coded data's real size is
// used instead, so that later entries still follow. Coded bytes that would run past the
// next entry's start (a size faked smaller than the data) are cut there.
std::string buildArchive(const std::vector<FixtureEntry>& entries, const ArchiveLayout& layout = {});

// An archive of well-formed entries: each decoded entry coded with lzssEncode.
std::string archiveOf(const std::vector<std::string>& decodedEntries);

}  // namespace torvex::test
