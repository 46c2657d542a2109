#include "pack/repack_archive.h"

#include <algorithm>
#include <span>

#include "archive/container.h"
#include "archive/copied_code.h"
#include "archive/lzss_encoder.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "folder/file_access.h"
#include "folder/unpacked_folder.h"
#include "pack/repack_failure.h"
#include "pack/repack_report.h"
#include "picture/replace_picture.h"

namespace torvex::pack {

namespace {

// A failure of one entry: told, and the archive goes on to the next entry, so that one run
// names every entry that needs mending.
bool concernsOneEntry(RepackFailure failure) {
  return failure == RepackFailure::entryUnreadable || failure == RepackFailure::entryDoesNotFit;
}

}  // namespace

RepackError newData(Repack& run, const ManifestEntry& entry, EntryPlan& plan, Bytes& data) {
  if (plan.newBytesMade) {
    data = std::move(plan.newBytes);
    plan.newBytes = Bytes();
    plan.newBytesMade = false;
    return {};
  }
  std::string error;
  if (!readWholeFile(run.host, inFolder(run.folder, entry.data), data, error) ||
      !writeEditedPictures(run.host, run.folder, plan.editedPictures, run.palettes, data, plan.pictureChanges, error)) {
    return {.failure = RepackFailure::entryUnreadable, .entry = entry.index, .told = std::move(error)};
  }
  if (plan.pictureChanges.empty()) plan.editedPictures.clear();
  return {};
}

namespace {

// An entry with edited pictures: its new bytes made before it is placed, so that one whose
// pictures were all saved again without a change is copied as it was; kept for its coding.
RepackError settlePictures(Repack& run, const ManifestEntry& entry, EntryPlan& plan) {
  if (plan.editedPictures.empty()) return {};
  RepackError failed = newData(run, entry, plan, plan.newBytes);
  plan.newBytesMade = !failed && (plan.changed() || !run.originalOk);
  if (!plan.newBytesMade) plan.newBytes = Bytes();
  return failed;
}

// Zeros over [from, to) of out.
bool writeZeros(OutputFile& out, int64_t from, int64_t to) {
  static constexpr uint8_t ZEROS[4096] = {};
  out.seekAbsolute(from);
  for (int64_t at = from; at < to;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(to - at, sizeof ZEROS));
    if (out.write(ZEROS, n) != n) return false;
    at += static_cast<int64_t>(n);
  }
  return true;
}

// A coded entry at offset: its header, its code, and zeros to end.
bool writeCoded(OutputFile& out, int64_t offset, uint8_t reserved, const std::vector<uint8_t>& code, int64_t end) {
  uint8_t header[ENTRY_HEADER_SIZE];
  storeEntryHeader(header, reserved, static_cast<int32_t>(code.size()));
  out.seekAbsolute(offset);
  if (out.write(header, sizeof header) != sizeof header) return false;
  if (!code.empty() && out.write(code.data(), code.size()) != code.size()) return false;
  return writeZeros(out, offset + ENTRY_HEADER_SIZE + static_cast<int64_t>(code.size()), end);
}

// The original's bytes that go to the new file as they are, gathered into runs: a run of
// unchanged entries that lie one after another (and the bytes after the last entry) goes as
// one copy.
struct OriginalCopy {
  Host& host;
  InputFile& original;
  OutputFile* out;  // none under --dry-run
  NewFileLayout* layout = nullptr;  // takes every copy, for the patch
  // The output holds the whole original already, and the layout is kept: nothing to copy.
  bool prefilled = false;
  // The run waiting: [from, to) of the original, to go to `at`, and what it holds.
  int64_t from = 0;
  int64_t to = 0;
  int64_t at = 0;
  int firstEntry = -1;
  int lastEntry = -1;
  bool trailing = false;

  // Adds [start, end) of the original, to go to `target`, for entry (-1: the bytes after
  // the last entry); a run that has to go first is copied now.
  RepackError add(int64_t start, int64_t end, int64_t target, int entry) {
    if (layout != nullptr) layout->copied(start, end - start, target);
    if (start != to || target - at != start - from) {
      if (RepackError failed = flush()) return failed;
      from = to = start;
      at = target;
    }
    to = end;
    if (entry < 0) {
      trailing = true;
    } else {
      if (firstEntry < 0) firstEntry = entry;
      lastEntry = entry;
    }
    return {};
  }
  // Copies the run waiting.
  RepackError flush() {
    RepackError failed;
    if (out != nullptr && !prefilled && to != from) {
      out->seekAbsolute(at);
      if (out->copyFrom(original, from, to - from) != to - from) {
        // Short without a failed call: the original ended before the run did.
        failed = {.failure = RepackFailure::copyFailed,
                  .entry = firstEntry,
                  .lastEntry = lastEntry,
                  .trailing = trailing,
                  .told = out->failed() ? hostFailure(host, "") : ""};
      }
    }
    from = to;
    firstEntry = lastEntry = -1;
    trailing = false;
    return failed;
  }
};

// The room an entry has in the original: its sectors, where they end (where the original
// ends inside them, there), and the coded sizes that span exactly those sectors.
struct EntryRoom {
  int64_t sectors = 0;
  int64_t end = 0;
  PackedRange packed{};
};

EntryRoom roomOf(const Repack& run, const ManifestEntry& entry) {
  const int64_t inputSize = run.manifest.inputSize;
  EntryRoom room{.sectors = sectorsOfPackedSize(entry.packedSize)};
  room.end = entry.offset + room.sectors * SECTOR_SIZE;
  room.packed = packedRangeOfSectors(room.sectors);
  if (room.end > inputSize) {
    // The original ends inside its last entry's sectors: so must the new file.
    room.packed.max = std::min<int64_t>(room.packed.max, inputSize - entry.offset - ENTRY_HEADER_SIZE);
    room.end = inputSize;
  }
  return room;
}

RepackError codeEntry(Repack& run, const ManifestEntry& entry, EntryPlan& plan, const EntryRoom& room,
                      std::vector<uint8_t>& code);

// An entry none of whose files changed, as the original has it: its sectors, or under
// --relayout its header and code followed by zeros to the end of the sectors it takes (with
// the byte after the code that its last back-reference reads). One that the original cuts
// short, which no copy decodes as it did, is coded afresh into `code` from its data file.
RepackError placeUnchanged(Repack& run, OriginalCopy& copy, const ManifestEntry& entry, EntryPlan& plan,
                           const EntryRoom& room, std::vector<uint8_t>& code) {
  plan.newPacked = entry.packedSize;
  if (!run.request.relayout) {
    plan.newEnd = room.end;
    return copy.add(entry.offset, room.end, entry.offset, entry.index);
  }
  const int64_t inputSize = run.manifest.inputSize;
  const CopiedCode copied = checkCopiedEntry(copy.original, entry.offset, entry.packedSize, inputSize);
  if (copied == CopiedCode::noMemory) return {.failure = RepackFailure::noMemory};
  if (copied == CopiedCode::readFailed) {
    return {.failure = RepackFailure::copyFailed, .entry = entry.index, .lastEntry = entry.index,
            .told = hostFailure(run.host, "")};
  }
  if (copied == CopiedCode::cut) {
    plan.coded = true;
    plan.cutTo = std::min<int64_t>(entry.packedSize, inputSize - entry.offset - ENTRY_HEADER_SIZE);
    return codeEntry(run, entry, plan, room, code);
  }
  plan.newEnd = plan.newOffset + entrySpan(entry.packedSize);
  const int64_t codeEnd = std::min<int64_t>(
      inputSize, entry.offset + ENTRY_HEADER_SIZE + entry.packedSize + (copied == CopiedCode::copiesWithNext ? 1 : 0));
  if (RepackError failed = copy.add(entry.offset, codeEnd, plan.newOffset, entry.index)) return failed;
  // The copied header and code stand; the rest of the span is zeros.
  if (copy.out != nullptr && !writeZeros(*copy.out, plan.newOffset + (codeEnd - entry.offset), plan.newEnd)) {
    return hostFailed(RepackFailure::writeFailed, run.host);
  }
  return {};
}

// Under --best, a changed entry's room gained over the code of the standard level (not told
// where that code cannot be measured for want of memory).
void noteGain(const Repack& run, EntryPlan& plan, std::span<const uint8_t> input) {
  if (!run.request.best || !plan.changed()) return;
  const int64_t standard = lzssCodedSize(input, LzssLevel::standard);
  if (standard >= 0) plan.roomGained = standard - plan.codedSize;
}

// The entry's new code: to span its sectors exactly, or under --relayout as short as the
// level codes it, taking the sectors it needs.
RepackError codeEntry(Repack& run, const ManifestEntry& entry, EntryPlan& plan, const EntryRoom& room,
                      std::vector<uint8_t>& code) {
  Bytes data;
  if (RepackError failed = newData(run, entry, plan, data)) return failed;
  const LzssLevel level = run.request.best ? LzssLevel::best : LzssLevel::standard;
  const std::span<const uint8_t> input(data.data(), data.size());
  if (run.request.relayout) {
    if (lzssEncode(input, level, code) != LzssStatus::ok || static_cast<int64_t>(code.size()) > MAX_PACKED_SIZE) {
      return {.failure = RepackFailure::entryNotCoded, .entry = entry.index};
    }
    plan.newPacked = plan.codedSize = static_cast<int64_t>(code.size());
    plan.newEnd = plan.newOffset + entrySpan(static_cast<int32_t>(plan.newPacked));
    noteGain(run, plan, input);
    return {};
  }
  const LzssFitResult fit = lzssEncodeWithin(input, level, room.packed.min, room.packed.max, code);
  if (fit.fit != LzssFit::fits) {
    const std::string& file = plan.editedPictures.empty() ? entry.data : plan.editedPictures[0]->file;
    return {.failure = RepackFailure::entryDoesNotFit,
            .entry = entry.index,
            .file = inFolder(run.folder, file),
            .fit = fit,
            .sectors = room.sectors};
  }
  plan.newPacked = fit.packedSize;
  plan.codedSize = fit.naturalSize;
  plan.newEnd = room.end;
  noteGain(run, plan, input);
  return {};
}

// The entry's room in the new file, and in the original's sectors when it changed.
RoomLeft roomInNewFile(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan) {
  RoomLeft room{.index = entry.index,
                 .state = plan.changed() ? EntryState::changed : plan.coded ? EntryState::codedAfresh : EntryState::copied,
                 .sector = plan.newOffset / SECTOR_SIZE,
                 .sectors = entrySectors(plan.newPacked),
                 .spanBytes = plan.newEnd - plan.newOffset,
                 .codedSize = plan.coded ? plan.codedSize : entry.packedSize,
                 .packedSize = plan.newPacked};
  room.room = roomLeft(room.spanBytes, room.codedSize);
  if (plan.changed()) {
    room.roomBefore = roomLeft(roomOf(run, entry).end - entry.offset, entry.packedSize);
    room.roomGained = plan.roomGained;
  }
  return room;
}

void noteEntry(Repack& run, Outcome& report, const ManifestEntry& entry, const EntryPlan& plan) {
  const RoomLeft& room = report.rooms.emplace_back(roomInNewFile(run, entry, plan));
  const int64_t sectors = room.sectors;
  if (room.roomGained) report.roomGained = report.roomGained.value_or(0) + *room.roomGained;
  if (plan.changed()) {
    ++report.changed;
    report.text += entryLine(run, entry, plan, &room);
    nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
    for (const PictureChange& c : plan.pictureChanges) {
      nlohmann::ordered_json picture = nlohmann::ordered_json::object();
      putName(picture, "file", run.host.nameForText(c.file));
      picture["picture"] = c.picture;
      picture["pixelsChanged"] = c.pixelsChanged;
      picture["newPalette"] = c.newPalette;
      picture["paletteEntriesChanged"] = c.paletteEntriesChanged;
      pictures.push_back(std::move(picture));
    }
    report.json.push_back({{"index", entry.index},
                           {"dataChanged", plan.dataChanged},
                           {"pictures", std::move(pictures)},
                           {"packedBefore", entry.packedSize},
                           {"packedAfter", plan.newPacked},
                           {"codedAfter", room.codedSize},
                           {"sectors", sectors},
                           {"roomBefore", *room.roomBefore},
                           {"room", room.room},
                           {"roomGained", room.roomGained ? nlohmann::ordered_json(*room.roomGained) : nullptr}});
  } else if (plan.coded) {
    ++report.fresh;
  } else {
    ++report.copied;
  }
  if (run.request.relayout && plan.newOffset != entry.offset) {
    const int64_t from = entry.offset / SECTOR_SIZE;
    const int64_t to = plan.newOffset / SECTOR_SIZE;
    report.moved += "entry " + std::to_string(entry.index) + " moved: sector " + withThousands(from) + " -> " +
                    withThousands(to) + "\n";
    report.movedJson.push_back({{"index", entry.index}, {"oldSector", from}, {"newSector", to}});
  }
}

// An unchanged entry the original cuts short, coded afresh under --relayout: a note, and its
// figures for --json.
void noteCut(Repack& run, Outcome& report, const ManifestEntry& entry, const EntryPlan& plan) {
  if (plan.cutTo < 0) return;
  const std::string where = plan.cutTo < entry.packedSize
                                ? "ends inside its code (" + withThousands(plan.cutTo) + " of " +
                                      plural(entry.packedSize, "coded byte", "coded bytes") + " there)"
                                : "ends before the byte after its code that its last back-reference reads";
  run.notes += "torvex-pack: note: entry " + std::to_string(entry.index) + ": " + run.originalPath + " " + where +
               ", which would decode otherwise once moved; coded afresh from " + inFolder(run.folder, entry.data) +
               " into " + plural(plan.newPacked, "coded byte", "coded bytes") + ", it decodes to the same " +
               plural(entry.decodedSize, "byte", "bytes") + "\n";
  report.cutJson.push_back({{"index", entry.index},
                            {"codedBytesInOriginal", plan.cutTo},
                            {"packedBefore", entry.packedSize},
                            {"packedAfter", plan.newPacked},
                            {"decodedSize", entry.decodedSize}});
}

// The bytes after the last entry, as they were (copied with the run before them) or as
// edited, at `next` under --relayout; then the last run of copies.
RepackError writeTrailing(Repack& run, OriginalCopy& copy, int64_t next) {
  const int64_t inputSize = run.manifest.inputSize;
  const int64_t trailingFrom = std::min(run.manifest.endOffset, inputSize);
  const int64_t trailingAt = run.request.relayout ? next : trailingFrom;
  const bool asTheyWere = run.originalOk && !run.trailingChanged;
  if (run.manifest.trailingSize != 0 && asTheyWere) {
    if (RepackError failed = copy.add(trailingFrom, inputSize, trailingAt, -1)) return failed;
  }
  if (RepackError failed = copy.flush()) return failed;
  if (run.manifest.trailingSize == 0 || asTheyWere) return {};
  Bytes trailing;
  std::string error;
  if (!readWholeFile(run.host, inFolder(run.folder, run.manifest.trailingFile), trailing, error)) {
    return {.failure = RepackFailure::trailingUnreadable, .told = error};
  }
  copy.out->seekAbsolute(trailingAt);
  if (trailing.size() != 0 && copy.out->write(trailing.data(), trailing.size()) != trailing.size()) {
    return hostFailed(RepackFailure::writeFailed, run.host);
  }
  return {};
}

// The new file's size: where the last entry ends (under --relayout, where it was put), then
// the bytes after it as they were or as edited.
int64_t newFileSize(const Repack& run, int64_t next) {
  const int64_t inputSize = run.manifest.inputSize;
  const int64_t trailingFrom = std::min(run.manifest.endOffset, inputSize);
  const int64_t trailingAt = run.request.relayout ? next : trailingFrom;
  if (run.manifest.trailingSize == 0) return trailingAt;
  if (run.originalOk && !run.trailingChanged) return trailingAt + inputSize - trailingFrom;
  FileFacts facts;
  return trailingAt + (run.host.fileFacts(inFolder(run.folder, run.manifest.trailingFile), facts) ? facts.size : 0);
}

}  // namespace

RepackError writeArchive(Repack& run, InputFile& original, OutputFile* out, bool prefilled, Outcome& report) {
  OriginalCopy copy{.host = run.host,
                    .original = original,
                    .out = out,
                    .layout = run.request.patch.empty() ? nullptr : &run.layout,
                    .prefilled = prefilled};
  int64_t next = 0;
  bool entriesOk = true;
  for (std::size_t k = 0; k < run.manifest.entries.size(); ++k) {
    if (run.host.consoleBreak()) return {.failure = RepackFailure::interrupted};
    if (run.progress) {
      run.progress("torvex-pack: repacking entry " + std::to_string(k) + " of " + std::to_string(run.plans.size()));
    }
    const ManifestEntry& entry = run.manifest.entries[k];
    EntryPlan& plan = run.plans[k];
    const EntryRoom room = roomOf(run, entry);
    plan.newOffset = run.request.relayout ? next : entry.offset;
    RepackError failed = settlePictures(run, entry, plan);
    plan.coded = plan.changed() || !run.originalOk;
    std::vector<uint8_t> code;
    if (!failed) {
      failed = plan.coded ? codeEntry(run, entry, plan, room, code) : placeUnchanged(run, copy, entry, plan, room, code);
    }
    if (!failed && plan.coded && out != nullptr && !writeCoded(*out, plan.newOffset, entry.reserved, code, plan.newEnd)) {
      failed = hostFailed(RepackFailure::writeFailed, run.host);
    }
    if (failed && !concernsOneEntry(failed.failure)) return failed;
    if (failed) {
      tell(run, failed);
      entriesOk = false;
      continue;
    }
    next = plan.newEnd;
    noteEntry(run, report, entry, plan);
    noteCut(run, report, entry, plan);
  }
  if (!entriesOk) return {.failure = RepackFailure::notWritten};
  report.newSize = newFileSize(run, next);
  return out != nullptr ? writeTrailing(run, copy, next) : RepackError{};
}

}  // namespace torvex::pack
