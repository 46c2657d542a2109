// BPS patches: a writer fed one action at a time, and the reader that checks and applies
// them. docs/formats.md describes the subset written and read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patch/patch_io.h"

namespace torvex {

// The four commands, by their number in the format.
enum class BpsCommand : uint8_t { sourceRead = 0, targetRead = 1, sourceCopy = 2, targetCopy = 3 };

// One step of the patched file, from where the last one ended: `length` bytes of the
// original at the same offset (sourceRead), the bytes given (targetRead), the original's
// bytes from `offset` (sourceCopy), or the patched file's own from `offset`, which may run
// into the bytes this step writes (targetCopy). Offsets are absolute; the writer makes them
// relative. A targetRead's length is that of its bytes.
struct BpsAction {
  BpsCommand command = BpsCommand::sourceRead;
  uint64_t length = 0;
  uint64_t offset = 0;
  std::span<const uint8_t> bytes{};  // targetRead
};

// Writes a patch as it is fed, to a sink, in flat memory: it never holds the original or
// the patched file, so a caller that knows what it changed (a repack) describes the new
// file range by range. Each call is false once a fault stopped the writer (fault() tells);
// an action of no bytes is no command and is left out.
class BpsWriter {
 public:
  // Writes the header; metadata is copied into it as it is.
  BpsWriter(PatchSink sink, uint64_t sourceSize, uint64_t targetSize, std::span<const uint8_t> metadata = {});

  bool add(const BpsAction& action);
  bool sourceRead(uint64_t length) { return add({.command = BpsCommand::sourceRead, .length = length}); }
  bool targetRead(std::span<const uint8_t> bytes) {
    return add({.command = BpsCommand::targetRead, .length = bytes.size(), .bytes = bytes});
  }
  bool sourceCopy(uint64_t offset, uint64_t length) {
    return add({.command = BpsCommand::sourceCopy, .length = length, .offset = offset});
  }
  bool targetCopy(uint64_t offset, uint64_t length) {
    return add({.command = BpsCommand::targetCopy, .length = length, .offset = offset});
  }
  // The footer, once the actions reach the patched file's size: the CRC-32 of the whole
  // original and of the whole patched file (which the caller has; see crc32.h), and the
  // patch's own. Nothing may be added after it.
  bool finish(uint32_t sourceCrc, uint32_t targetCrc);

  const PatchFault& fault() const { return fault_; }
  uint64_t patchSize() const { return output_.size(); }

 private:
  bool fail(PatchError error);
  // False with the fault once the output refused.
  bool outputKept();
  void number(uint64_t value);

  PatchOutput output_;
  PatchFault fault_;
  uint64_t sourceSize_ = 0;
  uint64_t targetSize_ = 0;
  uint64_t described_ = 0;       // patched bytes described so far
  uint64_t sourceRelative_ = 0;  // where the last source copy ended
  uint64_t targetRelative_ = 0;  // where the last target copy ended
  bool finished_ = false;
};

// A whole patch from a list of actions, into bytes (false with the writer's fault).
PatchFault writeBps(std::span<const BpsAction> actions, uint64_t sourceSize, uint64_t targetSize, uint32_t sourceCrc,
                    uint32_t targetCrc, std::vector<uint8_t>& patch, std::span<const uint8_t> metadata = {});

// A patch's header and footer.
struct BpsHeader {
  uint64_t sourceSize = 0;
  uint64_t targetSize = 0;
  std::span<const uint8_t> metadata;  // within the patch
  uint64_t commandsStart = 0;         // the first command's byte
  uint32_t sourceCrc = 0;
  uint32_t targetCrc = 0;
};

// The header and footer, the patch's own CRC-32 checked and the sizes bounded.
PatchFault readBpsHeader(std::span<const uint8_t> patch, BpsHeader& header);

// True when the patch, a well-formed one, has a target copy: applying it reads back bytes
// of the patched file already written (applyBps asks the target's read).
bool bpsCopiesFromTarget(std::span<const uint8_t> patch);

// Applies the patch: nothing is written before the patch's CRC-32, every command's bounds
// and the original's size and CRC-32 have been checked; the patched bytes' CRC-32 is
// checked as they are written, in order, from offset 0 to the patched size. Memory stays
// bounded whatever the sizes: the original is read at offsets, target copies read back.
PatchFault applyBps(std::span<const uint8_t> patch, const PatchSource& source, const PatchTarget& target);

}  // namespace torvex
