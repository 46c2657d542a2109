/*
 * Builds archive images in memory, with settings that can make a size field disagree with its
 * data. The start of each entry is worked out first from the size fields alone; the image is then
 * grown entry by entry to those starts, and truncation comes last. Both steps take their distances
 * from spanOf, so the reported starts and the written bytes agree.
 */
#include "support/archive_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "archive/container.h"
#include "common/bytes.h"
#include "support/lzss_encoder.h"

namespace torvex::test {

namespace {

// An explicit packedSize wins even when it is zero or negative; the coded bytes are counted only
// when it is unset.
int32_t sizeField(const FixtureEntry& entry) {
  return entry.packedSize ? *entry.packedSize : static_cast<int32_t>(entry.coded.size());
}

std::size_t spanOf(const FixtureEntry& entry) {
  const int32_t span = entrySpan(sizeField(entry));
  if (span > 0) return static_cast<std::size_t>(span);
  return static_cast<std::size_t>(entrySpan(static_cast<int32_t>(entry.coded.size())));
}

}  // namespace

FixtureEntry codedEntry(std::string coded) {
  FixtureEntry entry;
  entry.coded = std::move(coded);
  return entry;
}

std::vector<std::size_t> archiveEntryStarts(const std::vector<FixtureEntry>& entries) {
  std::vector<std::size_t> starts;
  std::size_t start = 0;
  for (const FixtureEntry& entry : entries) {
    starts.push_back(start);
    start += spanOf(entry);
  }
  return starts;
}

std::string buildArchive(const std::vector<FixtureEntry>& entries, const ArchiveLayout& layout) {
  const std::vector<std::size_t> starts = archiveEntryStarts(entries);
  std::string image;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const FixtureEntry& entry = entries[k];
    if (entry.magic.size() != 7) throw std::invalid_argument("an entry magic is 7 bytes");
    std::string header = entry.magic;
    header.push_back(static_cast<char>(entry.reserved));
    uint8_t size[4];
    storeLe32(size, static_cast<uint32_t>(sizeField(entry)));
    header.append(reinterpret_cast<const char*>(size), 4);

    const std::size_t start = starts[k];
    const std::string body = header + entry.coded;
    // From the second entry on, the image already ends exactly at start, because the previous
    // round resized it to there.
    if (image.size() < start) image.resize(start, layout.fill);
    image.resize(std::max(image.size(), start + body.size()), layout.fill);
    image.replace(start, body.size(), body);
    const bool last = k + 1 == entries.size();
    // The last entry is never cut: with a size faked too small, its surplus coded bytes stay in
    // the image.
    if (!last || layout.fillLastEntry) {
      const std::size_t next = start + spanOf(entry);
      if (image.size() < next) image.resize(next, layout.fill);
      if (!last) image.resize(next);  // the next entry's bytes begin here
    }
  }
  // Truncation can only shorten; a limit at or beyond the image's end changes nothing.
  if (layout.truncateTo && *layout.truncateTo < image.size()) image.resize(*layout.truncateTo);
  return image;
}

std::string archiveOf(const std::vector<std::string>& decodedEntries) {
  std::vector<FixtureEntry> entries;
  for (const std::string& data : decodedEntries) entries.push_back(codedEntry(lzssEncode(data)));
  return buildArchive(entries);
}

}  // namespace torvex::test
