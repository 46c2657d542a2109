#include "archive/copied_code.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "archive/container.h"
#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "common/buffer.h"

namespace torvex {

namespace {

// The coded bytes of a whole group: its flag byte and eight items, two for a back-reference.
constexpr std::size_t MAX_GROUP_CODED = 1 + 2 * GROUP_ITEMS;
// Code read a chunk at a time where it is walked in a file.
constexpr std::size_t CHUNK = 64 * 1024;

// Walks the items of `packed` coded bytes from the group that begins at `at`, over the bytes
// of the code [base, end) held at `chunk`, where `at` lies. Items are only counted, never
// decoded. Returns where the next group begins: past the count when the last item is a
// back-reference begun on the last counted byte. Short of the count (end < packed) it stops
// at the first group that may not end inside the chunk.
std::size_t walkGroups(const uint8_t* chunk, std::size_t base, std::size_t end, std::size_t packed, std::size_t at) {
  // A group that ends well inside the count has all eight items; each literal takes a byte
  // of it, each back-reference two.
  while (at + MAX_GROUP_CODED <= std::min(end, packed)) {
    at += MAX_GROUP_CODED - static_cast<std::size_t>(std::popcount(static_cast<unsigned>(chunk[at - base])));
  }
  if (end < packed) return at;
  while (at < packed) {
    unsigned flags = chunk[at++ - base];
    for (int item = 0; item < GROUP_ITEMS && at < packed; ++item, flags >>= 1) at += (flags & 1u) ? 1 : 2;
  }
  return at;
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

// One way of decoding the rest of a cut entry, its output held until compared.
struct HeldDecoding {
  static constexpr std::size_t HELD = 64 * 1024;
  LzssDecoder decoder{};
  Bytes window{};
  Bytes out{};
  std::size_t held = 0;

  // Goes on from `shared`'s state, reading `source`.
  bool start(const LzssDecoder& shared, CodedSource& source) {
    if (!window.allocate(WINDOW_SIZE) || !out.allocate(HELD)) return false;
    std::memcpy(window.data(), shared.window, WINDOW_SIZE);
    decoder = shared;
    decoder.window = window.data();
    decoder.source = &source;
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

// A cut entry from the decoder's state where fewer than a group's coded bytes are left in
// the file, `tail` being those: copies when the file's end there and zeros there decode to
// the same bytes, compared as they come; else cut.
CopiedCode compareTails(const LzssDecoder& shared, std::span<const uint8_t> tail) {
  MemoryCodedSource asInFile(tail.data(), tail.size());
  ZeroFollowedSource asCopied(tail);
  HeldDecoding a;
  HeldDecoding b;
  if (!a.start(shared, asInFile) || !b.start(shared, asCopied)) return CopiedCode::noMemory;
  for (;;) {
    a.fill();
    b.fill();
    const std::size_t n = std::min(a.held, b.held);
    if (std::memcmp(a.out.data(), b.out.data(), n) != 0) return CopiedCode::cut;
    a.drop(n);
    b.drop(n);
    if (a.done() && b.done()) return CopiedCode::copies;
    // One has ended, and the other has bytes it has not.
    if ((a.done() && b.held != 0) || (b.done() && a.held != 0)) return CopiedCode::cut;
  }
}

// The part of a cut entry that a copy holds as it is: decoded group by group from `source`
// while a whole group's bytes are left of the `inFile` there, so that a group never meets
// the file's end. `taken()` tells the coded bytes taken so far. Then `readTail(count, into)`
// hands over the `count` bytes left (fewer than a group's) and the two ways are compared.
template <typename Taken, typename ReadTail>
CopiedCode checkCut(CodedSource& source, std::size_t inFile, int32_t packedSize, Taken taken, ReadTail readTail) {
  Bytes window;
  Bytes group;
  if (!window.allocate(WINDOW_SIZE) || !group.allocate(GROUP_BUFFER_SIZE)) return CopiedCode::noMemory;
  LzssDecoder decoder;
  begin(decoder, window.data(), source, packedSize);
  while (hasMore(decoder) && inFile - taken() >= MAX_GROUP_CODED) decodeGroup(decoder, group.data());
  if (!hasMore(decoder)) return CopiedCode::copies;
  uint8_t tail[MAX_GROUP_CODED];
  const std::size_t count = inFile - taken();
  if (!readTail(count, tail)) return CopiedCode::readFailed;
  return compareTails(decoder, {tail, count});
}

}  // namespace

CopiedCode checkCopiedCode(std::span<const uint8_t> inFile, int32_t packedSize) {
  const auto packed = static_cast<std::size_t>(std::max<int32_t>(packedSize, 0));
  if (packed == 0) return CopiedCode::copies;
  if (inFile.size() > packed) {
    // Zero after the count is what a copy has there too.
    if (inFile[packed] == 0 || walkGroups(inFile.data(), 0, packed, packed, 0) <= packed) return CopiedCode::copies;
    return CopiedCode::copiesWithNext;
  }
  if (inFile.size() == packed) {
    // A last back-reference whose second byte the file lacks is not decoded at all, while
    // a copy decodes it: the copy gives three bytes or more beyond the file's.
    return walkGroups(inFile.data(), 0, packed, packed, 0) <= packed ? CopiedCode::copies : CopiedCode::cut;
  }
  // The file ends inside the code: only decoding both ways tells.
  MemoryCodedSource source(inFile.data(), inFile.size());
  return checkCut(
      source, inFile.size(), packedSize, [&] { return source.position(); },
      [&](std::size_t count, uint8_t* into) {
        std::memcpy(into, inFile.data() + source.position(), count);
        return true;
      });
}

CopiedCode checkCopiedEntry(InputFile& archive, int64_t entryOffset, int32_t packedSize, int64_t fileSize) {
  const int64_t codeStart = entryOffset + ENTRY_HEADER_SIZE;
  const auto packed = static_cast<std::size_t>(std::max<int32_t>(packedSize, 0));
  const auto there = static_cast<std::size_t>(std::clamp<int64_t>(fileSize - codeStart, 0, static_cast<int64_t>(packed) + 1));
  const auto readAt = [&](std::size_t from, std::size_t count, uint8_t* into) {
    return archive.seekAbsolute(codeStart + static_cast<int64_t>(from)) && archive.read(into, count) == count;
  };
  if (packed == 0) return CopiedCode::copies;
  if (there == packed + 1) {
    // The common case: entries are padded with zeros, and the code need not be read.
    uint8_t after = 0;
    if (!readAt(packed, 1, &after)) return CopiedCode::readFailed;
    if (after == 0) return CopiedCode::copies;
  }
  if (there >= packed) {
    Bytes chunk;
    if (!chunk.allocate(std::min(packed, CHUNK))) return CopiedCode::noMemory;
    std::size_t at = 0;
    while (at < packed) {
      const std::size_t end = std::min(packed, at + CHUNK);
      if (!readAt(at, end - at, chunk.data())) return CopiedCode::readFailed;
      at = walkGroups(chunk.data(), at, end, packed, at);
    }
    if (at == packed) return CopiedCode::copies;
    return there > packed ? CopiedCode::copiesWithNext : CopiedCode::cut;
  }
  if (!archive.seekAbsolute(codeStart)) return CopiedCode::readFailed;
  InputFileCodedSource source(archive);
  return checkCut(
      source, there, packedSize, [&] { return static_cast<std::size_t>(archive.position() - codeStart); },
      [&](std::size_t count, uint8_t* into) { return archive.read(into, count) == count; });
}

}  // namespace torvex
