// The manifest's layout held against what torvex's walk of an archive meets: the original's
// entry headers when the original is the file that was unpacked, else the layout itself,
// which must then lead the walk from one entry to the next. Pure checks over records, and
// the walk of an original's headers that feeds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/container.h"
#include "folder/manifest.h"
#include "folder/manifest_fault.h"
#include "platform/host.h"

namespace torvex::pack {

// One entry header as a walk over an archive met it.
struct HeaderFacts {
  int64_t offset = 0;
  int32_t packedSize = 0;
  uint8_t reserved = 0;
};

// Every entry header of an archive, in order, and where and why the walk over them ended.
struct ArchiveHeaders {
  std::vector<HeaderFacts> entries;
  ArchiveEnd endReason = ArchiveEnd::endOfFile;
  int64_t endOffset = 0;
  int64_t size = 0;  // the file's bytes
};

enum class LayoutFault {
  none,
  entryCount,       // another number of entries than the original has
  notOriginals,     // a field of the layout other than the original's
  walkDoesNotLead,  // no original: an entry other than where the walk looks for it
};

struct LayoutProblem {
  LayoutFault fault = LayoutFault::none;
  ManifestPlace place = ManifestPlace::document;  // entry, end or trailing
  int entry = -1;
  std::string field{};
  std::string value{};  // the manifest's
  std::string truth{};  // the original's, or where the walk looks
  explicit operator bool() const { return fault != LayoutFault::none; }
};

// The original's headers from its first byte on, as list and unpack walk them (the headers
// alone, nothing decoded). False with the reason in error when the file cannot be read.
bool readArchiveHeaders(Host& host, const std::string& path, ArchiveHeaders& headers, std::string& error);

// The first field of the manifest's layout that is not the original's, in the order of the
// manifest's text: the count of entries, then each entry's offset, packedSize and reserved
// byte, the end's reason and offset, the trailing size. None when all agree.
LayoutProblem compareWithOriginal(const Manifest& manifest, const ArchiveHeaders& original);

// With no original to follow, the first entry that torvex's walk of the file written from
// the manifest would not meet: the first entry not at 0, or one that does not begin where
// the sectors of the one before end. (Order, overlaps and the end are parseManifest's.)
LayoutProblem checkOwnLayout(const Manifest& manifest);

// The problem as the rest of a line for standard error, after "MANIFEST: ": where, the field,
// both values, and what to do. original names the original's file.
std::string layoutProblemText(const LayoutProblem& problem, const std::string& original);

}  // namespace torvex::pack
