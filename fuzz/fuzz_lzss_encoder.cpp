// The LZSS encoder over any input: the code must decode, with torvex's decoder, to exactly
// the input, at both levels, fed whole and in chunks, and coded to a wanted length.
//
// Input: byte 0 chooses the chunk size of the fed run (1 to 256 bytes), byte 1 and 2 the
// wanted length (a point between the best code's length and the literals-only length, and
// a width of the range), the rest is the data to code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "archive/lzss_encoder.h"
#include "fuzz_check.h"
#include "support/memory_host.h"
#include "platform/file.h"

namespace torvex::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes the code as the archive extraction does and checks that it gives `data` and
// takes exactly the code's bytes.
void expectDecodes(const Bytes& coded, std::span<const uint8_t> data) {
  MemoryHost host;
  host.addFile("CODED", std::string(coded.begin(), coded.end()));
  InputFile stream;
  FUZZ_CHECK(stream.open(host, "CODED"));
  uint8_t window[WINDOW_SIZE];
  LzssDecoder decoder;
  InputFileCodedSource source(stream);
  begin(decoder, window, source, static_cast<int32_t>(coded.size()));
  Bytes out;
  uint8_t group[GROUP_BUFFER_SIZE];
  while (hasMore(decoder)) {
    const int count = decodeGroup(decoder, group);
    out.insert(out.end(), group, group + count);
    FUZZ_CHECK(out.size() <= data.size());
  }
  FUZZ_CHECK(decoder.remaining == 0);
  FUZZ_CHECK(out.size() == data.size());
  FUZZ_CHECK(std::equal(out.begin(), out.end(), data.begin()));
  stream.close();
}

Bytes encodeWhole(std::span<const uint8_t> data, LzssLevel level) {
  Bytes coded;
  FUZZ_CHECK(lzssEncode(data, level, coded) == LzssStatus::ok);
  return coded;
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace torvex;
  using namespace torvex::fuzz;
  if (size < 3) return 0;
  const std::size_t chunk = 1 + bytes[0];
  const std::span<const uint8_t> data(bytes + 3, size - 3);

  const Bytes standard = encodeWhole(data, LzssLevel::standard);
  const Bytes best = encodeWhole(data, LzssLevel::best);
  expectDecodes(standard, data);
  expectDecodes(best, data);
  FUZZ_CHECK(best.size() <= standard.size());
  const std::size_t literals = data.size() + (data.size() + 7) / 8;
  FUZZ_CHECK(standard.size() <= literals);

  // Fed in chunks, the code is the same.
  Bytes fed;
  LzssEncoder encoder;
  FUZZ_CHECK(lzssBegin(encoder, LzssLevel::standard, vectorSink(fed)) == LzssStatus::ok);
  for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
    FUZZ_CHECK(lzssFeed(encoder, data.subspan(pos, std::min(chunk, data.size() - pos))) == LzssStatus::ok);
  }
  FUZZ_CHECK(lzssFinish(encoder) == LzssStatus::ok);
  FUZZ_CHECK(fed == standard);
  FUZZ_CHECK(lzssPackedSize(encoder) == static_cast<int64_t>(fed.size()));

  // A wanted range between the shortest and the longest code: it is met, or (only over a
  // narrow range) reported as missed; a range beyond either end is refused by how much.
  const auto shortest = static_cast<int64_t>(best.size());
  const auto longest = static_cast<int64_t>(literals);
  const int64_t low = shortest + (longest - shortest) * bytes[1] / 255;
  const int64_t high = std::min(longest, low + bytes[2] % 8);
  Bytes stretched;
  const LzssFitResult fit = lzssEncodeWithin(data, LzssLevel::standard, low, high, stretched);
  if (fit.fit == LzssFit::fits) {
    FUZZ_CHECK(fit.packedSize == static_cast<int64_t>(stretched.size()));
    FUZZ_CHECK(fit.packedSize >= low && fit.packedSize <= high);
    expectDecodes(stretched, data);
  } else {
    FUZZ_CHECK(fit.fit == LzssFit::noLength);
    FUZZ_CHECK(stretched.empty());
  }
  const LzssFitResult under = lzssEncodeWithin(data, LzssLevel::standard, 0, shortest - 1, stretched);
  if (shortest > 0) {
    FUZZ_CHECK(under.fit == LzssFit::tooLong && under.bytesOff == 1);
  }
  const LzssFitResult over = lzssEncodeWithin(data, LzssLevel::best, longest + 1, longest + 9, stretched);
  FUZZ_CHECK(over.fit == LzssFit::tooShort && over.bytesOff == 1);
  return 0;
}
