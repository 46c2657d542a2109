// The LZSS format of the archives in its plainest form, one coded byte at a time, as the
// format is described: the model the fast decoder must match in every output byte, every
// group size, the coded bytes consumed and the final window. Shared by the tests, the fuzz
// targets and the benchmarks; it needs nothing but the decoder's constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/lzss.h"

namespace torvex::test {

// Coded bytes from a string: the bytes from `position` to the end of the file.
struct CodedBytes {
  const std::string* coded = nullptr;
  std::size_t position = 0;  // of the next coded byte
  int next() { return position < coded->size() ? static_cast<uint8_t>((*coded)[position++]) : -1; }
};

// Source: anything with int next(), the next coded byte or -1 at the end of the file.
template <typename Source = CodedBytes>
struct ReferenceLzss {
  Source source;
  int32_t remaining = 0;  // coded bytes not yet counted; may end at -1
  unsigned writeIndex = 0;
  uint8_t window[WINDOW_SIZE] = {};

  ReferenceLzss(Source from, int32_t packedSize) : source(from), remaining(packedSize) {}

  bool hasMore() const { return remaining > 0; }

  // The next group's bytes. The end of the file reads as 0xFF for a flag byte or a literal;
  // a back-reference whose two bytes cannot be read ends its group uncounted.
  std::string group() {
    std::string out;
    int flags = source.next();  // -1 at the end of the file: every item a literal
    remaining -= 1;
    for (int item = 0; item < GROUP_ITEMS && remaining > 0; ++item) {
      if (flags % 2 != 0) {
        const int c = source.next();
        remaining -= 1;
        emit(c < 0 ? 0xFF : static_cast<uint8_t>(c), out);
      } else {
        const int b0 = source.next();
        const int b1 = b0 < 0 ? -1 : source.next();
        if (b1 < 0) break;
        remaining -= 2;
        const unsigned stored = static_cast<unsigned>(b0) + 256u * (static_cast<unsigned>(b1) >> 4);
        const unsigned from = (stored + POSITION_BIAS) % WINDOW_SIZE;
        const unsigned length = (static_cast<unsigned>(b1) & 0x0F) + MIN_MATCH;
        for (unsigned k = 0; k < length; ++k) emit(window[(from + k) % WINDOW_SIZE], out);
      }
      flags = flags < 0 ? -1 : flags / 2;
    }
    return out;
  }

 private:
  void emit(uint8_t c, std::string& out) {
    window[writeIndex] = c;
    writeIndex = (writeIndex + 1) % WINDOW_SIZE;
    out += static_cast<char>(c);
  }
};

// Every group of packedSize coded bytes from `start`, one after another.
inline std::string referenceDecode(const std::string& coded, std::size_t start, int32_t packedSize) {
  ReferenceLzss<> reference(CodedBytes{&coded, start}, packedSize);
  std::string out;
  while (reference.hasMore()) out += reference.group();
  return out;
}

}  // namespace torvex::test
