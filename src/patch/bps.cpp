/*
 * Codes BPS patches to a sink and applies them to a source and a target. BpsWriter checks each
 * action against the two file sizes before coding it, and its first fault stops all further
 * output. On the reading side, readBpsHeader checks the patch's frame and walkCommands decodes the
 * commands. applyBps walks them twice, first with a step that does nothing, so that a bad command
 * shows before any write, then with Applier doing the copying. Writer and walker each keep two
 * relative offsets, which must move by the same rules or every later copy would be read from the
 * wrong place.
 */
#include "patch/bps.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/buffer.h"
#include "patch/crc32.h"

namespace torvex {

namespace {

constexpr uint8_t MAGIC[4] = {'B', 'P', 'S', '1'};
constexpr std::size_t FOOTER_SIZE = 12;  // the CRC-32 of the original, the patched file, the patch
// The smallest patch: magic, three one-byte numbers, footer.
constexpr std::size_t SMALLEST_PATCH = sizeof MAGIC + 3 + FOOTER_SIZE;
// The applier's two buffers: patched bytes not yet written, and bytes read; as large as the
// files need, within these bounds.
constexpr std::size_t APPLY_CHUNK = 256 * 1024;
// The lower bound also keeps the chunk above zero when both files are empty or tiny; the copy
// loops advance by at most a chunk and would not end with one of 0.
constexpr std::size_t SMALLEST_CHUNK = 4096;

// Put together byte by byte, so the host's byte order and the pointer's alignment do not matter.
// Each byte is widened before its shift, as a plain int could not hold every p[3] << 24.
uint32_t loadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeLe32(uint8_t* p, uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// One of the format's numbers: seven bits a byte, low first, the last byte's top bit set,
// each byte after the first counting one more than its bits say (so that every value has
// one spelling). Read from patch[pos] on, below end.
PatchError readNumber(std::span<const uint8_t> patch, uint64_t end, uint64_t& pos, uint64_t& value) {
  // 300 is spelled 2C 81: the first byte gives 44, then shift becomes 128 and is added, making
  // 172; the second has its top bit set and adds 1 * 128, making 300.
  uint64_t data = 0;
  uint64_t shift = 1;
  for (;;) {
    // The callers pass the footer's start as end, so a number cut short is never completed from
    // the checksums.
    if (pos >= end) return PatchError::cut;
    const uint8_t x = patch[pos++];
    const uint64_t bits = x & 0x7F;
    // Dividing the room left keeps the check itself from wrapping; zero bits add nothing and must
    // not become the divisor.
    if (bits != 0 && shift > (UINT64_MAX - data) / bits) return PatchError::numberOverflow;
    data += bits * shift;
    if ((x & 0x80) != 0) break;
    // After nine bytes shift is 2^63 and cannot move again, so a tenth byte has to be the last.
    // The writer's numbers fit in ten bytes as well.
    if (shift > (UINT64_MAX >> 7)) return PatchError::numberOverflow;
    shift <<= 7;
    if (data > UINT64_MAX - shift) return PatchError::numberOverflow;
    data += shift;
  }
  value = data;
  return PatchError::none;
}

}  // namespace

BpsWriter::BpsWriter(PatchSink sink, uint64_t sourceSize, uint64_t targetSize, std::span<const uint8_t> metadata)
    : output_(std::move(sink)), sourceSize_(sourceSize), targetSize_(targetSize) {
  // Nothing reaches the output for refused sizes, and the fault makes each later add or finish
  // that has work to do return false.
  if (sourceSize > MAX_PATCHED_SIZE || targetSize > MAX_PATCHED_SIZE) {
    fault_.foundSize = std::max(sourceSize, targetSize);
    fail(PatchError::absurdSize);
    return;
  }
  output_.put(MAGIC);
  number(sourceSize);
  number(targetSize);
  number(metadata.size());
  output_.put(metadata);
  outputKept();
}

// Keeps the first fault, so a later failure cannot hide the cause. The result is false in either
// case, which lets callers return it directly.
bool BpsWriter::fail(PatchError error) {
  if (fault_.ok()) fault_.error = error;
  return false;
}

bool BpsWriter::outputKept() {
  if (!output_.failed()) return true;
  return fail(output_.noMemory() ? PatchError::noMemory : PatchError::sinkRefused);
}

// The inverse of readNumber: the decrement after each unfinished byte matches the shift added
// there. 127 is the single byte FF, and 128 is 00 80, not a longer spelling of a smaller number.
void BpsWriter::number(uint64_t value) {
  uint8_t bytes[10];
  std::size_t n = 0;
  for (;;) {
    const auto bits = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      bytes[n++] = 0x80 | bits;
      break;
    }
    bytes[n++] = bits;
    --value;
  }
  output_.put({bytes, n});
}

bool BpsWriter::add(const BpsAction& action) {
  if (!fault_.ok()) return false;
  // Set ahead of the checks so that a fault carries the patched file's offset where the action
  // would begin. In the reader's faults, at is an offset in the patch instead.
  fault_.at = described_;
  const uint64_t length = action.command == BpsCommand::targetRead ? action.bytes.size() : action.length;
  // Has to come before the command is coded, since length - 1 would wrap for 0.
  if (length == 0) return true;
  // described_ never passes targetSize_, so the subtraction cannot wrap.
  if (finished_ || length > targetSize_ - described_) return fail(PatchError::writePastTarget);
  uint64_t* relative = nullptr;
  switch (action.command) {
    case BpsCommand::sourceRead:
      // The patched file may be longer than the original, so described_ can lie beyond
      // sourceSize_; the first test guards the subtraction in the second.
      if (described_ > sourceSize_ || length > sourceSize_ - described_) return fail(PatchError::readPastSource);
      break;
    case BpsCommand::targetRead: break;
    case BpsCommand::sourceCopy:
      if (action.offset > sourceSize_ || length > sourceSize_ - action.offset) return fail(PatchError::readPastSource);
      relative = &sourceRelative_;
      break;
    case BpsCommand::targetCopy:
      // Only the start has to be already described. With 10 bytes described, offset 9 and length 5
      // are valid and repeat the last byte five times.
      if (action.offset >= described_) return fail(PatchError::readPastTarget);
      relative = &targetRelative_;
      break;
  }
  // The low two bits hold the command and the rest the length less one: a sourceCopy of 5 bytes is
  // 4 << 2 | 2, which is 18.
  number(((length - 1) << 2) | static_cast<uint8_t>(action.command));
  if (action.command == BpsCommand::targetRead) output_.put(action.bytes);
  if (relative != nullptr) {
    // Offsets are coded as a distance from the end of the last copy of the same kind, with the
    // direction in the low bit. If that copy ended at 100, offset 110 is coded as 20 and offset 90
    // as 21.
    const bool back = action.offset < *relative;
    const uint64_t distance = back ? *relative - action.offset : action.offset - *relative;
    number(distance << 1 | (back ? 1 : 0));
    *relative = action.offset + length;
  }
  described_ += length;
  return outputKept();
}

bool BpsWriter::finish(uint32_t sourceCrc, uint32_t targetCrc) {
  if (!fault_.ok()) return false;
  // An empty patched file can be finished straight after the header, as 0 bytes are described and
  // 0 are wanted.
  if (finished_ || described_ != targetSize_) {
    fault_.foundSize = described_;
    return fail(PatchError::notFinished);
  }
  uint8_t footer[FOOTER_SIZE];
  storeLe32(footer, sourceCrc);
  storeLe32(footer + 4, targetCrc);
  output_.put({footer, 8});
  // The order matters: this CRC-32 must take in the first two footer words but not itself, which
  // is the range readBpsHeader checks.
  storeLe32(footer + 8, output_.crc());
  output_.put({footer + 8, 4});
  finished_ = true;
  // Flushed before the last check, so that a sink refusing the final bytes still ends in a fault.
  output_.flush();
  return outputKept();
}

PatchFault writeBps(std::span<const BpsAction> actions, uint64_t sourceSize, uint64_t targetSize, uint32_t sourceCrc,
                    uint32_t targetCrc, std::vector<uint8_t>& patch, std::span<const uint8_t> metadata) {
  // The spans in actions and metadata must not point into patch, which is emptied here and then
  // grows. After a fault it may hold part of a patch.
  patch.clear();
  const PatchSink sink = [&patch](std::span<const uint8_t> bytes) {
    // Running out of memory becomes a refusal by the sink, so it ends as the writer's fault and
    // not as an exception.
    try {
      patch.insert(patch.end(), bytes.begin(), bytes.end());
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  BpsWriter writer(sink, sourceSize, targetSize, metadata);
  for (const BpsAction& action : actions) {
    if (!writer.add(action)) return writer.fault();
  }
  writer.finish(sourceCrc, targetCrc);
  return writer.fault();
}

PatchFault readBpsHeader(std::span<const uint8_t> patch, BpsHeader& header) {
  PatchFault fault;
  if (patch.size() < sizeof MAGIC || std::memcmp(patch.data(), MAGIC, sizeof MAGIC) != 0) {
    return {.error = PatchError::notAPatch};
  }
  // At least 19 bytes from here on, so taking the footer's size off cannot wrap.
  if (patch.size() < SMALLEST_PATCH) return {.error = PatchError::cut, .at = patch.size()};
  const uint64_t end = patch.size() - FOOTER_SIZE;
  const uint8_t* footer = patch.data() + end;
  // Checked before any number is decoded, so a damaged patch is reported as such and not as an
  // absurd size or a cut number.
  const uint32_t found = crc32(patch.first(patch.size() - 4));
  if (found != loadLe32(footer + 8)) {
    return {.error = PatchError::patchCrc, .wantedCrc = loadLe32(footer + 8), .foundCrc = found};
  }
  uint64_t pos = sizeof MAGIC;
  uint64_t metadataSize = 0;
  // The three numbers in the order the writer puts them. A fault points at the first byte of the
  // number, and the header may then be partly filled.
  for (uint64_t* value : {&header.sourceSize, &header.targetSize, &metadataSize}) {
    const uint64_t at = pos;
    if (const PatchError error = readNumber(patch, end, pos, *value); error != PatchError::none) {
      return {.error = error, .at = at};
    }
  }
  for (const uint64_t size : {header.sourceSize, header.targetSize}) {
    if (size > MAX_PATCHED_SIZE) return {.error = PatchError::absurdSize, .foundSize = size};
  }
  // Compared with the room left, since pos + metadataSize could wrap.
  if (metadataSize > end - pos) return {.error = PatchError::cut, .at = pos};
  // A view, not a copy: it is good only as long as the patch's bytes are.
  header.metadata = patch.subspan(pos, metadataSize);
  header.commandsStart = pos + metadataSize;
  header.sourceCrc = loadLe32(footer);
  header.targetCrc = loadLe32(footer + 4);
  return fault;
}

namespace {

// Walks the commands from header.commandsStart to the footer, each checked against the
// original's and the patched file's bounds before step(command, length, offset, bytes)
// sees it: the original's or patched file's offset to copy from, or the bytes to write.
// Ends with every patched byte described.
template <typename Step>
PatchFault walkCommands(std::span<const uint8_t> patch, const BpsHeader& header, Step&& step) {
  // The header must come from a successful readBpsHeader on this same patch; that is what keeps
  // this subtraction and commandsStart in range.
  const uint64_t end = patch.size() - FOOTER_SIZE;
  uint64_t pos = header.commandsStart;
  uint64_t output = 0;
  uint64_t sourceRelative = 0;
  uint64_t targetRelative = 0;
  while (pos < end) {
    // Every fault of this command, the step's own included, points at the command's first byte.
    const uint64_t at = pos;
    const auto fail = [at](PatchError error) { return PatchFault{.error = error, .at = at}; };
    uint64_t data = 0;
    if (const PatchError error = readNumber(patch, end, pos, data); error != PatchError::none) return fail(error);
    const auto command = static_cast<BpsCommand>(data & 3);
    // 18 gives command 2 and length 5. The stored length is one less, so a command covers at least
    // one byte.
    const uint64_t length = (data >> 2) + 1;
    if (length > header.targetSize - output) return fail(PatchError::writePastTarget);
    uint64_t from = 0;
    std::span<const uint8_t> bytes;
    if (command == BpsCommand::sourceRead) {
      if (output > header.sourceSize || length > header.sourceSize - output) return fail(PatchError::readPastSource);
      from = output;
    } else if (command == BpsCommand::targetRead) {
      if (length > end - pos) return fail(PatchError::cut);
      bytes = patch.subspan(pos, length);
      pos += length;
    } else {
      const bool ofSource = command == BpsCommand::sourceCopy;
      uint64_t& relative = ofSource ? sourceRelative : targetRelative;
      // Copies from the original stay inside it; copies from the patched file start
      // inside what is written (relative never passes output).
      const uint64_t limit = ofSource ? header.sourceSize : output;
      const PatchError outside = ofSource ? PatchError::readPastSource : PatchError::readPastTarget;
      uint64_t coded = 0;
      if (const PatchError error = readNumber(patch, end, pos, coded); error != PatchError::none) return fail(error);
      const uint64_t distance = coded >> 1;
      // Each relative offset stays within its limit: a source copy ends inside the original, and a
      // target copy starts below output, which then grows by the same length. So limit - relative
      // cannot wrap.
      if ((coded & 1) != 0 ? distance > relative : distance > limit - relative) return fail(outside);
      relative = (coded & 1) != 0 ? relative - distance : relative + distance;
      // A source copy must end inside the original, but a target copy need only start below
      // output. With output 10, relative 8 and length 6, the last two bytes are repeated three
      // times.
      if (ofSource ? length > limit - relative : relative >= limit) return fail(outside);
      from = relative;
      relative += length;
    }
    if (const PatchError error = step(command, length, from, bytes); error != PatchError::none) return fail(error);
    output += length;
  }
  if (output != header.targetSize) return {.error = PatchError::targetShort, .foundSize = output};
  return {};
}

// The patched file written in order through a buffer, its CRC-32 taken on the way; the
// original read at offsets.
class Applier {
 public:
  // Keeps references, so source and target must outlive the applier. allocate has to succeed
  // before anything is read or stepped.
  Applier(const PatchSource& source, const PatchTarget& target) : source_(source), target_(target) {}

  // Buffers for files of these sizes.
  bool allocate(uint64_t targetSize) {
    const uint64_t larger = std::max(source_.size, targetSize);
    // Files of 1000 and 9000 bytes get buffers of 9000, two empty files 4096, and anything over
    // 256 KiB stays at 262144.
    chunk_ = static_cast<std::size_t>(std::clamp<uint64_t>(larger, SMALLEST_CHUNK, APPLY_CHUNK));
    return pending_.allocate(chunk_) && read_.allocate(chunk_);
  }
  uint32_t crc() const { return crc_; }

  // The original's CRC-32, read whole.
  PatchError sourceCrc(uint32_t& crc) {
    // Borrows read_ as scratch space, so a file larger than the chunk is summed piece by piece,
    // each call continuing from the last value.
    crc = 0;
    for (uint64_t at = 0; at < source_.size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(source_.size - at, chunk_));
      if (!source_.read(at, {read_.data(), n})) return PatchError::sourceUnread;
      crc = crc32({read_.data(), n}, crc);
      at += n;
    }
    return PatchError::none;
  }

  PatchError step(BpsCommand command, uint64_t length, uint64_t from, std::span<const uint8_t> bytes) {
    switch (command) {
      case BpsCommand::sourceRead:
      case BpsCommand::sourceCopy: return copySource(from, length);
      case BpsCommand::targetRead: return put(bytes);
      case BpsCommand::targetCopy: return copyTarget(from, length);
    }
    return PatchError::none;
  }

  // put and copySource write only when a full buffer needs room for more, so the last bytes stay
  // here until applyBps calls this at the end. Writes follow one another from offset 0 without
  // gaps.
  PatchError flush() {
    if (fill_ == 0) return PatchError::none;
    if (!target_.write(pendingStart_, {pending_.data(), fill_})) return PatchError::targetUnwritten;
    pendingStart_ += fill_;
    fill_ = 0;
    return PatchError::none;
  }

 private:
  // The offset of the next patched byte, equal to the walker's output when a step begins.
  uint64_t position() const { return pendingStart_ + fill_; }

  PatchError put(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      if (fill_ == chunk_) {
        if (const PatchError error = flush(); error != PatchError::none) return error;
      }
      const std::size_t n = std::min(bytes.size(), chunk_ - fill_);
      std::memcpy(pending_.data() + fill_, bytes.data(), n);
      crc_ = crc32(bytes.first(n), crc_);
      fill_ += n;
      bytes = bytes.subspan(n);
    }
    return PatchError::none;
  }

  // The original's bytes read straight into the buffer of patched bytes.
  PatchError copySource(uint64_t from, uint64_t length) {
    while (length > 0) {
      if (fill_ == chunk_) {
        if (const PatchError error = flush(); error != PatchError::none) return error;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, chunk_ - fill_));
      const std::span<uint8_t> into{pending_.data() + fill_, n};
      if (!source_.read(from, into)) return PatchError::sourceUnread;
      crc_ = crc32(into, crc_);
      fill_ += n;
      from += n;
      length -= n;
    }
    return PatchError::none;
  }

  // Patched bytes already made, from the buffer or read back from the target.
  PatchError readBack(uint64_t from, std::span<uint8_t> into) {
    // The range must end at or before position(). With pendingStart_ 100, 30 bytes from 90 take 10
    // from the target and 20 from the buffer.
    if (from < pendingStart_) {
      const std::size_t written = static_cast<std::size_t>(std::min<uint64_t>(into.size(), pendingStart_ - from));
      if (!target_.read(from, into.first(written))) return PatchError::targetUnread;
      from += written;
      into = into.subspan(written);
    }
    if (!into.empty()) std::memcpy(into.data(), pending_.data() + (from - pendingStart_), into.size());
    return PatchError::none;
  }

  // A copy that runs into its own bytes repeats the distance's bytes: a short distance is
  // made into a buffer of whole repeats, written over and over.
  PatchError copyTarget(uint64_t from, uint64_t length) {
    while (length > 0) {
      // from and position() advance together, so the distance is the same on each pass. It is at
      // least 1, as the walker refuses a copy starting at or past output.
      const uint64_t distance = position() - from;
      // Half a chunk is the most that lets two periods fit in the buffer; a longer distance goes
      // through the loop below.
      if (distance < length && distance <= chunk_ / 2) return repeat(from, distance, length);
      // Never more than the distance, so every byte read back has already been made. The bytes go
      // through read_ because put may flush and refill pending_ meanwhile.
      const std::size_t n = static_cast<std::size_t>(std::min({length, distance, uint64_t{chunk_}}));
      if (const PatchError error = readBack(from, {read_.data(), n}); error != PatchError::none) return error;
      if (const PatchError error = put({read_.data(), n}); error != PatchError::none) return error;
      from += n;
      length -= n;
    }
    return PatchError::none;
  }

  PatchError repeat(uint64_t from, uint64_t distance, uint64_t length) {
    const auto period = static_cast<std::size_t>(distance);
    if (const PatchError error = readBack(from, {read_.data(), period}); error != PatchError::none) return error;
    std::size_t whole = period;  // a multiple of the period throughout
    // Doubling fills the buffer with few copies: a period of 3 in a chunk of 4096 grows to 3072,
    // as 6144 would not fit. Each full put then ends on a period's boundary, and the next can
    // start again from the buffer's beginning.
    for (; whole * 2 <= chunk_; whole *= 2) std::memcpy(read_.data() + whole, read_.data(), whole);
    while (length > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, whole));
      if (const PatchError error = put({read_.data(), n}); error != PatchError::none) return error;
      length -= n;
    }
    return PatchError::none;
  }

  const PatchSource& source_;
  std::size_t chunk_ = APPLY_CHUNK;
  const PatchTarget& target_;
  Bytes pending_;  // patched bytes from pendingStart_ on, fill_ of them
  // Scratch for the original's CRC-32 and for target copies; nothing in it is kept from one step
  // to the next.
  Bytes read_;
  // Bytes below this offset have been handed to the target and must be read back from there.
  uint64_t pendingStart_ = 0;
  std::size_t fill_ = 0;
  // Covers the buffered bytes too, so it can run ahead of what the target has received.
  uint32_t crc_ = 0;
};

}  // namespace

bool bpsCopiesFromTarget(std::span<const uint8_t> patch) {
  BpsHeader header;
  // A patch whose header or checksum is refused gives false, the same answer as one without target
  // copies.
  if (!readBpsHeader(patch, header).ok()) return false;
  bool copies = false;
  walkCommands(patch, header, [&copies](BpsCommand command, uint64_t, uint64_t, std::span<const uint8_t>) {
    copies = copies || command == BpsCommand::targetCopy;
    return PatchError::none;
  });
  return copies;
}

PatchFault applyBps(std::span<const uint8_t> patch, const PatchSource& source, const PatchTarget& target) {
  BpsHeader header;
  if (PatchFault fault = readBpsHeader(patch, header); !fault.ok()) return fault;
  // The first walk is for the walker's own checks alone; the target is not touched until it has
  // passed.
  const auto noStep = [](BpsCommand, uint64_t, uint64_t, std::span<const uint8_t>) { return PatchError::none; };
  if (PatchFault fault = walkCommands(patch, header, noStep); !fault.ok()) return fault;
  Applier applier(source, target);
  if (!applier.allocate(header.targetSize)) return {.error = PatchError::noMemory};
  uint32_t sourceCrc = 0;
  if (const PatchError error = applier.sourceCrc(sourceCrc); error != PatchError::none) return {.error = error};
  // The CRC-32 has been taken even when the sizes differ, so the fault can report both values
  // found beside both wanted.
  if (source.size != header.sourceSize || sourceCrc != header.sourceCrc) {
    return {.error = PatchError::wrongSource, .wantedSize = header.sourceSize, .wantedCrc = header.sourceCrc,
            .foundSize = source.size, .foundCrc = sourceCrc};
  }
  const auto step = [&applier](BpsCommand command, uint64_t length, uint64_t from, std::span<const uint8_t> bytes) {
    return applier.step(command, length, from, bytes);
  };
  // The same commands have already passed every bound, so what can still fail here is reading or
  // writing in a step.
  if (PatchFault fault = walkCommands(patch, header, step); !fault.ok()) return fault;
  if (const PatchError error = applier.flush(); error != PatchError::none) return {.error = error};
  // Known only once the whole target is written, so after this fault the target holds a complete
  // file with the wrong contents.
  if (applier.crc() != header.targetCrc) {
    return {.error = PatchError::targetCrc, .wantedCrc = header.targetCrc, .foundCrc = applier.crc()};
  }
  return {};
}

}  // namespace torvex
