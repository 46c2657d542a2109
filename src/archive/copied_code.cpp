#include "archive/copied_code.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "archive/container.h"
#include "archive/lzss.h"
#include "common/buffer.h"

namespace torvex {

namespace {

// The coded bytes of a whole group: its flag byte and eight items, two for a back-reference.
constexpr std::size_t MAX_GROUP_CODED = 1 + 2 * GROUP_ITEMS;

// Whether decoding `packed` coded bytes, all of them there, reads the byte after them: its
// last item a back-reference begun on the last counted byte. Items are only counted, never
// decoded.
bool readsPastCount(const uint8_t* code, std::size_t packed) {
  std::size_t at = 0;
  // A group that ends well inside the count has all eight items; each literal takes a byte
  // of it, each back-reference two.
  while (at + MAX_GROUP_CODED <= packed) {
    at += MAX_GROUP_CODED - static_cast<std::size_t>(std::popcount(static_cast<unsigned>(code[at])));
  }
  while (at < packed) {
    unsigned flags = code[at++];
    for (int item = 0; item < GROUP_ITEMS && at < packed; ++item, flags >>= 1) at += (flags & 1u) ? 1 : 2;
  }
  return at > packed;
}

constexpr std::size_t ZERO_RUN = 64;
constexpr uint8_t ZEROS[ZERO_RUN] = {};

// A span's bytes, then zeros without end: the code as a copy followed by zeros holds it.
class ZeroFollowedSource final : public CodedSource {
 public:
  explicit ZeroFollowedSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  const uint8_t* peek(std::size_t& available) override {
    if (position_ < bytes_.size()) {
      available = bytes_.size() - position_;
      return bytes_.data() + position_;
    }
    available = ZERO_RUN;
    return ZEROS;
  }
  void advance(std::size_t count) override { position_ += count; }
  bool atEnd() const override { return false; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t position_ = 0;
};

// One decoding of the entry, its output held in a buffer until compared.
struct HeldDecoding {
  static constexpr std::size_t HELD = 64 * 1024;
  LzssDecoder decoder{};
  Bytes window{};
  Bytes out{};
  std::size_t held = 0;

  bool start(CodedSource& source, int32_t packedSize) {
    if (!window.allocate(WINDOW_SIZE) || !out.allocate(HELD)) return false;
    begin(decoder, window.data(), source, packedSize);
    return true;
  }
  void fill() {
    while (hasMore(decoder) && HELD - held >= GROUP_BUFFER_SIZE) {
      held += decodeGroups(decoder, out.data() + held, HELD - held);
    }
  }
  void drop(std::size_t count) {
    std::memmove(out.data(), out.data() + count, held - count);
    held -= count;
  }
  bool done() const { return held == 0 && !hasMore(decoder); }
};

// copies when the two sources decode to the same bytes, compared as they come; else cut.
CopiedCode decodeAlike(CodedSource& first, CodedSource& second, int32_t packedSize) {
  HeldDecoding a;
  HeldDecoding b;
  if (!a.start(first, packedSize) || !b.start(second, packedSize)) return CopiedCode::noMemory;
  for (;;) {
    a.fill();
    b.fill();
    const std::size_t n = std::min(a.held, b.held);
    if (std::memcmp(a.out.data(), b.out.data(), n) != 0) break;
    a.drop(n);
    b.drop(n);
    if (a.done() && b.done()) return CopiedCode::copies;
    // One has ended, and the other has bytes it has not.
    if ((a.done() && b.held != 0) || (b.done() && a.held != 0)) break;
  }
  return CopiedCode::cut;
}

}  // namespace

CopiedCode checkCopiedCode(std::span<const uint8_t> inFile, int32_t packedSize) {
  const auto packed = static_cast<std::size_t>(std::max<int32_t>(packedSize, 0));
  if (packed == 0) return CopiedCode::copies;
  if (inFile.size() > packed) {
    // Zero after the count is what a copy has there too.
    if (inFile[packed] == 0 || !readsPastCount(inFile.data(), packed)) return CopiedCode::copies;
    return CopiedCode::copiesWithNext;
  }
  if (inFile.size() == packed && !readsPastCount(inFile.data(), packed)) return CopiedCode::copies;
  // The file ends inside what the decoder reads: only decoding both tells.
  MemoryCodedSource asInFile(inFile.data(), inFile.size());
  ZeroFollowedSource asCopied(inFile);
  return decodeAlike(asInFile, asCopied, packedSize);
}

CopiedCode checkCopiedEntry(InputFile& archive, int64_t entryOffset, int32_t packedSize, int64_t fileSize) {
  const int64_t codeStart = entryOffset + ENTRY_HEADER_SIZE;
  const int64_t packed = std::max<int32_t>(packedSize, 0);
  const int64_t there = std::clamp<int64_t>(fileSize - codeStart, 0, packed + 1);
  if (there == packed + 1) {
    // The common case: entries are padded with zeros, and the code need not be read.
    uint8_t after = 0;
    if (!archive.seekAbsolute(codeStart + packed) || archive.read(&after, 1) != 1) return CopiedCode::readFailed;
    if (after == 0) return CopiedCode::copies;
  }
  Bytes bytes;
  if (!bytes.allocate(static_cast<std::size_t>(there))) return CopiedCode::noMemory;
  if (there != 0 && (!archive.seekAbsolute(codeStart) ||
                     archive.read(bytes.data(), bytes.size()) != bytes.size())) {
    return CopiedCode::readFailed;
  }
  return checkCopiedCode({bytes.data(), bytes.size()}, packedSize);
}

}  // namespace torvex
