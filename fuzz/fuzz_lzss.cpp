// The LZSS decoder over any coded bytes and any packedSize.
//
// Input: bytes 0-3 the packedSize (little-endian, signed: negative values and values far
// beyond the data included), the rest the coded data, read through an InputFile from a
// host that keeps it in memory. The decoder is driven as the archive extraction drives it,
// group by group until hasMore is false, and every group is compared with a decoder written
// here from the format alone, one byte at a time: the bytes produced, the coded bytes left
// and the stream position must agree after every group, and the window at the end. The
// whole run is repeated with the host handing out short reads, so that groups straddle the
// refills of the input buffer at many places, and once more over the coded data in memory
// (MemoryCodedSource), one span that ends with the data.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "common/bytes.h"
#include "fuzz_check.h"
#include "platform/file.h"
#include "support/memory_host.h"
#include "support/reference_lzss.h"

namespace torvex::fuzz {
namespace {

constexpr int MAX_GROUP_OUTPUT = GROUP_ITEMS * MAX_MATCH;  // 144
constexpr int SCRATCH_END = 2 * MAX_GROUP_OUTPUT;
// Coded bytes of one group read at the end of the file: a flag byte and eight literals.
constexpr int32_t END_GROUP_CODED = 1 + GROUP_ITEMS;
constexpr uint8_t CANARY = 0xA5;

// Decodes the coded bytes from source.codedSource(), whose position() tells the coded bytes
// taken, and compares every group with the plain decoder.
template <typename Source>
void decodeAndCompare(const std::string& coded, int32_t packedSize, Source& source) {
  // Exactly the sizes the caller owns, so that a step past either end is caught.
  std::unique_ptr<uint8_t[]> window(new uint8_t[WINDOW_SIZE]);
  std::memset(window.get(), 0xCC, WINDOW_SIZE);  // begin must clear it
  std::unique_ptr<uint8_t[]> out(new uint8_t[GROUP_BUFFER_SIZE]);
  uint8_t canary[GROUP_BUFFER_SIZE];
  std::memset(canary, CANARY, sizeof canary);

  LzssDecoder decoder;
  begin(decoder, window.get(), source.codedSource(), packedSize);
  test::ReferenceLzss<> reference(test::CodedBytes{&coded, 0}, packedSize);
  reference.remaining = packedSize;
  FUZZ_CHECK(hasMore(decoder) == (packedSize > 0));
  FUZZ_CHECK(source.position() == 0);

  int endGroups = 0;  // groups decoded wholly from the end of the file
  while (hasMore(decoder)) {
    // Far beyond the data the groups repeat: each takes a flag byte and eight literals at
    // the end of the file and gives eight 0xFF bytes, whatever the window holds. After two
    // of them have been checked, all but the last few are passed over in both decoders.
    if (reference.source.position == coded.size() && endGroups >= 2 &&
        reference.remaining > 4 * END_GROUP_CODED) {
      const int32_t skipped = (reference.remaining / END_GROUP_CODED - 2) * END_GROUP_CODED;
      reference.remaining -= skipped;
      decoder.remaining -= skipped;
    }
    const bool atEnd = reference.source.position == coded.size();
    const int32_t before = decoder.remaining;
    std::memset(out.get(), CANARY, GROUP_BUFFER_SIZE);

    const int count = decodeGroup(decoder, out.get());
    const std::string expected = reference.group();

    FUZZ_CHECK(count >= 0 && count <= MAX_GROUP_OUTPUT);
    FUZZ_CHECK(static_cast<std::size_t>(count) == expected.size());
    FUZZ_CHECK(std::memcmp(out.get(), expected.data(), expected.size()) == 0);
    // Behind the group's bytes the decoder may use the buffer as scratch, but never past
    // twice the largest group.
    FUZZ_CHECK(std::memcmp(out.get() + SCRATCH_END, canary, GROUP_BUFFER_SIZE - SCRATCH_END) == 0);
    // Every group takes at least its flag byte, so the loop ends; the last one may run one
    // byte over the counted data, never more.
    FUZZ_CHECK(decoder.remaining < before);
    FUZZ_CHECK(decoder.remaining >= -1);
    FUZZ_CHECK(decoder.remaining == reference.remaining);
    FUZZ_CHECK(decoder.writeIndex == reference.writeIndex);
    FUZZ_CHECK(source.position() == static_cast<std::size_t>(reference.source.position));
    if (atEnd) ++endGroups;
  }
  FUZZ_CHECK(!hasMore(decoder));
  FUZZ_CHECK(std::memcmp(window.get(), reference.window, WINDOW_SIZE) == 0);
  // Nothing is read behind the counted data but the second byte of a last back-reference.
  if (packedSize >= 0) {
    FUZZ_CHECK(reference.source.position <= static_cast<std::size_t>(packedSize) + 1);
  } else {
    FUZZ_CHECK(reference.source.position == 0);
  }
}

// The coded bytes read through an InputFile from a host that hands out reads of readChunk
// bytes at most (0: whole reads).
struct FileSource {
  MemoryHost host;
  InputFile stream;
  std::optional<InputFileCodedSource> coded;
  CodedSource& codedSource() { return *coded; }
  std::size_t position() const { return static_cast<std::size_t>(stream.position()); }
};

void decodeFromAFile(const std::string& coded, int32_t packedSize, std::size_t readChunk) {
  FileSource source;
  source.host.readChunk = readChunk;
  source.host.addFile("CODED", coded);
  FUZZ_CHECK(source.stream.open(source.host, "CODED"));
  source.coded.emplace(source.stream);
  decodeAndCompare(coded, packedSize, source);
  source.stream.close();
  FUZZ_CHECK(source.host.openDescriptors() == 0);
  FUZZ_CHECK(source.host.badDescriptorCalls == 0);
}

// The coded bytes straight from memory, in one span that ends where the data does.
struct SpanSource {
  MemoryCodedSource coded;
  CodedSource& codedSource() { return coded; }
  std::size_t position() const { return coded.position(); }
};

void decodeFromMemory(const std::string& coded, int32_t packedSize) {
  SpanSource source{MemoryCodedSource(reinterpret_cast<const uint8_t*>(coded.data()), coded.size())};
  decodeAndCompare(coded, packedSize, source);
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  if (size < 4) return 0;
  const int32_t packedSize = loadLeS32(data);
  const std::string coded(reinterpret_cast<const char*>(data) + 4, size - 4);
  // Whole reads; byte by byte; reads that end inside a group wherever the data's length
  // puts the ends.
  const std::size_t chunks[] = {0, 1, MAX_MATCH - 1, 2 * GROUP_ITEMS + 1, 1 + size % 61};
  for (const std::size_t chunk : chunks) fuzz::decodeFromAFile(coded, packedSize, chunk);
  fuzz::decodeFromMemory(coded, packedSize);
  return 0;
}
