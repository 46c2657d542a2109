#include "archive/lzss.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace torvex {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0, "window arithmetic is a mask");
// The most coded bytes one group can take: the flag byte and eight back-references.
constexpr int MAX_GROUP_CODED = 1 + GROUP_ITEMS * 2;
// Buffered bytes a group decoded from the input buffer may look at: its own, and up to 7
// more when its last literals are copied eight at a time.
constexpr int FAST_INPUT = MAX_GROUP_CODED + GROUP_ITEMS - 1;
// The furthest the fast path writes into out: the eighth item a copy whose first
// MAX_MATCH - 1 bytes come from the window and whose last one is a fixed MAX_MATCH-byte fill.
static_assert((GROUP_ITEMS - 1) * MAX_MATCH + (MAX_MATCH - 1) + MAX_MATCH <= GROUP_BUFFER_SIZE);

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

// Ends a copy inside the group's output: to[k] = to[k - distance] for k from `start` to
// `length`, where the bytes before to[start] back to to[start - distance] are output
// already. A short distance repeats a pattern, so once eight bytes are out every further
// eight can be copied at once from a multiple of the distance back. Writes may run on
// behind the copy's output, as far as to[start + MAX_MATCH - 1] or to[length + 6].
inline void repeatBehind(uint8_t* to, unsigned start, unsigned length, unsigned distance) {
  // Indices relative to `to` may be negative down to start - distance, still inside out.
  const auto back = static_cast<std::ptrdiff_t>(distance);
  if (distance >= 8) {
    for (unsigned k = start; k < length; k += 8) std::memcpy(to + k, to + k - back, 8);
    return;
  }
  if (distance == 1) {
    std::memset(to + start, *(to + start - 1), MAX_MATCH);
    return;
  }
  // The smallest multiple of the distance that is 8 or more, for distances 2 to 7.
  constexpr std::ptrdiff_t PERIOD_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  const unsigned serialEnd = start + 8 < length ? start + 8 : length;
  for (unsigned k = start; k < serialEnd; ++k) to[k] = *(to + k - back);
  const std::ptrdiff_t step = PERIOD_STEP[distance];
  for (unsigned k = serialEnd; k < length; k += 8) std::memcpy(to + k, to + k - step, 8);
}

// Stores a group's output in the window at `write`, wrapping at its end.
inline void storeInWindow(uint8_t* window, unsigned write, const uint8_t* bytes, unsigned count) {
  if (count <= WINDOW_SIZE - write) {
    std::memcpy(window + write, bytes, count);
    return;
  }
  const unsigned first = WINDOW_SIZE - write;
  std::memcpy(window + write, bytes, first);
  std::memcpy(window, bytes + first, count - first);
}

// A whole group whose coded bytes are all buffered and all counted, decoded straight from
// the input buffer. `in` holds at least FAST_INPUT bytes and `remaining` is at least
// MAX_GROUP_CODED, so every one of the eight items is decoded and nothing meets an end.
//
// The group's bytes go to out alone and reach the window when the group is done. Until then
// a copy finds a source byte produced in this group in out (it lies `distance` bytes behind
// the copy's output), and every older byte still in the window, where this group has not yet
// written. Copies move fixed blocks of bytes where they can; the spare bytes land behind the
// output so far, in scratch space of out that later items overwrite.
int decodeBufferedGroup(LzssDecoder& decoder, const uint8_t* in, uint8_t* out) {
  const uint8_t* const window = decoder.window;
  const unsigned groupStart = decoder.writeIndex;
  const uint8_t* p = in;
  unsigned flags = *p++;
  unsigned count = 0;
  for (int item = 0; item < GROUP_ITEMS;) {
    if (flags & 1u) {
      // A run of literals, copied eight bytes at once; the run ends at the eighth item at
      // the latest, since the flag bits past it are 0. The spare bytes are read from the
      // buffered input and written behind the group's output so far, both in bounds.
      const int run = std::countr_one(flags);
      std::memcpy(out + count, p, GROUP_ITEMS);
      p += run;
      count += static_cast<unsigned>(run);
      flags >>= run;
      item += run;
      continue;
    }
    ++item;
    flags >>= 1;
    const unsigned b1 = p[1];
    const unsigned source = referenceSource(p[0], b1);
    const unsigned length = referenceLength(b1);
    p += 2;
    // How far behind the copy's first output byte its source starts: 1 to WINDOW_SIZE.
    const unsigned distance = ((groupStart + count - source - 1) & WINDOW_MASK) + 1;
    uint8_t* const to = out + count;
    if (distance <= count) {  // the source lies in this group's output
      if (distance >= static_cast<unsigned>(MAX_MATCH)) {
        std::memcpy(to, to - distance, MAX_MATCH);
      } else {
        repeatBehind(to, 0, length, distance);
      }
      count += length;
      continue;
    }
    // The run starts in the window, with bytes older than this group, and may run on into
    // this group's output.
    const unsigned older = distance - count;
    if (source + MAX_MATCH <= static_cast<unsigned>(WINDOW_SIZE)) {
      std::memcpy(to, window + source, MAX_MATCH);
    } else {
      for (unsigned k = 0; k < length && k < older; ++k) to[k] = window[(source + k) & WINDOW_MASK];
    }
    if (older < length) repeatBehind(to, older, length, distance);
    count += length;
  }
  storeInWindow(decoder.window, groupStart, out, count);
  const auto consumed = static_cast<std::size_t>(p - in);
  decoder.stream->advance(consumed);
  decoder.remaining -= static_cast<int32_t>(consumed);
  decoder.writeIndex = static_cast<uint16_t>((groupStart + count) & WINDOW_MASK);
  return static_cast<int>(count);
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
  if (available >= FAST_INPUT && decoder.remaining >= MAX_GROUP_CODED) {
    return decodeBufferedGroup(decoder, in, out);
  }
  return decodeGroupByBytes(decoder, decoder.stream->getByte(), out);
}

}  // namespace torvex
