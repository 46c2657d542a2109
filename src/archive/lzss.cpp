#include "archive/lzss.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvex {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0, "window arithmetic is a mask");
// The most coded bytes one group can take: the flag byte and eight back-references.
constexpr int MAX_GROUP_CODED = 1 + GROUP_ITEMS * 2;
// Buffered bytes a group decoded from the source's span may look at: its own, and up to 7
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

// For a copy that repeats a pattern of 1 to 7 bytes: the smallest whole number of patterns
// that is 8 bytes or more, so that eight bytes at a time can be copied from that far back.
constexpr std::ptrdiff_t PERIOD_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};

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

// Stores the last bytes of a run of output in the window: the run's bytes lie one after
// another in `out` and the first of them belongs at window index `start`.
inline void storeRunInWindow(uint8_t* window, unsigned start, const uint8_t* out, std::size_t produced) {
  const std::size_t kept = produced < WINDOW_SIZE ? produced : WINDOW_SIZE;
  const auto at = static_cast<unsigned>((start + produced - kept) & WINDOW_MASK);
  storeInWindow(window, at, out + produced - kept, static_cast<unsigned>(kept));
}

// A copy whose source lies `distance` bytes back in the output so far, all of it written,
// `produced` bytes of output lying before `to`: the copy's MAX_MATCH bytes at most (its
// length is not needed), in fixed blocks. A short distance repeats a pattern of that many
// bytes, so once eight bytes are out every further eight can be copied at once from a whole
// number of patterns back. Writes 24 bytes at most, the spare ones behind the copy's output.
inline void copyFromOutput(uint8_t* to, unsigned distance, std::size_t produced) {
  if (distance >= static_cast<unsigned>(MAX_MATCH)) {
    std::memcpy(to, to - distance, MAX_MATCH);
    return;
  }
  if (distance >= 8) {
    std::memcpy(to, to - distance, 8);
    std::memcpy(to + 8, to + 8 - distance, 8);
    std::memcpy(to + 16, to + 16 - distance, 8);
    return;
  }
  if (std::endian::native == std::endian::little && produced >= 8) {
    // The first eight bytes: the pattern, the last `distance` bytes out, doubled in a
    // register until it fills it.
    uint64_t pattern;
    std::memcpy(&pattern, to - 8, 8);
    const unsigned bits = distance * 8;
    pattern >>= 64 - bits;
    pattern |= pattern << bits;
    if (distance < 4) pattern |= pattern << (2 * bits);
    if (distance < 2) pattern |= pattern << (4 * bits);
    std::memcpy(to, &pattern, 8);
  } else {
    for (unsigned k = 0; k < 8; ++k) to[k] = *(to + k - distance);
  }
  const std::ptrdiff_t step = PERIOD_STEP[distance];
  std::memcpy(to + 8, to + 8 - step, 8);
  std::memcpy(to + 16, to + 16 - step, 8);
}

// One whole group of a run (see decodeBufferedRun) from `p`, its bytes appended at `o`.
// Returns the group's end in the input. WINDOW_SOURCES: whether a copy may still reach back
// past the run's first byte, into the window; once the run has produced a whole window's
// worth of bytes no copy can.
template <bool WINDOW_SOURCES>
inline const uint8_t* decodeRunGroup(const uint8_t* p, uint8_t*& o, const uint8_t* out,
                                     const uint8_t* window, unsigned runStart) {
  unsigned flags = *p++;
  if (flags == 0xFF) {  // eight literals, as data that does not compress is coded
    std::memcpy(o, p, GROUP_ITEMS);
    o += GROUP_ITEMS;
    return p + GROUP_ITEMS;
  }
  for (int item = 0; item < GROUP_ITEMS;) {
    if (flags & 1u) {
      // A run of literals, copied eight bytes at once; the run ends at the eighth item at
      // the latest, since the flag bits past it are 0. The spare bytes are read from the
      // buffered input and written behind the output so far, both in bounds.
      const int literals = std::countr_one(flags);
      std::memcpy(o, p, GROUP_ITEMS);
      p += literals;
      o += literals;
      flags >>= literals;
      item += literals;
      continue;
    }
    ++item;
    flags >>= 1;
    const unsigned b1 = p[1];
    const unsigned source = referenceSource(p[0], b1);
    const unsigned length = referenceLength(b1);
    p += 2;
    const auto produced = static_cast<std::size_t>(o - out);
    // How far behind the copy's first output byte its source starts: 1 to WINDOW_SIZE.
    const auto distance = static_cast<unsigned>(((runStart + produced - source - 1) & WINDOW_MASK) + 1);
    if (!WINDOW_SOURCES || distance <= produced) {
      copyFromOutput(o, distance, produced);
    } else {
      // The copy starts in the window, with bytes older than this run, and may run on into
      // this run's output.
      const auto older = static_cast<unsigned>(distance - produced);
      if (source + MAX_MATCH <= static_cast<unsigned>(WINDOW_SIZE)) {
        std::memcpy(o, window + source, MAX_MATCH);
      } else {
        for (unsigned k = 0; k < length && k < older; ++k) o[k] = window[(source + k) & WINDOW_MASK];
      }
      if (older < length) repeatBehind(o, older, length, distance);
    }
    o += length;
  }
  return p;
}

// Whole groups whose coded bytes are all in the span `in` and all counted, decoded straight
// from it into out, one after another, until the input, the counted data or the room
// in out runs short. `in` holds at least FAST_INPUT bytes, `remaining` is at least
// MAX_GROUP_CODED and `capacity` at least GROUP_BUFFER_SIZE, so every one of a group's eight
// items is decoded and nothing meets an end; a capacity of GROUP_BUFFER_SIZE gives one group.
//
// The run's bytes go to out alone and reach the window when the run is done. Until then a
// copy finds a source byte produced in this run in out (it lies `distance` bytes behind the
// copy's output), and every older byte still in the window, where this run has not yet
// written. Copies move fixed blocks of bytes where they can; the spare bytes land behind the
// output so far, in scratch space of out that later items overwrite.
//
// Works on the two spans alone: returns the bytes produced, and in `consumed` the coded
// bytes taken from `in`, which the caller then takes from the source.
std::size_t decodeBufferedRun(LzssDecoder& decoder, const uint8_t* in, std::size_t available,
                              uint8_t* out, std::size_t capacity, std::size_t& consumed) {
  const uint8_t* const window = decoder.window;
  const unsigned runStart = decoder.writeIndex;
  const std::size_t lastGroup =
      std::min(available - FAST_INPUT, static_cast<std::size_t>(decoder.remaining - MAX_GROUP_CODED));
  // A group may begin at or before these, and has all it needs.
  const uint8_t* const lastGroupIn = in + lastGroup;
  const uint8_t* const lastGroupOut = out + (capacity - GROUP_BUFFER_SIZE);
  const uint8_t* p = in;
  uint8_t* o = out;
  do {
    p = decodeRunGroup<true>(p, o, out, window, runStart);
  } while (p <= lastGroupIn && o <= lastGroupOut && o - out < WINDOW_SIZE);
  while (p <= lastGroupIn && o <= lastGroupOut) {
    p = decodeRunGroup<false>(p, o, out, window, runStart);
  }
  const auto produced = static_cast<std::size_t>(o - out);
  storeRunInWindow(decoder.window, runStart, out, produced);
  consumed = static_cast<std::size_t>(p - in);
  decoder.remaining -= static_cast<int32_t>(consumed);
  decoder.writeIndex = static_cast<uint16_t>((runStart + produced) & WINDOW_MASK);
  return produced;
}

// Groups read where the file has ended: every flag byte is all ones, so every item is a
// literal 0xFF, each group counting its flag byte and eight literals (the last one fewer),
// until the counted data or the room in out runs short.
std::size_t decodePastTheEnd(LzssDecoder& decoder, uint8_t* out, std::size_t capacity) {
  constexpr int32_t FULL_GROUP = 1 + GROUP_ITEMS;
  std::size_t produced = 0;
  while (decoder.remaining > 0 && capacity - produced >= GROUP_BUFFER_SIZE) {
    if (decoder.remaining < FULL_GROUP) {
      const auto literals = static_cast<std::size_t>(decoder.remaining - 1);
      std::memset(out + produced, 0xFF, literals);
      produced += literals;
      decoder.remaining = 0;
      break;
    }
    const std::size_t groups = std::min(static_cast<std::size_t>(decoder.remaining / FULL_GROUP),
                                        (capacity - produced - GROUP_BUFFER_SIZE) / GROUP_ITEMS + 1);
    std::memset(out + produced, 0xFF, groups * GROUP_ITEMS);
    produced += groups * GROUP_ITEMS;
    decoder.remaining -= static_cast<int32_t>(groups) * FULL_GROUP;
  }
  const unsigned runStart = decoder.writeIndex;
  storeRunInWindow(decoder.window, runStart, out, produced);
  decoder.writeIndex = static_cast<uint16_t>((runStart + produced) & WINDOW_MASK);
  return produced;
}

// Coded bytes taken one at a time from the span the source last handed out, and from the
// next one once it is used up, exactly as a byte read from a buffered file goes: the source
// is asked again for every byte once its data has ended. done() hands what was taken back
// to the source.
class ByteReader {
 public:
  ByteReader(CodedSource& source, const uint8_t* span, std::size_t available)
      : source_(source), start_(span), at_(span), end_(span + available) {}
  // The next byte, or -1 where none can be had.
  int next() {
    if (at_ < end_) return *at_++;
    return fetchAndNext();
  }
  void done() { source_.advance(static_cast<std::size_t>(at_ - start_)); }

 private:
  int fetchAndNext() {
    done();
    std::size_t available = 0;
    start_ = at_ = source_.peek(available);
    end_ = at_ + available;
    if (available == 0) return -1;
    return *at_++;
  }

  CodedSource& source_;
  const uint8_t* start_;
  const uint8_t* at_;
  const uint8_t* end_;
};

// A group read a byte at a time: near the end of the source's span, of the data or of the
// counted data. The group's flag byte is the first of the `available` bytes at `span`, the
// source's last answer to peek, or the end of the data when there are none.
int decodeGroupByBytes(LzssDecoder& decoder, const uint8_t* span, std::size_t available, uint8_t* out) {
  ByteReader coded(*decoder.source, span, available);
  const int flagByte = available == 0 ? -1 : coded.next();
  uint8_t* const window = decoder.window;
  unsigned write = decoder.writeIndex;
  // Held signed, so that the all-ones value of the end of the file stays all ones.
  int16_t flags = static_cast<int16_t>(flagByte);
  --decoder.remaining;
  int count = 0;
  for (int item = 0; item < GROUP_ITEMS && decoder.remaining > 0; ++item) {
    if (flags & 1) {
      const int c = coded.next();
      --decoder.remaining;
      const auto byte = static_cast<uint8_t>(c < 0 ? 0xFF : c);
      window[write] = byte;
      out[count++] = byte;
      write = (write + 1) & WINDOW_MASK;
    } else {
      const int b0 = coded.next();
      if (b0 < 0) break;
      const int b1 = coded.next();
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
  coded.done();
  decoder.writeIndex = static_cast<uint16_t>(write);
  return count;
}

}  // namespace

void begin(LzssDecoder& decoder, uint8_t* window, CodedSource& source, int32_t packedSize) {
  std::memset(window, 0, WINDOW_SIZE);
  decoder.window = window;
  decoder.writeIndex = 0;
  decoder.remaining = packedSize;
  decoder.source = &source;
}

bool hasMore(const LzssDecoder& decoder) { return decoder.remaining > 0; }

int decodeGroup(LzssDecoder& decoder, uint8_t* out) {
  if (!hasMore(decoder)) return 0;
  // peek fetches only when every byte handed out has been taken, exactly when a byte read
  // of the flag would; an empty answer is that read meeting the end of the data.
  CodedSource& source = *decoder.source;
  std::size_t available = 0;
  const uint8_t* in = source.peek(available);
  if (available >= FAST_INPUT && decoder.remaining >= MAX_GROUP_CODED) {
    std::size_t consumed = 0;
    const std::size_t produced = decodeBufferedRun(decoder, in, available, out, GROUP_BUFFER_SIZE, consumed);
    source.advance(consumed);
    return static_cast<int>(produced);
  }
  return decodeGroupByBytes(decoder, in, available, out);
}

std::size_t decodeGroups(LzssDecoder& decoder, uint8_t* out, std::size_t capacity) {
  CodedSource& source = *decoder.source;
  std::size_t produced = 0;
  while (hasMore(decoder) && capacity - produced >= GROUP_BUFFER_SIZE) {
    std::size_t available = 0;
    const uint8_t* in = source.peek(available);
    uint8_t* const at = out + produced;
    const std::size_t room = capacity - produced;
    if (available >= FAST_INPUT && decoder.remaining >= MAX_GROUP_CODED) {
      std::size_t consumed = 0;
      produced += decodeBufferedRun(decoder, in, available, at, room, consumed);
      source.advance(consumed);
    } else if (available == 0 && source.atEnd()) {
      produced += decodePastTheEnd(decoder, at, room);
    } else {
      produced += static_cast<std::size_t>(decodeGroupByBytes(decoder, in, available, at));
    }
  }
  return produced;
}

}  // namespace torvex
