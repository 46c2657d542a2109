/*
 * Carries a patch's bytes to their sink, turns a fault into readable text, tells patch formats
 * apart by their first bytes, and wraps plain memory as source and target callbacks. Bytes given
 * to put() are counted and added to the CRC at once, then wait in one buffer until the next piece
 * would not fit or flush() is called. Whatever is still gathered reaches the sink only through
 * flush(), so writing has to end with it. A refusal stays in failed_ and turns later calls into
 * no-ops that report failure.
 */
#include "patch/patch_io.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "common/text_format.h"
#include "patch/crc32.h"

namespace torvex {

namespace {

// Padded to eight digits, so 0x1A2B reads "00001A2B".
std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string bytesText(uint64_t count) {
  return withThousands(static_cast<int64_t>(count)) + (count == 1 ? " byte" : " bytes");
}

std::string atByte(uint64_t at) { return " (at byte " + withThousands(static_cast<int64_t>(at)) + " of the patch)"; }

}  // namespace

namespace {

// Bytes gathered before the sink is called.
constexpr std::size_t SINK_CHUNK = 64 * 1024;

}  // namespace

PatchOutput::PatchOutput(PatchSink sink) : sink_(std::move(sink)) {
  try {
    // Reserved once, since put() keeps the buffer within SINK_CHUNK and clear() keeps its room:
    // later inserts need no allocation. If this one fails, both flags are set and put() refuses
    // from the first byte.
    pending_.reserve(SINK_CHUNK);
  } catch (const std::bad_alloc&) {
    failed_ = noMemory_ = true;
  }
}

void PatchOutput::put(std::span<const uint8_t> bytes) {
  if (failed_ || bytes.empty()) return;
  crc_ = crc32(bytes, crc_);
  size_ += bytes.size();
  // What is gathered goes out first, which keeps the bytes in order. With 60,000 held and 10,000
  // arriving, 70,000 exceeds 65,536: the 60,000 are sent and the 10,000 wait. A sum of exactly
  // 65,536 still fits.
  if (pending_.size() + bytes.size() > SINK_CHUNK && !flush()) return;
  // The buffer is empty here, so a piece this large can go straight to the sink without a copy.
  if (bytes.size() >= SINK_CHUNK) {
    failed_ = !sink_(bytes);
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());  // within the reserved room
}

bool PatchOutput::flush() {
  if (!failed_ && !pending_.empty()) failed_ = !sink_(pending_);
  // Cleared after a refusal too: refused bytes are not offered again.
  pending_.clear();
  return !failed_;
}

std::string patchFaultText(const PatchFault& fault) {
  const auto number = [](uint64_t value) { return withThousands(static_cast<int64_t>(value)); };
  switch (fault.error) {
    case PatchError::none: return "";
    case PatchError::notAPatch: return "not a patch: neither a BPS patch (BPS1) nor a PPF 3 patch (PPF30)";
    case PatchError::otherPpfVersion: return "a PPF 1 or PPF 2 patch: only PPF 3 patches (PPF30) are read";
    case PatchError::cut: return "the patch is cut short" + atByte(fault.at);
    case PatchError::patchCrc:
      return "the patch is damaged: its CRC-32 is " + hex32(fault.foundCrc) + ", its footer says " +
             hex32(fault.wantedCrc);
    case PatchError::numberOverflow: return "the patch is damaged: a number of more than 64 bits" + atByte(fault.at);
    case PatchError::absurdSize:
      // The limit is spelled out in the text, so a change of MAX_PATCHED_SIZE must be made here as
      // well.
      return "the patch is damaged: it names a file of " + bytesText(fault.foundSize) +
             ", more than the 64 GiB taken for a file";
    case PatchError::badHeader:
      // Offset 5 is the byte right after the five characters "PPF30"; other offsets get the 0-or-1
      // text.
      if (fault.at == 5) return "the patch's encoding is " + number(fault.foundSize) + ", PPF 3's is 2";
      return "the patch's header holds " + number(fault.foundSize) + " where 0 or 1 is allowed" + atByte(fault.at);
    case PatchError::wrongSource:
      return "the original is not the file this patch was made for: the patch needs " + bytesText(fault.wantedSize) +
             " with CRC-32 " + hex32(fault.wantedCrc) + ", the original has " + bytesText(fault.foundSize) +
             " with CRC-32 " + hex32(fault.foundCrc);
    case PatchError::blockCheck:
      return "the original is not the file this patch was made for: its 1024 bytes at " + number(fault.target) +
             " differ from the patch's block check";
    case PatchError::undoMismatch:
      return "the original is not the file this patch was made for: its bytes at " + number(fault.target) +
             " differ from those the patch's undo data holds";
    case PatchError::readPastSource:
      return "the patch is damaged: a command reads outside the original" + atByte(fault.at);
    case PatchError::readPastTarget:
      return "the patch is damaged: a command copies patched bytes not yet written" + atByte(fault.at);
    case PatchError::writePastTarget:
      return "the patch is damaged: a command writes past the end of the patched file" + atByte(fault.at);
    case PatchError::emptyRecord: return "the patch is damaged: a record of no bytes" + atByte(fault.at);
    case PatchError::targetShort:
      return "the patch is damaged: its commands end after " + bytesText(fault.foundSize) +
             ", before the patched file's size";
    case PatchError::targetCrc:
      return "the patched file's CRC-32 is " + hex32(fault.foundCrc) + ", the patch says " + hex32(fault.wantedCrc);
    case PatchError::sourceUnread: return "the original cannot be read";
    case PatchError::targetUnwritten: return "the patched file cannot be written";
    case PatchError::targetUnread: return "the patched file cannot be read back";
    case PatchError::noMemory: return "not enough memory to apply the patch";
    case PatchError::sinkRefused: return "the patch cannot be written";
    case PatchError::sizeChange: return "a PPF patch cannot change a file's size";
    case PatchError::descriptionTooLong: return "a PPF patch's description holds 50 bytes at most";
    case PatchError::blockCheckSize: return "a PPF patch's block check is 1024 bytes";
    case PatchError::notFinished:
      return "the patch's commands make " + bytesText(fault.foundSize) + ", not the patched file's size";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "";
}

PatchKind patchKindOf(std::span<const uint8_t> patch) {
  const auto starts = [&patch](const char* magic) {
    const std::size_t n = std::strlen(magic);
    return patch.size() >= n && std::memcmp(patch.data(), magic, n) == 0;
  };
  if (starts("BPS1")) return PatchKind::bps;
  // Matches without the version digits, so PPF 1 and PPF 2 patches count as ppf too, while BPS
  // needs its "1".
  if (starts("PPF")) return PatchKind::ppf;
  return PatchKind::unknown;
}

PatchSource sourceOver(std::span<const uint8_t> bytes) {
  return {.size = bytes.size(), .read = [bytes](uint64_t offset, std::span<uint8_t> into) {
            // Comparing with what remains after offset avoids a sum that could wrap. Of 100 bytes,
            // 10 at offset 90 pass and 11 fail; an empty read at 100 passes.
            if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
            if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
            return true;
          }};
}

// Both callbacks hold the same span, not a copy of its bytes, so read sees what write stored and
// the memory must outlive them. Only the bounds are checked, not whether the bytes read were
// written before.
PatchTarget targetOver(std::span<uint8_t> bytes) {
  return {.write =
              [bytes](uint64_t offset, std::span<const uint8_t> from) {
                if (offset > bytes.size() || from.size() > bytes.size() - offset) return false;
                // An empty span may have a null pointer, which memcpy must not be given even for
                // zero bytes.
                if (!from.empty()) std::memcpy(bytes.data() + offset, from.data(), from.size());
                return true;
              },
          .read =
              [bytes](uint64_t offset, std::span<uint8_t> into) {
                if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
                if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
                return true;
              }};
}

}  // namespace torvex
