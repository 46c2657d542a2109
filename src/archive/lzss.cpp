#include "archive/lzss.h"

#include <cstring>

namespace torvex {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0, "window arithmetic is a mask");
// The most coded bytes one group can take: the flag byte and eight back-references.
constexpr int MAX_GROUP_CODED = 1 + GROUP_ITEMS * 2;
static_assert(GROUP_ITEMS * MAX_MATCH <= GROUP_BUFFER_SIZE);

// Copies a back-reference of `length` bytes from window index `source` to the write index,
// byte after byte (a source just behind the write index repeats bytes it has just stored),
// and appends the bytes to out. Returns the new write index.
inline unsigned copyReference(uint8_t* window, unsigned write, unsigned source, unsigned length,
                              uint8_t* out) {
  if (source + length <= WINDOW_SIZE && write + length <= WINDOW_SIZE) {
    // Neither run crosses the end of the window. A forward byte copy also gives the right
    // bytes when the runs overlap, in either order.
    const uint8_t* from = window + source;
    uint8_t* to = window + write;
    for (unsigned k = 0; k < length; ++k) to[k] = from[k];
    std::memcpy(out, to, length);
    return (write + length) & WINDOW_MASK;
  }
  for (unsigned k = 0; k < length; ++k) {
    const uint8_t c = window[(source + k) & WINDOW_MASK];
    window[write] = c;
    out[k] = c;
    write = (write + 1) & WINDOW_MASK;
  }
  return write;
}

inline unsigned referenceSource(unsigned b0, unsigned b1) {
  return (b0 + ((b1 & 0xF0u) << 4) + POSITION_BIAS) & WINDOW_MASK;
}

inline unsigned referenceLength(unsigned b1) { return (b1 & 0x0Fu) + MIN_MATCH; }

// A whole group whose coded bytes are all buffered and all counted: decoded straight from
// the input buffer. `in` holds at least MAX_GROUP_CODED bytes and `remaining` is at least
// as many, so every one of the eight items is decoded and nothing meets an end.
int decodeBufferedGroup(LzssDecoder& decoder, const uint8_t* in, uint8_t* out) {
  uint8_t* const window = decoder.window;
  unsigned write = decoder.writeIndex;
  const uint8_t* p = in;
  unsigned flags = *p++;
  int count = 0;
  for (int item = 0; item < GROUP_ITEMS; ++item, flags >>= 1) {
    if (flags & 1u) {
      const uint8_t c = *p++;
      window[write] = c;
      out[count++] = c;
      write = (write + 1) & WINDOW_MASK;
    } else {
      const unsigned b0 = p[0];
      const unsigned b1 = p[1];
      p += 2;
      const unsigned length = referenceLength(b1);
      write = copyReference(window, write, referenceSource(b0, b1), length, out + count);
      count += static_cast<int>(length);
    }
  }
  const auto consumed = static_cast<std::size_t>(p - in);
  decoder.stream->advance(consumed);
  decoder.remaining -= static_cast<int32_t>(consumed);
  decoder.writeIndex = static_cast<uint16_t>(write);
  return count;
}

// A group read a byte at a time: near the end of the input buffer, of the file or of the
// counted data. `flagByte` has been read already (-1 at the end of the file).
int decodeGroupByBytes(LzssDecoder& decoder, int flagByte, uint8_t* out) {
  InputFile& stream = *decoder.stream;
  uint8_t* const window = decoder.window;
  unsigned write = decoder.writeIndex;
  // Held signed, so that the all-ones value of the end of the file stays all ones.
  int16_t flags = static_cast<int16_t>(flagByte);
  --decoder.remaining;
  int count = 0;
  for (int item = 0; item < GROUP_ITEMS && decoder.remaining > 0; ++item) {
    if (flags & 1) {
      const int c = stream.getByte();
      --decoder.remaining;
      const auto byte = static_cast<uint8_t>(c < 0 ? 0xFF : c);
      window[write] = byte;
      out[count++] = byte;
      write = (write + 1) & WINDOW_MASK;
    } else {
      const int b0 = stream.getByte();
      if (b0 < 0) break;
      const int b1 = stream.getByte();
      if (b1 < 0) break;
      decoder.remaining -= 2;
      const unsigned length = referenceLength(static_cast<unsigned>(b1));
      write = copyReference(window, write,
                            referenceSource(static_cast<unsigned>(b0), static_cast<unsigned>(b1)),
                            length, out + count);
      count += static_cast<int>(length);
    }
    flags = static_cast<int16_t>(flags >> 1);
  }
  decoder.writeIndex = static_cast<uint16_t>(write);
  return count;
}

}  // namespace

void begin(LzssDecoder& decoder, uint8_t* window, InputFile& stream, int32_t packedSize) {
  std::memset(window, 0, WINDOW_SIZE);
  decoder.window = window;
  decoder.writeIndex = 0;
  decoder.remaining = packedSize;
  decoder.stream = &stream;
}

bool hasMore(const LzssDecoder& decoder) { return decoder.remaining > 0; }

int decodeGroup(LzssDecoder& decoder, uint8_t* out) {
  if (!hasMore(decoder)) return 0;
  // peek refills the buffer only when it is empty, exactly when a byte read of the flag
  // would; an empty answer is that read meeting the end of the file.
  std::size_t available = 0;
  const uint8_t* in = decoder.stream->peek(available);
  if (available == 0) return decodeGroupByBytes(decoder, -1, out);
  if (available >= MAX_GROUP_CODED && decoder.remaining >= MAX_GROUP_CODED) {
    return decodeBufferedGroup(decoder, in, out);
  }
  return decodeGroupByBytes(decoder, decoder.stream->getByte(), out);
}

}  // namespace torvex
