// What the BPS and PPF code shares: where a patch's bytes go as they are written, the
// original (source) and the patched file (target) as callbacks so that either may be a
// span or a large file read at offsets, and the one list of faults with its texts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace torvex {

// Takes the next bytes of a patch being written; false when they cannot be kept, which
// stops the writer.
using PatchSink = std::function<bool(std::span<const uint8_t> bytes)>;

// A patch's bytes on their way to a sink, gathered into calls of some size, with their
// count and CRC-32. Once the sink (or the memory) refuses, nothing more is taken and
// failed() tells.
class PatchOutput {
 public:
  explicit PatchOutput(PatchSink sink);

  void put(std::span<const uint8_t> bytes);
  // Hands over what is gathered; false once anything was refused.
  bool flush();
  bool failed() const { return failed_; }
  bool noMemory() const { return noMemory_; }
  uint64_t size() const { return size_; }
  uint32_t crc() const { return crc_; }

 private:
  PatchSink sink_;
  std::vector<uint8_t> pending_;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  bool failed_ = false;
  bool noMemory_ = false;
};

// The file a patch is applied to: its size, and its bytes at an offset (the whole span
// filled, or false).
struct PatchSource {
  uint64_t size = 0;
  std::function<bool(uint64_t offset, std::span<uint8_t> into)> read;
};

// The file being made. Bytes are written at offsets; read gives back bytes already written
// (a BPS target copy), the whole span or false.
struct PatchTarget {
  std::function<bool(uint64_t offset, std::span<const uint8_t> bytes)> write;
  std::function<bool(uint64_t offset, std::span<uint8_t> into)> read;
};

// Sizes beyond this (64 GiB) in a patch are taken for damage, not for a file.
inline constexpr uint64_t MAX_PATCHED_SIZE = uint64_t{1} << 36;

// Why a patch cannot be read, applied or written.
enum class PatchError {
  none,
  notAPatch,         // neither magic ("BPS1", "PPF30")
  otherPpfVersion,   // a PPF 1 or PPF 2 patch: only PPF 3 is read
  cut,               // ends inside its header, a command, a record or its footer (at)
  patchCrc,          // the patch's own CRC-32 is not the one its footer holds
  numberOverflow,    // a number of more than 64 bits (at)
  absurdSize,        // a size beyond MAX_PATCHED_SIZE (foundSize)
  badHeader,         // a PPF header value the format does not define (at, foundSize: the value)
  wrongSource,       // the original's size or CRC-32 is not the patch's (wanted*, found*)
  blockCheck,        // the original lacks the 1024 bytes a PPF block check holds
  undoMismatch,      // the original's bytes at `target` are not those the PPF undo data holds
  readPastSource,    // a command reads the original before its start or past its end (at)
  readPastTarget,    // a command copies patched bytes not written yet (at)
  writePastTarget,   // a command or record writes past the patched file's end (at)
  emptyRecord,       // a PPF record of no bytes (at)
  targetShort,       // the commands end before the patched file's size (foundSize written)
  targetCrc,         // the patched bytes' CRC-32 is not the patch's (wantedCrc, foundCrc)
  sourceUnread,      // the original could not be read
  targetUnwritten,   // the patched file could not be written
  targetUnread,      // the patched file could not be read back
  noMemory,          // the buffers could not be had
  // Writers only.
  sinkRefused,       // the patch's bytes could not be kept
  sizeChange,        // PPF: the patched file's size differs from the original's
  descriptionTooLong,  // PPF: more than 50 bytes
  blockCheckSize,    // PPF: a block check of other than 1024 bytes
  notFinished,       // the actions do not reach the patched file's size (foundSize)
};

// The fault and the values its text names.
struct PatchFault {
  PatchError error = PatchError::none;
  uint64_t at = 0;          // the patch's byte where it was found, or the offset named
  uint64_t target = 0;      // undoMismatch: the original's offset
  uint64_t wantedSize = 0;  // wrongSource: as the patch needs it
  uint32_t wantedCrc = 0;   // wrongSource, targetCrc
  uint64_t foundSize = 0;   // wrongSource; absurdSize, targetShort, notFinished, badHeader
  uint32_t foundCrc = 0;    // wrongSource, targetCrc
  bool ok() const { return error == PatchError::none; }
};

// The one table of the faults' texts ("the original" is the file a patch applies to).
std::string patchFaultText(const PatchFault& fault);

// Which format the bytes are, by their magic.
enum class PatchKind { unknown, bps, ppf };
PatchKind patchKindOf(std::span<const uint8_t> patch);

// A source and a target over memory: the source's span, and a target span of the patched
// size that the caller owns. read past either end is false.
PatchSource sourceOver(std::span<const uint8_t> bytes);
PatchTarget targetOver(std::span<uint8_t> bytes);

}  // namespace torvex
