#include "archive/lzss_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "archive/container.h"
#include "archive/lzss.h"

namespace torvex {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
constexpr int LITERAL_BITS = 9;
constexpr int REFERENCE_BITS = 17;

// The text buffer: the window's history (at first the zeros the decoder's window starts
// with), then one block of input. A block is coded once the buffer is full (or the input
// ends), so where blocks begin depends only on the input, never on how it was fed.
constexpr std::size_t HISTORY = WINDOW_SIZE;
constexpr std::size_t BLOCK = std::size_t{1} << 18;
constexpr std::size_t CAPACITY = HISTORY + BLOCK + MAX_MATCH;
// Match lengths are compared eight bytes at a time, up to MAX_MATCH bytes past a position:
// reads may run that far behind the buffer's last byte.
constexpr std::size_t PAD = 32;

// Bytes of the key of the chains of long matches.
constexpr unsigned LONG_KEY = 8;
// The standard level looks one position ahead only from a match shorter than this: a longer
// one is seldom beaten there.
constexpr unsigned LAZY_BELOW = 8;
// Distances of the latest matches, tried before the chains.
constexpr int RECENT_DISTANCES = 3;
constexpr uint32_t NO_POSITION = UINT32_MAX;
// How far the hash chains are walked for one position: the standard level, and the best
// level (which wants the longest match at every position).
struct Effort {
  int longCandidates;   // positions that share the first LONG_KEY bytes
  int shortCandidates;  // positions that share the first four bytes
  int rejected;         // candidates passed over at their first differing byte, besides
};

constexpr int HASH_BITS = 13;
constexpr int HASH3_BITS = 16;
constexpr Effort STANDARD_EFFORT = {16, 24, 32};
// The standard level's look one position ahead: a short walk finds most longer matches.
constexpr Effort LAZY_EFFORT = {4, 8, 8};
constexpr Effort BEST_EFFORT = {32, 64, 128};
// After this many positions in a row without a match the standard level begins to skip
// positions, up to MAX_SKIP at a time.
constexpr std::size_t MISSES_BEFORE_SKIPPING = 512;
constexpr std::size_t MAX_SKIP = 32;
// Positions at either end of a match of MAX_MATCH bytes that the standard level puts in
// the chains.
constexpr std::size_t MATCH_ENDS_INSERTED = 6;
// How far back the standard level looks for the start of a run.
constexpr std::size_t STANDARD_RUN_LOOKBACK = 64;

constexpr std::size_t OUT_CAPACITY = std::size_t{1} << 16;
constexpr std::size_t MAX_GROUP_CODED = 1 + GROUP_ITEMS * 2;

// Gathers items into groups behind their flag byte and hands whole groups to the sink.
struct GroupWriter {
  LzssSink sink;
  std::unique_ptr<uint8_t[]> out;
  std::size_t used = 0;
  std::size_t flagAt = 0;
  int items = 0;
  int64_t written = 0;  // bytes handed to the sink
  uint64_t literals = 0;
  uint64_t references = 0;
  LzssStatus status = LzssStatus::ok;

  int64_t packedSize() const { return written + static_cast<int64_t>(used); }
  uint64_t bits() const { return literals * LITERAL_BITS + references * REFERENCE_BITS; }

  void flush() {
    if (status != LzssStatus::ok || used == 0) return;
    if (packedSize() > MAX_PACKED_SIZE) {
      status = LzssStatus::tooLarge;
      return;
    }
    if (!sink.write(sink.context, out.get(), used)) {
      status = LzssStatus::sinkFailed;
      return;
    }
    written += static_cast<int64_t>(used);
    used = 0;
  }
  void open() {
    if (items != 0) return;
    if (used + MAX_GROUP_CODED > OUT_CAPACITY) {
      flush();
      // After a failure the bytes are dropped; the counts still grow, so sizes stay right.
      if (status != LzssStatus::ok) {
        written += static_cast<int64_t>(used);
        used = 0;
      }
    }
    flagAt = used;
    out[used++] = 0;
  }
  void literal(uint8_t c) {
    open();
    out[flagAt] = static_cast<uint8_t>(out[flagAt] | (1u << items));
    out[used++] = c;
    items = (items + 1) & (GROUP_ITEMS - 1);
    ++literals;
  }
  // source: the window index the copy starts at.
  void reference(unsigned source, unsigned length) {
    open();
    const unsigned stored = (source - POSITION_BIAS) & WINDOW_MASK;
    out[used++] = static_cast<uint8_t>(stored & 0xFF);
    out[used++] = static_cast<uint8_t>(((stored >> 4) & 0xF0) | (length - MIN_MATCH));
    items = (items + 1) & (GROUP_ITEMS - 1);
    ++references;
  }
};

struct Match {
  unsigned length = 0;
  unsigned distance = 0;  // 1 to WINDOW_SIZE
};

// The eight bytes at p as a little-endian number, whatever the host's byte order, so that
// hashes (and with them the code) are the same on every host.
inline uint64_t load64(const uint8_t* p) {
  uint64_t key;
  std::memcpy(&key, p, sizeof key);
  if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
  return key;
}

// Positions are chained by their first four bytes; a table by the first three keeps the
// latest position of each, for matches of three bytes.
inline uint32_t hash4Of(uint32_t first4) { return (first4 * 2654435761u) >> (32 - HASH_BITS); }
inline uint32_t hash3Of(uint32_t first4) {
  return ((first4 & 0xFFFFFFu) * 2654435761u) >> (32 - HASH3_BITS);
}
inline uint32_t hashLongOf(uint64_t first8) {
  const uint64_t key = first8 << (64 - 8 * LONG_KEY);  // the first LONG_KEY bytes only
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}
inline uint32_t hash4At(const uint8_t* p) { return hash4Of(static_cast<uint32_t>(load64(p))); }
inline uint32_t hash3At(const uint8_t* p) { return hash3Of(static_cast<uint32_t>(load64(p))); }
inline uint32_t hashLongAt(const uint8_t* p) { return hashLongOf(load64(p)); }

// Bytes that agree at a and b, at most limit (MAX_MATCH or less).
inline unsigned matchLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned length = 0;
  while (length < limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) {
      const int same = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                   : std::countl_zero(diff);
      length += static_cast<unsigned>(same) / 8;
      return std::min(length, limit);
    }
    length += 8;
  }
  return limit;
}

}  // namespace

struct LzssEncoderWork {
  LzssLevel level = LzssLevel::standard;
  GroupWriter writer;
  std::unique_ptr<uint8_t[]> text;  // CAPACITY + PAD bytes
  std::unique_ptr<uint32_t[]> head;
  // By the hash of the first three bytes: the latest position, its low 16 bits (the
  // distance back to it is below 2^16 whenever it lies in the window).
  std::unique_ptr<uint16_t[]> latest3;
  std::unique_ptr<uint32_t[]> headLong;
  std::unique_ptr<uint32_t[]> chainLong;
  std::unique_ptr<uint32_t[]> chain;  // by position mod WINDOW_SIZE: the previous one of its hash
  // The best level's parse of one block, by text position.
  std::unique_ptr<uint8_t[]> lengths;
  std::unique_ptr<uint16_t[]> distances;
  std::unique_ptr<uint32_t[]> cost;
  std::size_t filled = HISTORY;  // bytes in text
  std::size_t pos = HISTORY;     // the next position to code
  std::size_t inserted = 0;      // positions below this are in the hash chains
  unsigned recent[RECENT_DISTANCES] = {};  // distances of the latest references, the latest first
  LzssStatus status = LzssStatus::ok;
};

namespace {

template <typename T>
std::unique_ptr<T[]> obtain(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Puts the positions from `inserted` up to `to` into the chains and the table of three
// bytes, each hashed from one load of its first eight bytes.
[[gnu::always_inline]] inline void insertUpTo(LzssEncoderWork& w, std::size_t to, std::size_t end) {
  std::size_t i = w.inserted;
  if (i < to) {
    const uint8_t* text = w.text.get();
    uint32_t* head = w.head.get();
    uint32_t* chain = w.chain.get();
    uint16_t* latest3 = w.latest3.get();
    uint32_t* headLong = w.headLong.get();
    uint32_t* chainLong = w.chainLong.get();
    // end is HISTORY or more, so these do not wrap.
    const std::size_t stopLong = std::min(to, end + 1 - LONG_KEY);
    const std::size_t stop = std::min(to, end + 1 - MIN_MATCH);
    const auto insertShort = [&](std::size_t at, uint64_t key) {
      const uint32_t h = hash4Of(static_cast<uint32_t>(key));
      chain[at & WINDOW_MASK] = head[h];
      head[h] = static_cast<uint32_t>(at);
      latest3[hash3Of(static_cast<uint32_t>(key))] = static_cast<uint16_t>(at);
    };
    for (; i < stopLong; ++i) {
      const uint64_t key = load64(text + i);
      insertShort(i, key);
      const uint32_t hl = hashLongOf(key);
      chainLong[i & WINDOW_MASK] = headLong[hl];
      headLong[hl] = static_cast<uint32_t>(i);
    }
    for (; i < stop; ++i) insertShort(i, load64(text + i));
  }
  w.inserted = std::max(w.inserted, to);
}

// Walks one chain for a match longer than `best`; updates best and from.
// Positions from runStart up to pos all hold the byte at pos: those in the chain give no
// longer match than the one just before pos (a run of equal bytes has as long a match at
// every distance inside it), so they are passed over without being counted.
inline void walkChain(const LzssEncoderWork& w, const uint32_t* chain, uint32_t c,
                      std::size_t pos, std::size_t runStart, std::size_t oldest,
                      unsigned maxLength, int candidates, int rejected, unsigned& best,
                      std::size_t& from) {
  const uint8_t* text = w.text.get();
  const uint8_t* here = text + pos;
  while (c != NO_POSITION && c >= runStart && c + 1 < pos) {
    const uint32_t next = chain[c & WINDOW_MASK];
    if (next >= c) return;
    c = next;
  }
  while (candidates > 0 && c != NO_POSITION && c >= oldest) {
    // The byte that would make the match longer rejects most candidates at once.
    if (text[c + best] != here[best] && rejected > 0) {
      --rejected;
    } else if (--candidates, text[c + best] == here[best]) {
      const unsigned length = matchLength(text + c, here, maxLength);
      if (length > best) {
        best = length;
        from = c;
        if (best >= maxLength) return;
      }
    }
    uint32_t next = chain[c & WINDOW_MASK];
    if (next >= c) return;  // the slot now belongs to a later position
    while (next != NO_POSITION && next >= runStart && next + 1 < pos) {
      const uint32_t after = chain[next & WINDOW_MASK];
      if (after >= next) return;
      next = after;
    }
    c = next;
  }
}

// How far back the latest position with the same hash of three bytes as pos lies: 0 or more
// than WINDOW_SIZE when none is in the window.
inline std::size_t latestDistance(const LzssEncoderWork& w, std::size_t pos) {
  const uint16_t low = w.latest3[hash3At(w.text.get() + pos)];
  return (static_cast<uint32_t>(pos) - low) & 0xFFFFu;
}

// The longest match at pos longer than `shorter`, of at most maxLength bytes, among the
// candidates `effort` allows; length 0 when there is none. Long matches are looked for
// first among the positions that share LONG_KEY bytes, a short chain of few candidates.
[[gnu::always_inline]] inline Match findMatch(const LzssEncoderWork& w, std::size_t pos, std::size_t runStart,
                unsigned maxLength, unsigned shorter, Effort effort, const unsigned* recent) {
  const uint8_t* text = w.text.get();
  const uint8_t* here = text + pos;
  const std::size_t oldest = pos - WINDOW_SIZE;  // a distance of WINDOW_SIZE is the furthest
  unsigned best = shorter;
  std::size_t from = 0;
  // Every match begins with three bytes that some position in the window shares, and the
  // latest position of those three bytes is in the window then: most positions without a
  // match are known at one look.
  const std::size_t distance3 = latestDistance(w, pos);
  if (distance3 == 0 || distance3 > WINDOW_SIZE) return {};
  // So with four bytes: without a position of the same hash of four bytes in the window
  // only a match of three bytes can be had, and the latest of those is as good as any.
  const uint32_t c4 = w.head[hash4At(here)];
  if (c4 == NO_POSITION || c4 < oldest) {
    // (The standard level leaves some positions out of the chains: a recent distance may
    // still give more.)
    for (int k = 0; recent != nullptr && k < RECENT_DISTANCES; ++k) {
      const std::size_t c = pos - recent[k];
      if (text[c + best] == here[best]) {
        const unsigned length = matchLength(text + c, here, maxLength);
        if (length > best) {
          best = length;
          from = c;
        }
      }
    }
    if (best < MIN_MATCH) {
      const std::size_t c = pos - distance3;
      if (text[c] == here[0] && text[c + 1] == here[1] && text[c + 2] == here[2]) {
        best = matchLength(text + c, here, maxLength);
        from = c;
      }
    }
    if (best == shorter) return {};
    return {best, static_cast<unsigned>(pos - from)};
  }
  // The distances of the last references first: in pictures mostly a row's width, which
  // often gives the longest match at once.
  for (int k = 0; recent != nullptr && k < RECENT_DISTANCES; ++k) {
    const std::size_t c = pos - recent[k];
    if (text[c + best] == here[best]) {
      const unsigned length = matchLength(text + c, here, maxLength);
      if (length > best) {
        best = length;
        from = c;
        if (best >= maxLength) return {best, recent[k]};
      }
    }
  }
  if (maxLength >= LONG_KEY) {
    walkChain(w, w.chainLong.get(), w.headLong[hashLongAt(here)], pos, runStart, oldest, maxLength,
              effort.longCandidates, effort.rejected, best, from);
  }
  if (best < LONG_KEY && best < maxLength) {
    walkChain(w, w.chain.get(), c4, pos, runStart, oldest, maxLength,
              effort.shortCandidates, effort.rejected, best, from);
  }
  if (best < MIN_MATCH) {
    const std::size_t c = pos - distance3;
    if (text[c] == here[0] && text[c + 1] == here[1] && text[c + 2] == here[2]) {
      best = matchLength(text + c, here, maxLength);
      from = c;
    }
  }
  if (best == shorter) return {};
  return {best, static_cast<unsigned>(pos - from)};
}

// Puts a distance first in the list of recent ones (moving it up when it is there).
inline void rememberDistance(unsigned* recent, unsigned distance) {
  if (distance == recent[0]) return;
  int k = 1;
  while (k < RECENT_DISTANCES - 1 && recent[k] != distance) ++k;
  for (; k > 0; --k) recent[k] = recent[k - 1];
  recent[0] = distance;
}

// Where the run of bytes equal to the one at pos begins, looking back at most `lookBack`
// bytes (the run may begin earlier).
inline std::size_t runStartAt(const uint8_t* text, std::size_t pos, std::size_t lookBack) {
  const std::size_t stop = pos - lookBack;  // pos is always WINDOW_SIZE or more
  std::size_t start = pos;
  if (text[start - 1] != text[pos]) return start;
  const uint64_t run = text[pos] * 0x0101010101010101ull;
  while (start >= stop + 8 && load64(text + start - 8) == run) start -= 8;
  while (start > stop && text[start - 1] == text[pos]) --start;
  return start;
}

// Starts loading the table entries a search at p reads, so that they have come by the time
// it begins.
inline void prefetchFor(const LzssEncoderWork& w, std::size_t p) {
  const uint64_t key = load64(w.text.get() + p);
  __builtin_prefetch(&w.latest3[hash3Of(static_cast<uint32_t>(key))]);
  __builtin_prefetch(&w.head[hash4Of(static_cast<uint32_t>(key))]);
  __builtin_prefetch(&w.headLong[hashLongOf(key)]);
}

inline void emitReference(LzssEncoderWork& w, std::size_t pos, const Match& m) {
  w.writer.reference(static_cast<unsigned>(pos - m.distance) & WINDOW_MASK, m.length);
}

// Hash chains, one step of lazy matching: a match is put off by a literal when the next
// position has a longer one.
void codeStandard(LzssEncoderWork& w, std::size_t limit, std::size_t end) {
  const uint8_t* text = w.text.get();
  std::size_t pos = w.pos;
  unsigned* recent = w.recent;
  std::size_t misses = 0;
  while (pos < limit) {
    const unsigned maxLength = static_cast<unsigned>(std::min<std::size_t>(MAX_MATCH, end - pos));
    if (maxLength < MIN_MATCH) {
      w.writer.literal(text[pos++]);
      continue;
    }
    insertUpTo(w, pos, end);
    Match m = findMatch(w, pos, runStartAt(text, pos, STANDARD_RUN_LOOKBACK), maxLength,
                        MIN_MATCH - 1, STANDARD_EFFORT, recent);
    if (m.length == 0) {
      // Deep in data without matches (noise, packed data) positions are searched more and
      // more seldom; they still go into the chains, for the data that may repeat them.
      ++misses;
      std::size_t step =
          misses > MISSES_BEFORE_SKIPPING ? 1 + ((misses - MISSES_BEFORE_SKIPPING) >> 4) : 1;
      step = std::min({step, MAX_SKIP, end - pos});
      for (std::size_t k = 0; k < step; ++k) w.writer.literal(text[pos + k]);
      pos += step;
      continue;
    }
    misses = 0;
    if (m.length < maxLength && m.length < LAZY_BELOW && pos + 1 + m.length < end) {
      const unsigned nextMax =
          static_cast<unsigned>(std::min<std::size_t>(MAX_MATCH, end - pos - 1));
      insertUpTo(w, pos + 1, end);
      const Match next = findMatch(w, pos + 1, runStartAt(text, pos + 1, STANDARD_RUN_LOOKBACK),
                                   nextMax, m.length, LAZY_EFFORT, recent);
      if (next.length > m.length) {
        w.writer.literal(text[pos++]);
        m = next;
      }
    }
    prefetchFor(w, pos + m.length);
    emitReference(w, pos, m);
    if (m.length == MAX_MATCH) {
      // The middle of a longest match goes into no chain: its ends start most later
      // matches, and the standard level saves the time.
      insertUpTo(w, pos + MATCH_ENDS_INSERTED, end);
      w.inserted = pos + m.length - MATCH_ENDS_INSERTED;
    }
    pos += m.length;
    rememberDistance(recent, m.distance);
  }
  w.pos = pos;
}

// The optimal parse of the block [pos, limit) from the longest match found at every
// position. Items may end past the block; the next block begins where the last one ends.
void codeBest(LzssEncoderWork& w, std::size_t limit, std::size_t end) {
  const uint8_t* text = w.text.get();
  uint8_t* lengths = w.lengths.get();
  uint16_t* distances = w.distances.get();
  uint32_t* cost = w.cost.get();
  const std::size_t start = w.pos;
  if (start >= limit) return;
  unsigned previous = 0;
  unsigned previousDistance = 0;
  std::size_t runStart = runStartAt(text, start, WINDOW_SIZE);
  for (std::size_t i = start; i < limit; ++i) {
    if (text[i - 1] != text[i]) runStart = i;
    const unsigned maxLength = static_cast<unsigned>(std::min<std::size_t>(MAX_MATCH, end - i));
    unsigned length = 0;
    unsigned distance = 0;
    if (maxLength >= MIN_MATCH) {
      insertUpTo(w, i, end);
      // The match one position back, less its first byte, is a match here.
      if (previous > MIN_MATCH) {
        length = std::min(previous - 1, maxLength);
        distance = previousDistance;
      }
      if (length < maxLength) {
        const Match m = findMatch(w, i, runStart, maxLength,
                                  std::max(length, unsigned{MIN_MATCH - 1}), BEST_EFFORT, w.recent);
        if (m.length > length) {
          length = m.length;
          distance = m.distance;
          rememberDistance(w.recent, distance);
        }
      }
    }
    lengths[i] = static_cast<uint8_t>(length);
    distances[i] = static_cast<uint16_t>(distance);
    previous = length;
    previousDistance = distance;
  }
  for (std::size_t i = limit; i < limit + MAX_MATCH; ++i) cost[i] = 0;
  // cost[i]: the fewest bits for [i, limit) (items ending past limit cost nothing there).
  // The fewest over every length is taken in one sweep of fixed width; which length gives
  // it is found again only where the parse passes.
  for (std::size_t i = limit; i-- > start;) {
    uint32_t best = cost[i + 1] + LITERAL_BITS;
    const unsigned longest = lengths[i];
    uint32_t reference = UINT32_MAX;
    for (unsigned l = MIN_MATCH; l <= MAX_MATCH; ++l) {
      const uint32_t c = l <= longest ? cost[i + l] : UINT32_MAX - REFERENCE_BITS;
      reference = std::min(reference, c);
    }
    cost[i] = std::min(best, reference + REFERENCE_BITS);
  }
  std::size_t pos = start;
  while (pos < limit) {
    // The literal when it is as good, else the shortest reference that is: the first
    // choice of the sweep above.
    const uint32_t wanted = cost[pos];
    if (cost[pos + 1] + LITERAL_BITS == wanted) {
      w.writer.literal(text[pos++]);
      continue;
    }
    unsigned length = MIN_MATCH;
    while (cost[pos + length] + REFERENCE_BITS != wanted) ++length;
    emitReference(w, pos, {length, distances[pos]});
    pos += length;
  }
  w.pos = pos;
}

void codeUpTo(LzssEncoderWork& w, std::size_t limit) {
  if (w.level == LzssLevel::best) {
    codeBest(w, limit, w.filled);
  } else {
    codeStandard(w, limit, w.filled);
  }
}

// Keeps the window's history behind the next position and drops what lies before it. The
// shift is a whole number of windows, so window indices and chain slots stay as they are.
void slide(LzssEncoderWork& w) {
  const std::size_t shift = (w.pos - HISTORY) / WINDOW_SIZE * WINDOW_SIZE;
  if (shift == 0) return;
  std::memmove(w.text.get(), w.text.get() + shift, w.filled - shift);
  w.filled -= shift;
  w.pos -= shift;
  w.inserted -= shift;
  const auto rebase = [shift](uint32_t* positions, std::size_t count) {
    const auto by = static_cast<uint32_t>(shift);
    for (std::size_t k = 0; k < count; ++k) {
      const uint32_t p = positions[k];
      positions[k] = p < by || p == NO_POSITION ? NO_POSITION : p - by;
    }
  };
  rebase(w.head.get(), std::size_t{1} << HASH_BITS);
  rebase(w.headLong.get(), std::size_t{1} << HASH_BITS);
  rebase(w.chain.get(), WINDOW_SIZE);
  rebase(w.chainLong.get(), WINDOW_SIZE);
  // Low 16 bits: entries older than the window may turn into any position, which only
  // makes a candidate that is checked as every other.
  for (std::size_t h = 0; h < (std::size_t{1} << HASH3_BITS); ++h) {
    w.latest3[h] = static_cast<uint16_t>(w.latest3[h] - shift);
  }
}

LzssStatus current(LzssEncoderWork& w) {
  if (w.status == LzssStatus::ok) w.status = w.writer.status;
  return w.status;
}

// Codes everything fed so far, leaving the last group open (no bytes to the sink beyond the
// blocks already done).
void codeRest(LzssEncoderWork& w) {
  // Hashes near the end and the eight-byte compares read a little past the input's last
  // byte: those bytes are zeros, whatever the buffer held before.
  std::memset(w.text.get() + w.filled, 0, PAD);
  codeUpTo(w, w.filled);
}

bool appendToVector(void* context, const uint8_t* bytes, std::size_t size) {
  static_cast<std::vector<uint8_t>*>(context)->insert(
      static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + size);
  return true;
}

bool discard(void*, const uint8_t*, std::size_t) { return true; }

}  // namespace

void LzssEncoderWorkRelease::operator()(LzssEncoderWork* work) const { delete work; }

LzssSink vectorSink(std::vector<uint8_t>& out) { return {&out, appendToVector}; }

LzssStatus lzssBegin(LzssEncoder& encoder, LzssLevel level, LzssSink sink) {
  if (!encoder.work) {
    encoder.work.reset(new (std::nothrow) LzssEncoderWork);
    if (!encoder.work) return LzssStatus::noMemory;
  }
  LzssEncoderWork& w = *encoder.work;
  if (!w.text) w.text = obtain<uint8_t>(CAPACITY + PAD);
  if (!w.head) w.head = obtain<uint32_t>(std::size_t{1} << HASH_BITS);
  if (!w.chain) w.chain = obtain<uint32_t>(WINDOW_SIZE);
  if (!w.latest3) w.latest3 = obtain<uint16_t>(std::size_t{1} << HASH3_BITS);
  if (!w.headLong) w.headLong = obtain<uint32_t>(std::size_t{1} << HASH_BITS);
  if (!w.chainLong) w.chainLong = obtain<uint32_t>(WINDOW_SIZE);
  if (!w.writer.out) w.writer.out = obtain<uint8_t>(OUT_CAPACITY);
  if (level == LzssLevel::best) {
    if (!w.lengths) w.lengths = obtain<uint8_t>(CAPACITY);
    if (!w.distances) w.distances = obtain<uint16_t>(CAPACITY);
    if (!w.cost) w.cost = obtain<uint32_t>(CAPACITY + MAX_MATCH + 1);
  }
  if (!w.text || !w.head || !w.chain || !w.latest3 || !w.headLong || !w.chainLong || !w.writer.out ||
      ((level == LzssLevel::best) && (!w.lengths || !w.distances || !w.cost))) {
    encoder.work.reset();
    return LzssStatus::noMemory;
  }
  w.level = level;
  w.status = LzssStatus::ok;
  w.filled = HISTORY;
  w.pos = HISTORY;
  w.inserted = 0;
  for (int k = 0; k < RECENT_DISTANCES; ++k) w.recent[k] = static_cast<unsigned>(k + 1);
  std::memset(w.text.get(), 0, CAPACITY + PAD);
  std::fill_n(w.head.get(), std::size_t{1} << HASH_BITS, NO_POSITION);
  std::fill_n(w.chain.get(), WINDOW_SIZE, NO_POSITION);
  std::fill_n(w.latest3.get(), std::size_t{1} << HASH3_BITS, uint16_t{0});
  std::fill_n(w.headLong.get(), std::size_t{1} << HASH_BITS, NO_POSITION);
  std::fill_n(w.chainLong.get(), WINDOW_SIZE, NO_POSITION);
  GroupWriter& writer = w.writer;
  writer.sink = sink.write != nullptr ? sink : LzssSink{nullptr, discard};
  writer.used = 0;
  writer.flagAt = 0;
  writer.items = 0;
  writer.written = 0;
  writer.literals = 0;
  writer.references = 0;
  writer.status = LzssStatus::ok;
  return LzssStatus::ok;
}

LzssStatus lzssFeed(LzssEncoder& encoder, std::span<const uint8_t> bytes) {
  if (!encoder.work) return LzssStatus::noMemory;
  LzssEncoderWork& w = *encoder.work;
  while (!bytes.empty() && current(w) == LzssStatus::ok) {
    const std::size_t n = std::min(bytes.size(), CAPACITY - w.filled);
    std::memcpy(w.text.get() + w.filled, bytes.data(), n);
    w.filled += n;
    bytes = bytes.subspan(n);
    if (w.filled == CAPACITY) {
      codeUpTo(w, CAPACITY - MAX_MATCH);
      slide(w);
    }
  }
  return current(w);
}

LzssStatus lzssFinish(LzssEncoder& encoder) {
  if (!encoder.work) return LzssStatus::noMemory;
  LzssEncoderWork& w = *encoder.work;
  if (current(w) != LzssStatus::ok) return w.status;
  codeRest(w);
  w.writer.flush();
  return current(w);
}

int64_t lzssPackedSize(const LzssEncoder& encoder) {
  return encoder.work ? encoder.work->writer.packedSize() : 0;
}

void lzssEnd(LzssEncoder& encoder) { encoder.work.reset(); }

LzssStatus lzssEncode(std::span<const uint8_t> input, LzssLevel level, std::vector<uint8_t>& out) {
  try {
    out.clear();
    // Room for the whole code as literals, so that the vector grows once at most.
    out.reserve(input.size() + input.size() / 8 + 1);
    LzssEncoder encoder;
    LzssStatus status = lzssBegin(encoder, level, vectorSink(out));
    if (status == LzssStatus::ok) status = lzssFeed(encoder, input);
    if (status == LzssStatus::ok) status = lzssFinish(encoder);
    if (status != LzssStatus::ok) out.clear();
    return status;
  } catch (const std::bad_alloc&) {
    out.clear();
    return LzssStatus::noMemory;
  }
}

int64_t lzssCodedSize(std::span<const uint8_t> input, LzssLevel level) {
  LzssEncoder encoder;
  LzssStatus status = lzssBegin(encoder, level, {});
  if (status == LzssStatus::noMemory) return -1;
  if (status == LzssStatus::ok) status = lzssFeed(encoder, input);
  if (status == LzssStatus::ok) status = lzssFinish(encoder);
  return status == LzssStatus::noMemory ? -1 : lzssPackedSize(encoder);
}

// ---- Coding to a wanted length ----

int32_t sectorsOfPackedSize(int32_t packedSize) {
  return static_cast<int32_t>(entrySectors(packedSize));
}

PackedRange packedRangeOfSectors(int64_t sectors) {
  if (sectors < 1) return {};
  PackedRange range;
  range.min = std::max<int64_t>(0, (sectors - 1) * SECTOR_SIZE - ENTRY_HEADER_SIZE);
  range.max = std::min<int64_t>(MAX_PACKED_SIZE, sectors * SECTOR_SIZE - ENTRY_HEADER_SIZE - 1);
  if (range.min > range.max) return {};
  return range;
}

namespace {

// Bits of the code of input[0, end) alone at `level` (the code's length is these bits
// rounded up to whole bytes), or -1 when the encoder's memory is missing.
int64_t prefixBits(LzssEncoder& encoder, std::span<const uint8_t> input, std::size_t end,
                   LzssLevel level) {
  if (lzssBegin(encoder, level, {}) != LzssStatus::ok) return -1;
  // Past MAX_PACKED_SIZE the encoder stops: no range can be met then.
  constexpr int64_t TOO_MANY = int64_t{8} * MAX_PACKED_SIZE + 8;
  if (lzssFeed(encoder, input.first(end)) != LzssStatus::ok) return TOO_MANY;
  codeRest(*encoder.work);
  return std::min(static_cast<int64_t>(encoder.work->writer.bits()), TOO_MANY);
}

// Exact parse of input[r0, r1) to a given number of bits, the code before r0 being given.
// Each position knows its longest match (over the whole window, zeros before the input
// included, ending by r1); reach[k] is the set of bit counts with which [r0, r0 + k) can be
// coded.
struct Region {
  std::size_t r0 = 0;
  std::size_t r1 = 0;
  std::vector<uint8_t> longest;
  std::vector<uint16_t> distance;
  std::size_t words = 0;
  std::vector<uint64_t> reach;  // (r1 - r0 + 1) sets of `words` words

  uint64_t* set(std::size_t k) { return reach.data() + k * words; }
  bool has(std::size_t k, int64_t bits) {
    if (bits < 0 || static_cast<std::size_t>(bits) >= words * 64) return false;
    return (set(k)[bits / 64] >> (bits % 64)) & 1u;
  }
};

// to |= from << shift, over `words` words.
void orShifted(uint64_t* to, const uint64_t* from, std::size_t words, unsigned shift) {
  const std::size_t whole = shift / 64;
  const unsigned part = shift % 64;
  for (std::size_t k = words; k-- > whole;) {
    uint64_t v = from[k - whole] << part;
    if (part != 0 && k - whole > 0) v |= from[k - whole - 1] >> (64 - part);
    to[k] |= v;
  }
}

void buildRegion(Region& region, std::span<const uint8_t> input) {
  const std::size_t length = region.r1 - region.r0;
  region.longest.assign(length, 0);
  region.distance.assign(length, 0);
  // The window before the region (zeros before the input) and the region, in one run.
  std::vector<uint8_t> local(WINDOW_SIZE + length, 0);
  const std::size_t back = std::min<std::size_t>(WINDOW_SIZE, region.r0);
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(region.r0 - back),
            input.begin() + static_cast<std::ptrdiff_t>(region.r1),
            local.begin() + static_cast<std::ptrdiff_t>(WINDOW_SIZE - back));
  for (std::size_t k = 0; k < length; ++k) {
    const uint8_t* here = local.data() + WINDOW_SIZE + k;
    const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(MAX_MATCH, length - k));
    if (limit < MIN_MATCH) continue;
    unsigned best = 0;
    for (unsigned d = 1; d <= WINDOW_SIZE && best < limit; ++d) {
      const uint8_t* from = here - d;
      if (from[best] != here[best] || from[0] != here[0]) continue;
      unsigned n = 0;
      while (n < limit && from[n] == here[n]) ++n;
      if (n > best) {
        best = n;
        region.distance[k] = static_cast<uint16_t>(d);
      }
    }
    if (best >= MIN_MATCH) region.longest[k] = static_cast<uint8_t>(best);
  }
  region.words = (length * LITERAL_BITS) / 64 + 1;
  region.reach.assign((length + 1) * region.words, 0);
  region.set(0)[0] = 1;
  for (std::size_t k = 0; k < length; ++k) {
    const uint64_t* from = region.set(k);
    orShifted(region.set(k + 1), from, region.words, LITERAL_BITS);
    for (unsigned l = MIN_MATCH; l <= region.longest[k]; ++l) {
      orShifted(region.set(k + l), from, region.words, REFERENCE_BITS);
    }
  }
}

struct RegionItem {
  unsigned length;  // 1: a literal
  unsigned distance;
};

// The items that code the region in exactly `bits` bits (which reach[length] holds).
std::vector<RegionItem> traceRegion(Region& region, int64_t bits) {
  std::vector<RegionItem> items;
  std::size_t k = region.r1 - region.r0;
  while (k > 0) {
    if (region.has(k - 1, bits - LITERAL_BITS)) {
      items.push_back({1, 0});
      k -= 1;
      bits -= LITERAL_BITS;
      continue;
    }
    bool found = false;
    for (unsigned l = MIN_MATCH; l <= MAX_MATCH && l <= k; ++l) {
      const std::size_t j = k - l;
      if (region.longest[j] >= l && region.has(j, bits - REFERENCE_BITS)) {
        items.push_back({l, region.distance[j]});
        k = j;
        bits -= REFERENCE_BITS;
        found = true;
        break;
      }
    }
    if (!found) return {};  // cannot happen: every set bit has a way in
  }
  std::reverse(items.begin(), items.end());
  return items;
}

int64_t bytesOfBits(int64_t bits) { return (bits + 7) / 8; }

}  // namespace

LzssFitResult lzssEncodeWithin(std::span<const uint8_t> input, LzssLevel level, int64_t minPacked,
                               int64_t maxPacked, std::vector<uint8_t>& out) {
  out.clear();
  LzssFitResult result;
  minPacked = std::max<int64_t>(minPacked, 0);
  maxPacked = std::min<int64_t>(maxPacked, MAX_PACKED_SIZE);
  if (minPacked > maxPacked) {
    result.fit = LzssFit::emptyRange;
    return result;
  }
  // Bits whose whole bytes lie in the range.
  const int64_t lo = 8 * minPacked - 7;
  const int64_t hi = 8 * maxPacked;
  const std::size_t n = input.size();
  try {
    LzssEncoder encoder;
    int64_t bits = prefixBits(encoder, input, n, level);
    if (bits < 0) throw std::bad_alloc();
    if (bits > hi && level != LzssLevel::best) {
      level = LzssLevel::best;
      bits = prefixBits(encoder, input, n, level);
      if (bits < 0) throw std::bad_alloc();
    }
    result.level = level;
    result.naturalSize = bytesOfBits(bits);
    if (bits > hi) {
      result.fit = LzssFit::tooLong;
      result.bytesOff = bytesOfBits(bits) - maxPacked;
      return result;
    }
    const int64_t literalsOnly = static_cast<int64_t>(n) * LITERAL_BITS;
    if (literalsOnly < lo) {
      result.fit = LzssFit::tooShort;
      result.bytesOff = minPacked - bytesOfBits(literalsOnly);
      return result;
    }
    out.reserve(n + n / 8 + 1);
    if (bits >= lo) {
      const LzssStatus status = lzssEncode(input, level, out);
      if (status != LzssStatus::ok) throw std::bad_alloc();
      result.packedSize = static_cast<int64_t>(out.size());
      return result;
    }
    // The code of input[0, p) and the rest as literals: g(0) is the literals-only code,
    // g(n) the code at the level. Find p where g crosses into the range from above.
    const auto g = [&](std::size_t p) {
      const int64_t prefix = prefixBits(encoder, input, p, level);
      if (prefix < 0) throw std::bad_alloc();
      return prefix + static_cast<int64_t>(n - p) * LITERAL_BITS;
    };
    std::size_t above = 0;
    std::size_t below = n;
    while (below - above > 1) {
      const std::size_t mid = above + (below - above) / 2;
      if (g(mid) >= lo) {
        above = mid;
      } else {
        below = mid;
      }
    }
    // Around p, a stretch coded to the exact bits that put the whole in the range.
    for (const std::size_t span : {std::size_t{256}, std::size_t{1024}, std::size_t{2048}}) {
      Region region;
      region.r1 = std::min(n, above + span / 2);
      region.r0 = region.r1 > span ? region.r1 - span : 0;
      region.r1 = std::min(n, region.r0 + span);
      const int64_t before = prefixBits(encoder, input, region.r0, level);
      if (before < 0) throw std::bad_alloc();
      const int64_t after = static_cast<int64_t>(n - region.r1) * LITERAL_BITS;
      buildRegion(region, input);
      const std::size_t length = region.r1 - region.r0;
      int64_t wanted = -1;
      for (int64_t b = std::max<int64_t>(0, lo - before - after);
           b <= hi - before - after && b <= static_cast<int64_t>(length) * LITERAL_BITS; ++b) {
        if (region.has(length, b)) {
          wanted = b;
          break;
        }
      }
      if (wanted >= 0) {
        const std::vector<RegionItem> items = traceRegion(region, wanted);
        if (items.empty() && length > 0) continue;
        if (lzssBegin(encoder, level, vectorSink(out)) != LzssStatus::ok) throw std::bad_alloc();
        lzssFeed(encoder, input.first(region.r0));
        LzssEncoderWork& w = *encoder.work;
        codeRest(w);
        std::size_t i = region.r0;
        for (const RegionItem& item : items) {
          if (item.length == 1) {
            w.writer.literal(input[i]);
          } else {
            const int64_t source = static_cast<int64_t>(i) - item.distance;
            w.writer.reference(static_cast<unsigned>(source) & WINDOW_MASK, item.length);
          }
          i += item.length;
        }
        for (; i < n; ++i) w.writer.literal(input[i]);
        w.writer.flush();
        if (current(w) != LzssStatus::ok) throw std::bad_alloc();
        const auto size = static_cast<int64_t>(out.size());
        if (size < minPacked || size > maxPacked) break;  // not expected; reported below
        result.packedSize = size;
        return result;
      }
      if (region.r0 == 0 && region.r1 == n) break;  // the whole input was searched
    }
    out.clear();
    result.fit = LzssFit::noLength;
    return result;
  } catch (const std::bad_alloc&) {
    out.clear();
    result.fit = LzssFit::noMemory;
    return result;
  }
}

}  // namespace torvex
