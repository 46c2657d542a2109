// PPF 3 patches: a writer of changed bytes, and the reader that checks and applies them.
// A PPF patch overwrites bytes in place and never changes a file's size. docs/formats.md
// describes the subset written and read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "patch/patch_io.h"

namespace torvex {

// The image a patch is made for, as its header tells: where its block check lies.
enum class PpfImage : uint8_t { bin = 0, gi = 1 };

inline constexpr std::size_t PPF_DESCRIPTION_SIZE = 50;
inline constexpr std::size_t PPF_BLOCK_CHECK_SIZE = 1024;
// The most bytes one record changes.
inline constexpr std::size_t PPF_RECORD_BYTES = 255;

// Where the block check's bytes lie in the original: 0x9320 in a BIN image, 0x80A0 in a GI.
uint64_t ppfBlockCheckOffset(PpfImage image);

struct PpfOptions {
  std::string_view description{};   // up to 50 bytes, padded with spaces
  PpfImage image = PpfImage::bin;
  std::span<const uint8_t> blockCheck{};  // empty: none; else the original's 1024 bytes there
};

// Writes a patch as it is fed, to a sink: each change becomes records of up to 255 bytes.
// Every call is false once a fault stopped it (fault() tells).
class PpfWriter {
 public:
  // Writes the header. A targetSize other than sourceSize is refused (sizeChange): the
  // format has no way to grow or shrink a file.
  PpfWriter(PatchSink sink, const PpfOptions& options, uint64_t sourceSize, uint64_t targetSize);

  // The patched file holds bytes at offset, inside the original's size.
  bool change(uint64_t offset, std::span<const uint8_t> bytes);
  // Hands over the last bytes.
  bool finish();

  const PatchFault& fault() const { return fault_; }

 private:
  bool fail(PatchError error);

  PatchOutput output_;
  PatchFault fault_;
  uint64_t size_ = 0;
};

// A patch's header, and where its records lie (a FILE_ID.DIZ at the end left out).
struct PpfHeader {
  std::span<const uint8_t> description;
  PpfImage image = PpfImage::bin;
  std::span<const uint8_t> blockCheck;  // empty when the patch has none
  bool undo = false;                    // each record followed by the original's bytes
  uint64_t recordsStart = 0;
  uint64_t recordsEnd = 0;
};

PatchFault readPpfHeader(std::span<const uint8_t> patch, PpfHeader& header);

// Applies the patch: the original's bytes, with each record's written over them in the
// patch's order (a later record wins). Nothing is written before every record has been
// found inside the original's size and the block check and undo data (where present)
// match the original. Memory stays bounded whatever the original's size.
PatchFault applyPpf(std::span<const uint8_t> patch, const PatchSource& source, const PatchTarget& target);

}  // namespace torvex
