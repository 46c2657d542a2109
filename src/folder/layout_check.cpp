/*
 * Finds the first point where a manifest's layout disagrees with an archive, and words it for the
 * user. With an original at hand, readArchiveHeaders walks it into plain records and
 * compareWithOriginal holds the manifest against them; checkOwnLayout needs the manifest alone.
 * Both checks stop at the first difference and return a LayoutProblem, which converts to false
 * when nothing was found. layoutProblemText then turns that record into a message.
 */
#include "folder/layout_check.h"

#include <algorithm>

#include "folder/entry_facts.h"
#include "folder/file_access.h"
#include "platform/file.h"

namespace torvex::pack {

namespace {

constexpr const char* START_AFRESH = " (unpack again to start afresh)";

LayoutProblem differs(ManifestPlace place, int entry, const char* field, const std::string& value,
                      const std::string& truth) {
  return {.fault = LayoutFault::notOriginals,
          .place = place,
          .entry = entry,
          .field = field,
          .value = value,
          .truth = truth};
}

// The first of one entry's header fields that is not the original's.
LayoutProblem compareEntry(const ManifestEntry& entry, const HeaderFacts& header) {
  // Equal values give a default LayoutProblem, which tests as false, so the checks below fall
  // through to the next field. Taking int64_t lets one lambda serve all three field types, and
  // makes the reserved byte print as a number.
  const auto field = [&](const char* name, int64_t value, int64_t truth) {
    return value == truth ? LayoutProblem{}
                          : differs(ManifestPlace::entry, entry.index, name, std::to_string(value),
                                    std::to_string(truth));
  };
  if (LayoutProblem p = field("offset", entry.offset, header.offset)) return p;
  if (LayoutProblem p = field("packedSize", entry.packedSize, header.packedSize)) return p;
  return field("reserved", entry.reserved, header.reserved);
}

std::string placeText(const LayoutProblem& problem) {
  switch (problem.place) {
    case ManifestPlace::entry: return "entry " + std::to_string(problem.entry) + ": ";
    case ManifestPlace::end: return "end: ";
    case ManifestPlace::trailing: return "trailing: ";
    // A problem of the whole document, such as a wrong entry count, has no place to name.
    default: return "";
  }
}

// The count comes as text, already formatted in the problem, so the singular is chosen by
// comparing with "1".
std::string entries(const std::string& count) { return count + (count == "1" ? " entry" : " entries"); }

}  // namespace

bool readArchiveHeaders(Host& host, const std::string& path, ArchiveHeaders& headers, std::string& error) {
  // Clears what an earlier call left, since the walk below only appends.
  headers = ArchiveHeaders{};
  InputFile archive;
  FileFacts facts;
  if (!archive.open(host, path) || !host.fileFacts(path, facts)) {
    error = hostFailure(host, "cannot open " + path + " for reading");
    return false;
  }
  headers.size = facts.size;
  const ArchiveEntryInfo last = walkArchive(archive, [&](int, const ArchiveEntryInfo& walked) {
    headers.entries.push_back(
        {.offset = walked.offset, .packedSize = walked.header.packedSize, .reserved = walked.header.reserved});
    return true;
  });
  // What the walk returns describes where it stopped, not one more entry; its offset becomes the
  // end, and archiveEndOf weighs it against the file size set above.
  headers.endOffset = last.offset;
  headers.endReason = archiveEndOf(last, headers.size);
  // The entries met before the failed read stay in headers, so they count as the whole archive
  // only when this function returns true.
  if (headers.endReason == ArchiveEnd::readFailed) {
    error = "cannot read the entry header at offset " + std::to_string(last.offset) + " of " + path;
    return false;
  }
  return true;
}

LayoutProblem compareWithOriginal(const Manifest& manifest, const ArchiveHeaders& original) {
  // The counts must agree before the loop, which indexes both lists with the same k and would run
  // past the original's entries if the manifest had more.
  if (manifest.entries.size() != original.entries.size()) {
    return {.fault = LayoutFault::entryCount,
            .field = "entries",
            .value = std::to_string(manifest.entries.size()),
            .truth = std::to_string(original.entries.size())};
  }
  for (std::size_t k = 0; k < manifest.entries.size(); ++k) {
    if (LayoutProblem p = compareEntry(manifest.entries[k], original.entries[k])) return p;
  }
  if (manifest.endReason != original.endReason) {
    return differs(ManifestPlace::end, -1, "reason", archiveEndName(manifest.endReason),
                   archiveEndName(original.endReason));
  }
  if (manifest.endOffset != original.endOffset) {
    return differs(ManifestPlace::end, -1, "offset", std::to_string(manifest.endOffset),
                   std::to_string(original.endOffset));
  }
  // Held at 0 should the end offset lie past the end of the file: a size of 5000 with an end at
  // 6144 gives 0, not -1144, while an end at 4096 gives 904.
  const int64_t trailing = std::max<int64_t>(0, original.size - original.endOffset);
  if (manifest.trailingSize != trailing) {
    return differs(ManifestPlace::trailing, -1, "size", std::to_string(manifest.trailingSize),
                   std::to_string(trailing));
  }
  return {};
}

// Follows the offsets as a chain from 0. If the first entry spans 4096 bytes, the second must be
// at 4096; one at 6144 is reported with value 6144 and truth 4096. A manifest without entries
// passes.
LayoutProblem checkOwnLayout(const Manifest& manifest) {
  int64_t next = 0;  // where the walk looks for the next entry
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.offset != next) {
      return {.fault = LayoutFault::walkDoesNotLead,
              .place = ManifestPlace::entry,
              .entry = entry.index,
              .field = "offset",
              .value = std::to_string(entry.offset),
              .truth = std::to_string(next)};
    }
    // The offset equals next at this point, so the expected position grows by exactly the span of
    // each entry.
    next = entry.offset + entrySpan(entry.packedSize);
  }
  return {};
}

std::string layoutProblemText(const LayoutProblem& p, const std::string& original) {
  const std::string field = placeText(p) + "\"" + p.field + "\" ";
  // There is no default case: a record without a fault breaks out and gives an empty string.
  switch (p.fault) {
    case LayoutFault::none:
      break;
    case LayoutFault::entryCount:
      return "\"entries\" lists " + entries(p.value) + " but " + original + " has " + p.truth +
             "; the manifest's layout must be the original's" + START_AFRESH;
    case LayoutFault::notOriginals:
      return field + "is " + p.value + " but " + original + " has " + p.truth +
             "; the manifest's layout must be the original's" + START_AFRESH;
    case LayoutFault::walkDoesNotLead: {
      // Entry 0 has no entry before it to name, so it gets its own wording. For a later one truth
      // is where the one before ends: entry 2 at 6144 with truth 4096 reads "the sectors of entry
      // 1 end at 4096".
      const std::string where = p.entry == 0 ? "the first entry begins at 0, where torvex's walk starts"
                                             : "the sectors of entry " + std::to_string(p.entry - 1) + " end at " +
                                                   p.truth + ", where torvex's walk looks for the next entry";
      return field + "is " + p.value + " but " + where +
             "; with no original to follow, each entry must begin where the one before ends" + START_AFRESH;
    }
  }
  return "";
}

}  // namespace torvex::pack
