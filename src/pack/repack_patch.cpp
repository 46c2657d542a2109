/*
 * Turns the layout of copied stretches into a BPS or PPF patch in one forward pass over the new
 * file. writeRepackPatch takes the pieces in order and has the gaps between them compared byte by
 * byte; PatchWalk tells what it finds to a PatchEmitter, which puts it into the format's commands.
 * The new file's CRC-32 and the emitted commands both build up in file order, so stretches must
 * come ascending, without overlap, and finish must come last. PatchFile runs this into a work file
 * with make, and place then moves that file to its name. The refusal functions return a message,
 * empty when nothing stands against the patch.
 */
#include "pack/repack_patch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/unpacked_folder.h"
#include "patch/bps.h"
#include "patch/crc32.h"
#include "patch/ppf.h"
#include "platform/file.h"

namespace torvex::pack {

// Joins only when both the place in the new file and the place in the original continue the last
// piece: 100 bytes from 0 at 0, then 50 from 100 at 100, become one piece of 150. Calls must come
// in the new file's order, since only the last piece is looked at.
void NewFileLayout::copied(int64_t from, int64_t length, int64_t at) {
  if (length <= 0) return;
  if (!pieces.empty()) {
    NewFilePiece& last = pieces.back();
    // The test of last.from keeps a compared piece apart: with from -1 and length 1, -1 + 1 would
    // otherwise pass for a copy that continues at 0.
    if (last.from >= 0 && last.at + last.length == at && last.from + last.length == from) {
      last.length += length;
      return;
    }
  }
  pieces.push_back({.at = at, .length = length, .from = from});
}

// On false, format keeps the value the caller gave it.
bool patchFormatOf(const std::string& path, PatchFormat& format) {
  const std::string extension = upperAscii(splitPath(path).extension);
  if (extension == ".BPS") {
    format = PatchFormat::bps;
  } else if (extension == ".PPF") {
    format = PatchFormat::ppf;
  } else {
    return false;
  }
  return true;
}

// BPS holds both sizes in its header, so only PPF can be refused here.
std::string patchRefusal(PatchFormat format, const std::string& patchPath, int64_t sourceSize, int64_t targetSize) {
  if (format != PatchFormat::ppf || sourceSize == targetSize) return "";
  return "--patch " + patchPath + ": a PPF patch cannot change a file's size (the original has " +
         withThousands(sourceSize) + " bytes, the new file " + withThousands(targetSize) +
         "); name a .bps patch; nothing was written";
}

namespace {

// The folder a path names a file in ("." for none).
std::string folderOf(const std::string& path) {
  // A bare name such as "out.bps" has no folder part, and "." gives sameFile a real folder to
  // compare.
  const PathParts parts = splitPath(path);
  const std::string folder = trimmedFolder(parts.drive + parts.directory);
  return folder.empty() ? "." : folder;
}

// Whether a and b name one file, also where none is there yet: one file, or one name in one
// folder however the folder is spelled.
bool namesOneFile(Host& host, const std::string& a, const std::string& b) {
  const PathParts pa = splitPath(a);
  const PathParts pb = splitPath(b);
  return sameFile(host, a, b) ||
         (pa.stem + pa.extension == pb.stem + pb.extension && sameFile(host, folderOf(a), folderOf(b)));
}

}  // namespace

// The format is set by the first check, so it is already filled in when a later check refuses.
std::string patchNameRefusal(Host& host, const std::string& patch, const std::string& outputPath,
                             const std::string& originalPath, const std::string& folder, PatchFormat& format) {
  const auto refused = [&patch](const std::string& why) { return "--patch " + patch + ": " + why + "; nothing was written"; };
  if (!patchFormatOf(patch, format)) return refused("name a .bps or a .ppf file");
  if (std::string notAFile; notAnOutputFile(host, patch, notAFile)) return notAFile;
  if (namesOneFile(host, patch, outputPath)) return refused("it is OUT; name another file");
  if (namesOneFile(host, patch, originalPath)) return refused("it is the original, " + originalPath);
  if (sameFile(host, folderOf(patch), folder)) return refused("it is inside " + folder + "; name a file outside it");
  FileFacts facts;
  const std::string backup = backupPathFor(patch);
  // A backup is made only of a file that exists, so a patch name that is still free cannot clash.
  // Otherwise its backup may land neither on the original nor on the backup name of OUT, as either
  // would put two files on one name.
  if (host.fileFacts(patch, facts) &&
      (namesOneFile(host, backup, originalPath) || namesOneFile(host, backup, backupPathFor(outputPath)))) {
    return refused("its old file would be kept as " + backup + ", the name that keeps OUT's old file or the original");
  }
  return "";
}

std::string patchBackupClash(Host& host, const std::string& patch, const std::vector<std::string>& written) {
  FileFacts facts;
  if (!host.fileFacts(patch, facts)) return "";
  const std::string backup = backupPathFor(patch);
  for (const std::string& file : written) {
    // Both forms of backup name are tested for each written file, since its old file may be kept
    // under either one.
    if (namesOneFile(host, backup, backupPathFor(file)) || namesOneFile(host, backup, fullNameBackupFor(file))) {
      return "--patch " + patch + ": its old file would be kept as " + backup + ", the name that keeps " + file +
             "'s old file; nothing was written";
    }
  }
  return "";
}

namespace {

// Bounds each read and, but for a few bytes, the changed bytes held back, so memory does not grow
// with the files.
constexpr std::size_t CHUNK = 64 * 1024;

// Where the patch's commands go: the original's bytes at the same place, the original's
// from elsewhere, or bytes of the new file itself.
class PatchEmitter {
 public:
  // Needed because the emitter is destroyed through a pointer to this base.
  virtual ~PatchEmitter() = default;
  // Carries no position: it means the next length bytes, so calls have to follow the new file's
  // order with nothing left out.
  virtual bool same(uint64_t length) = 0;
  virtual bool moved(uint64_t from, uint64_t length) = 0;
  virtual bool changed(uint64_t at, std::span<const uint8_t> bytes) = 0;
  virtual bool finish(uint32_t sourceCrc, uint32_t targetCrc) = 0;
  virtual std::string faultText() const = 0;
  // Equal bytes fewer than this between changed ones are carried with them: cheaper than
  // the commands that would step over them.
  virtual std::size_t shortestSame() const = 0;
  // When false, the walk compares a moved piece instead of calling moved.
  virtual bool copies() const = 0;
  // Whether finish needs the two files' CRC-32s, for which both are read whole.
  virtual bool checksums() const = 0;
};

// Runs of one byte at least this long go as one byte and a copy of the new file's own.
constexpr std::size_t SHORTEST_RUN = 16;

class BpsEmitter final : public PatchEmitter {
 public:
  BpsEmitter(PatchSink sink, uint64_t sourceSize, uint64_t targetSize) : writer_(std::move(sink), sourceSize, targetSize) {}
  bool same(uint64_t length) override { return writer_.sourceRead(length); }
  bool moved(uint64_t from, uint64_t length) override { return writer_.sourceCopy(from, length); }
  // Splits the bytes into literals and long runs. Three mixed bytes, 20 zeros and 2 more bytes
  // give a literal of 4 (the three and the first zero), a copy of 19 and a literal of 2. Shorter
  // runs stay in the literal, because start does not move past them.
  bool changed(uint64_t at, std::span<const uint8_t> bytes) override {
    std::size_t start = 0;
    for (std::size_t k = 0; k < bytes.size();) {
      std::size_t end = k + 1;
      while (end < bytes.size() && bytes[end] == bytes[k]) ++end;
      if (end - k >= SHORTEST_RUN) {
        // The copy starts at the run's first byte, just written by the literal, and overlaps its
        // own output: each byte copied is the source of the next.
        if (!writer_.targetRead(bytes.subspan(start, k + 1 - start)) || !writer_.targetCopy(at + k, end - k - 1)) {
          return false;
        }
        start = end;
      }
      k = end;
    }
    // When a long run ends the bytes, start is already at the end and no empty literal is written.
    return start == bytes.size() || writer_.targetRead(bytes.subspan(start));
  }
  bool finish(uint32_t sourceCrc, uint32_t targetCrc) override { return writer_.finish(sourceCrc, targetCrc); }
  std::string faultText() const override { return patchFaultText(writer_.fault()); }
  std::size_t shortestSame() const override { return 4; }
  bool copies() const override { return true; }
  bool checksums() const override { return true; }

 private:
  BpsWriter writer_;
};

class PpfEmitter final : public PatchEmitter {
 public:
  // description_ is declared before writer_ and so is built first; in the other order the writer
  // would be given a string not yet constructed.
  PpfEmitter(PatchSink sink, const std::string& description, std::span<const uint8_t> blockCheck, uint64_t sourceSize,
             uint64_t targetSize)
      : description_(description.substr(0, wholeCharactersWithin(description, PPF_DESCRIPTION_SIZE))),
        writer_(std::move(sink), {.description = description_, .image = PpfImage::bin, .blockCheck = blockCheck},
                sourceSize, targetSize) {}
  // A PPF record names its own offset, so equal bytes need no command: what no record covers stays
  // as it is in the original.
  bool same(uint64_t) override { return true; }
  bool moved(uint64_t, uint64_t) override { return true; }  // never asked: copies() is false
  bool changed(uint64_t at, std::span<const uint8_t> bytes) override { return writer_.change(at, bytes); }
  bool finish(uint32_t, uint32_t) override { return writer_.finish(); }
  std::string faultText() const override { return patchFaultText(writer_.fault()); }
  // A record's offset and length cost 9 bytes.
  std::size_t shortestSame() const override { return 10; }
  bool copies() const override { return false; }
  bool checksums() const override { return false; }

 private:
  std::string description_;
  PpfWriter writer_;
};

// The walk over the new file: its CRC-32 as it is read, and the compared stretches turned
// into the original's bytes where they are equal and changed bytes where not.
class PatchWalk {
 public:
  // Keeps references to both sources and the emitter, which must outlive the walk.
  PatchWalk(const PatchSource& original, const PatchSource& made, PatchEmitter& emit)
      : original_(original), made_(made), emit_(emit), target_(CHUNK), source_(CHUNK) {}

  bool piece(const NewFilePiece& p) {
    // In place means the same offset in both files and an end within the original: 2,048 bytes
    // from 4,096 at 4,096 qualify when the original has 10,000 bytes, as 6,144 is within it.
    const bool inPlace = p.from == p.at && p.from + p.length <= static_cast<int64_t>(original_.size);
    if (p.from < 0 || (!inPlace && !emit_.copies())) return compared(p.at, p.length);
    const bool told = inPlace ? emit_.same(p.length) : emit_.moved(p.from, p.length);
    if (!told) return fail(emit_.faultText());
    // A copied piece needs no comparison, but its bytes still belong in the new file's CRC-32.
    // Without checksums it is not read at all.
    return !emit_.checksums() || readOnly(p.at, p.length);
  }
  bool compared(int64_t at, int64_t length) {
    for (int64_t done = 0; done < length;) {
      const auto n = static_cast<std::size_t>(std::min<int64_t>(length - done, CHUNK));
      const uint64_t offset = static_cast<uint64_t>(at + done);
      if (!readMade(offset, n)) return false;
      // How much of this chunk the original has. With an original of 100,000 bytes, the chunk at
      // 65,536 finds 34,464 there, and the bytes after them count as changed. Testing the offset
      // first keeps the unsigned subtraction from wrapping.
      const std::size_t inSource =
          offset >= original_.size ? 0 : static_cast<std::size_t>(std::min<uint64_t>(n, original_.size - offset));
      if (!original_.read(offset, std::span(source_.data(), inSource))) return fail("cannot read the original");
      for (std::size_t k = 0; k < n; ++k) {
        if (!(k < inSource && target_[k] == source_[k] ? equal(target_[k]) : differs(offset + k, target_[k]))) {
          return false;
        }
      }
      done += static_cast<int64_t>(n);
    }
    // Nothing may be held over the end of a stretch: the next piece may emit a command at once,
    // ahead of these bytes.
    return settle();
  }
  bool finish() {
    uint32_t sourceCrc = 0;
    // The original's CRC-32 is taken here in a pass of its own, since the walk reads only parts of
    // the original and not in a way that covers it whole.
    for (uint64_t at = 0; emit_.checksums() && at < original_.size; at += CHUNK) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(original_.size - at, CHUNK));
      if (!original_.read(at, std::span(source_.data(), n))) return fail("cannot read the original");
      sourceCrc = crc32(std::span(source_.data(), n), sourceCrc);
    }
    return emit_.finish(sourceCrc, targetCrc_) || fail(emit_.faultText());
  }
  int64_t ranges() const { return ranges_; }
  const std::string& error() const { return error_; }

 private:
  // The first reason is kept, so an outer fail cannot replace the one nearer the cause.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // Each read extends the running CRC-32, so every byte of the new file must pass through here
  // exactly once and in order when checksums are wanted.
  bool readMade(uint64_t offset, std::size_t n) {
    if (!made_.read(offset, std::span(target_.data(), n))) return fail("cannot read the new file back");
    targetCrc_ = crc32(std::span(target_.data(), n), targetCrc_);
    return true;
  }
  bool readOnly(int64_t at, int64_t length) {
    for (int64_t done = 0; done < length;) {
      const auto n = static_cast<std::size_t>(std::min<int64_t>(length - done, CHUNK));
      if (!readMade(static_cast<uint64_t>(at + done), n)) return false;
      done += static_cast<int64_t>(n);
    }
    return true;
  }
  bool equal(uint8_t byte) {
    // Counting goes on when held_ is full. The bytes are needed only for runs shorter than
    // shortestSame, which is 4 or 10, so a larger value there must still fit these 16.
    if (equalCount_ < held_.size()) held_[equalCount_] = byte;
    ++equalCount_;
    return true;
  }
  bool differs(uint64_t at, uint8_t byte) {
    if (equalCount_ != 0) {
      // For BPS, 3 equal bytes between changed ones join them in one literal, while 4 end it and
      // go as their own command. With nothing pending there is no literal to join, so even one
      // equal byte is told as same.
      if (equalCount_ >= emit_.shortestSame() || pending_.empty()) {
        // The changed bytes lie before the equal ones and have to be told first.
        if (!flushChanged() || !emit_.same(equalCount_)) return fail(emit_.faultText());
      } else {
        pending_.insert(pending_.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(equalCount_));
      }
      equalCount_ = 0;
    }
    // Joined equal bytes keep pending_ unbroken, so this start and the size give its end.
    if (pending_.empty()) pendingAt_ = at;
    pending_.push_back(byte);
    return pending_.size() < CHUNK || flushChanged() || fail(emit_.faultText());
  }
  // The end of a compared stretch: what it holds told.
  bool settle() {
    // Pending bytes go before the equal run that follows them, and that run is told however short
    // it is.
    if (!flushChanged()) return fail(emit_.faultText());
    const bool told = equalCount_ == 0 || emit_.same(equalCount_);
    equalCount_ = 0;
    return told || fail(emit_.faultText());
  }
  bool flushChanged() {
    if (pending_.empty()) return true;
    // A flush that begins where the last one ended continues its range: 150,000 changed bytes
    // leave in three flushes but count once. The test for 0 is for a first change at offset 0,
    // which equals the initial changedEnd_.
    if (pendingAt_ != changedEnd_ || ranges_ == 0) ++ranges_;
    changedEnd_ = pendingAt_ + pending_.size();
    const bool told = emit_.changed(pendingAt_, pending_);
    pending_.clear();
    return told;
  }

  const PatchSource& original_;
  const PatchSource& made_;
  PatchEmitter& emit_;
  std::vector<uint8_t> target_;
  std::vector<uint8_t> source_;
  std::vector<uint8_t> pending_;  // changed bytes not yet told, from pendingAt_
  uint64_t pendingAt_ = 0;
  uint64_t changedEnd_ = 0;
  std::array<uint8_t, 16> held_{};  // the equal bytes since the last changed one, while few
  std::size_t equalCount_ = 0;
  uint32_t targetCrc_ = 0;
  int64_t ranges_ = 0;
  std::string error_;
};

}  // namespace

bool writeRepackPatch(PatchFormat format, const std::string& description, const NewFileLayout& layout,
                      const PatchSource& original, const PatchSource& made, const PatchSink& sink, PatchFacts& facts,
                      std::string& error, std::span<const uint8_t> blockCheck) {
  uint64_t written = 0;
  // Counts what the emitter passes on, header and footer included, which gives the patch's size.
  const PatchSink counted = [&sink, &written](std::span<const uint8_t> bytes) {
    written += bytes.size();
    return sink(bytes);
  };
  std::unique_ptr<PatchEmitter> emit;
  if (format == PatchFormat::bps) {
    emit = std::make_unique<BpsEmitter>(counted, original.size, made.size);
  } else {
    emit = std::make_unique<PpfEmitter>(counted, description, blockCheck, original.size, made.size);
  }
  PatchWalk walk(original, made, *emit);
  // The end of what has been told so far; everything before it is done.
  int64_t cursor = 0;
  const auto size = static_cast<int64_t>(made.size);
  bool ok = true;
  for (const NewFilePiece& piece : layout.pieces) {
    // A piece is trimmed to what is still untold and inside the new file. With the cursor at 120,
    // a piece of 50 at 100 from 500 becomes 30 at 120 from 520. One with nothing left is skipped.
    const int64_t at = std::max(piece.at, cursor);
    const int64_t end = std::min(piece.at + piece.length, size);
    if (at >= end) continue;
    // The gap before a piece was written afresh and is compared before the piece itself is told.
    if (at > cursor && !walk.compared(cursor, at - cursor)) ok = false;
    const int64_t shift = at - piece.at;
    if (ok && !walk.piece({.at = at, .length = end - at, .from = piece.from < 0 ? -1 : piece.from + shift})) ok = false;
    if (!ok) break;
    cursor = end;
  }
  // Bytes after the last piece are compared too; with no pieces, that is the whole new file.
  if (ok && cursor < size) ok = walk.compared(cursor, size - cursor);
  ok = ok && walk.finish();
  if (!ok) {
    error = walk.error();
    return false;
  }
  // Filled in only on success; after a failure facts stay as they were.
  facts = {.bytes = static_cast<int64_t>(written), .ranges = walk.ranges()};
  return true;
}

std::string patchReportLine(const std::string& path, const PatchFacts& facts) {
  // Only exactly 1 takes the singular, so a patch without changes reads "0 changed ranges".
  const auto counted = [](int64_t n, const char* one, const char* many) { return withThousands(n) + (n == 1 ? one : many); };
  return "patch " + path + ": " + counted(facts.bytes, " byte", " bytes") + " (" +
         counted(facts.ranges, " changed range", " changed ranges") + ")\n";
}

// The source refers to file, which must stay open as long as the source is used. An empty read
// succeeds without touching the file, and a short read is a failure.
PatchSource sourceOverFile(InputFile& file, int64_t size) {
  return {.size = static_cast<uint64_t>(size), .read = [&file](uint64_t offset, std::span<uint8_t> into) {
            return into.empty() || (file.seekAbsolute(static_cast<int64_t>(offset)) &&
                                    file.read(into.data(), into.size()) == into.size());
          }};
}

bool PatchFile::make(Host& host, const std::string& path, PatchFormat format, const std::string& description,
                     const NewFileLayout& layout, const std::string& originalPath, int64_t originalSize,
                     const PatchSource& made, std::string& error, bool blockCheck) {
  InputFile original;
  if (!original.open(host, originalPath)) {
    error = hostFailure(host, "cannot open " + originalPath + " for reading");
    return false;
  }
  const PatchSource source = sourceOverFile(original, originalSize);
  std::array<uint8_t, PPF_BLOCK_CHECK_SIZE> check{};
  const uint64_t checkAt = ppfBlockCheckOffset(PpfImage::bin);
  // The check is left out when the original ends before it does: at 0x9320 with 1,024 bytes, that
  // is any original under 38,688 bytes.
  const bool checked = blockCheck && format == PatchFormat::ppf && source.size >= checkAt + check.size();
  if (checked && !source.read(checkAt, check)) {
    error = hostFailure(host, "cannot read " + originalPath);
    return false;
  }
  // The work file is created only after the original has been opened and its block check read, so
  // a failure there leaves no file behind.
  OutputFile out;
  std::string workPath;
  if (!createOutputWork(host, path, out, workPath)) {
    error = cannotCreate(host, path);
    return false;
  }
  // Guarded as soon as it exists, so the failure returns below leave its removal to the guard.
  guard_ = WorkFileGuard(host, workPath);
  const PatchSink sink = [&out](std::span<const uint8_t> bytes) {
    return out.write(bytes.data(), bytes.size()) == bytes.size();
  };
  std::string why;
  const bool made_ok =
      writeRepackPatch(format, description, layout, source, made, sink, facts_, why,
                       checked ? std::span<const uint8_t>(check) : std::span<const uint8_t>());
  // Closing is part of the result, because buffered bytes may fail to be written only then.
  if (!made_ok || !out.close()) {
    // A failed write or close is reported as the host's failure; otherwise the walk's own reason
    // is given, such as an original that cannot be read.
    error = made_ok || out.failed() ? hostFailure(host, "cannot write " + path) : why;
    return false;
  }
  path_ = path;
  return true;
}

// Needs a make that succeeded, since path_ is set only then.
bool PatchFile::place(Host& host, std::string& backup, std::string& error) {
  // The path is taken before keep is called, as the move and the rename message still need it.
  const std::string work = guard_.path();
  guard_.keep();
  switch (placeWorkFile(host, work, path_, backup)) {
    case PlaceOutcome::placed:
      return true;
    case PlaceOutcome::notKept:
      error = "cannot keep " + path_ + " as " + backupPathFor(path_);
      return false;
    case PlaceOutcome::notRenamed:
      error = "cannot rename " + work + " to " + path_;
      return false;
  }
  // Reached only for an outcome that no case handles; error is then left unset.
  return false;
}

}  // namespace torvex::pack
