// The decoder alone, in memory: the coded data of the mixed archive's entries (pictures,
// text, tables, noise, by bytes as the benchmark archive mixes them) decoded as the archive
// extraction drives it (the first group, then pieces of 128 KiB), beside the classic
// getc/putc decoder over memory streams and beside a plain copy of the decoded bytes into
// the same pieces, the floor of any decoder that hands its output over in pieces, and beside
// "uniform", a decoder whose items all take one branch-free path (see below). Nothing
// here touches a disk, so the figures are the decoder's own; run it pinned to one core
// (taskset -c N) and under callgrind for instructions and branch misses per byte:
//
//   torvex_decode_speed [--mib N] [--rounds N] [--only torvex|classic|copy|uniform]
//   valgrind --tool=callgrind --branch-sim=yes --toggle-collect="*decodeTorvex*"
//       torvex_decode_speed --rounds 1 --only torvex   (decodeUniform, copyOnly likewise)
//
// Every decoder's output is checked against the input bytes in the first round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/lzss.h"
#include "bench_data.h"
#include "classic_decoder.h"
#include "support/lzss_encoder.h"

namespace {

using namespace torvex;

struct Entry {
  std::string data;
  std::string coded;
};

// The cycle of the mixed archive (bench_data.cpp), pictures standing for its raw images.
std::vector<Entry> corpus(std::size_t bytes) {
  std::mt19937 rng(20240601);
  std::vector<Entry> entries;
  std::size_t total = 0;
  for (int k = 0; total < bytes; ++k) {
    std::string data;
    switch (k % 8) {
      case 0: data = bench::pictureLike(rng, 320, 240); break;
      case 1: data = bench::textLike(rng, 128 << 10); break;
      case 2: data = bench::pictureLike(rng, 640, 480); break;
      case 3: data = bench::noise(rng, 128 << 10); break;
      case 4: data = bench::tableLike(rng, 128 << 10); break;
      case 5: data = bench::pictureLike(rng, 320, 224); break;
      case 6: data = bench::textLike(rng, 64 << 10); break;
      default: data = bench::noise(rng, 64 << 10); break;
    }
    total += data.size();
    entries.push_back({data, test::lzssEncode(data)});
  }
  return entries;
}

constexpr std::size_t PIECE = 128 * 1024;

// The pieces as the archive extraction hands them on: a checksum stands for the writing.
struct Check {
  uint64_t sum = 0;
  void add(const uint8_t* bytes, std::size_t size) {
    for (std::size_t k = 0; k < size; k += 4096) sum = sum * 31 + bytes[k];
    if (size != 0) sum = sum * 31 + bytes[size - 1] + size;
  }
};

[[gnu::noinline]] uint64_t decodeTorvex(const Entry& entry, uint8_t* window, uint8_t* piece, bool verify) {
  MemoryCodedSource source(reinterpret_cast<const uint8_t*>(entry.coded.data()), entry.coded.size());
  LzssDecoder decoder;
  begin(decoder, window, source, static_cast<int32_t>(entry.coded.size()));
  Check check;
  std::size_t at = 0;
  bool same = true;
  while (hasMore(decoder)) {
    std::size_t size = 0;
    if (at == 0) size = static_cast<std::size_t>(decodeGroup(decoder, piece));
    while (hasMore(decoder) && PIECE - size >= GROUP_BUFFER_SIZE) {
      size += decodeGroups(decoder, piece + size, PIECE - size);
    }
    if (verify && (at + size > entry.data.size() || std::memcmp(piece, entry.data.data() + at, size) != 0)) {
      same = false;
    }
    check.add(piece, size);
    at += size;
  }
  if (verify && (!same || at != entry.data.size())) {
    std::fprintf(stderr, "torvex's decoder does not give the input back\n");
    std::exit(1);
  }
  return check.sum;
}

// ---- The uniform path: a decoder of the format written for this comparison alone ----
//
// The whole entry decoded into one linear buffer with the zeroed window in front of it, so
// that every copy reads its source a fixed distance back; every item of a group takes the
// same path, a fixed 24 bytes copied in three blocks from its source (the coded byte for a
// literal, the output for a back-reference) with the output then moved on by the item's
// length, so that whether an item is a literal is data, not a branch. A pattern of fewer
// than 8 bytes (a back-reference that overlaps its own output that closely) has its first
// block made in a register and the others copied from a whole number of patterns back,
// chosen by a mask too. The groups near the end of the coded data go a byte at a time.

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
// For a pattern of 1 to 7 bytes: the smallest whole number of patterns of 8 bytes or more.
constexpr unsigned PERIOD_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};
// The most coded bytes a group of the fast path may look at: the flag byte, eight
// back-references, and the 24 bytes a last literal copies.
constexpr std::size_t UNIFORM_INPUT = 1 + 16 + 24;

inline const uint8_t* uniformGroup(const uint8_t* p, uint8_t*& o, uintptr_t indexBias) {
  unsigned flags = *p++;
  if (flags == 0xFF) {
    std::memcpy(o, p, 8);
    o += 8;
    return p + 8;
  }
  uint8_t* to = o;
#pragma GCC unroll 8
  for (int item = 0; item < 8; ++item) {
    const unsigned literal = flags & 1u;
    const unsigned b1 = p[1];
    const unsigned source = (p[0] + ((b1 & 0xF0u) << 4) + POSITION_BIAS) & WINDOW_MASK;
    const unsigned length = (b1 & 0x0Fu) + MIN_MATCH;
    const auto index = static_cast<unsigned>(reinterpret_cast<uintptr_t>(to) + indexBias);
    const unsigned distance = ((index - source - 1) & WINDOW_MASK) + 1;
    const unsigned shortPattern = distance < 8 ? distance : 0;
    const unsigned step = distance < 8 ? PERIOD_STEP[shortPattern] : distance;
    const uintptr_t literalMask = uintptr_t{0} - literal;
    const auto from = reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(p) & literalMask) |
                                                       (reinterpret_cast<uintptr_t>(to - step) & ~literalMask));
    uint64_t first;
    std::memcpy(&first, from, 8);
    uint64_t pattern;
    std::memcpy(&pattern, to - 8, 8);
    const unsigned bits = (shortPattern == 0 ? 8 : shortPattern) * 8;
    const unsigned twice = 2 * bits < 64 ? 2 * bits : 0;
    const unsigned fourTimes = 4 * bits < 64 ? 4 * bits : 0;
    pattern >>= 64 - bits;
    pattern |= pattern << bits;
    pattern |= pattern << twice;
    pattern |= pattern << fourTimes;
    first = (literal | (shortPattern == 0)) != 0 ? first : pattern;
    std::memcpy(to, &first, 8);
    std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + 16, from + 16, 8);
    to += length - ((length - 1) & (0u - literal));
    p += 2 - literal;
    flags >>= 1;
  }
  o = to;
  return p;
}

// out: WINDOW_SIZE bytes, then room for the entry's bytes and 24 more.
std::size_t uniformDecode(const uint8_t* in, std::size_t packed, uint8_t* out) {
  std::memset(out, 0, WINDOW_SIZE);
  uint8_t* const start = out + WINDOW_SIZE;
  const uintptr_t indexBias = uintptr_t{0} - reinterpret_cast<uintptr_t>(start);
  const uint8_t* p = in;
  const uint8_t* const end = in + packed;
  uint8_t* o = start;
  while (end - p >= static_cast<std::ptrdiff_t>(UNIFORM_INPUT)) p = uniformGroup(p, o, indexBias);
  // The last groups, a byte at a time (the format's end rules: a missing literal is 0xFF, a
  // back-reference without its two bytes ends the data).
  while (p < end) {
    unsigned flags = *p++;
    for (int item = 0; item < 8 && p < end; ++item, flags >>= 1) {
      if (flags & 1u) {
        *o++ = *p++;
        continue;
      }
      if (end - p < 2) {
        p = end;
        break;
      }
      const unsigned source = (p[0] + ((p[1] & 0xF0u) << 4) + POSITION_BIAS) & WINDOW_MASK;
      const unsigned length = (p[1] & 0x0Fu) + MIN_MATCH;
      p += 2;
      const auto index = static_cast<unsigned>(reinterpret_cast<uintptr_t>(o) + indexBias);
      const unsigned distance = ((index - source - 1) & WINDOW_MASK) + 1;
      for (unsigned k = 0; k < length; ++k, ++o) *o = *(o - distance);
    }
  }
  return static_cast<std::size_t>(o - start);
}

[[gnu::noinline]] uint64_t decodeUniform(const Entry& entry, std::vector<uint8_t>& buffer, bool verify) {
  if (buffer.size() < WINDOW_SIZE + entry.data.size() + 64) buffer.resize(WINDOW_SIZE + entry.data.size() + 64);
  const std::size_t produced =
      uniformDecode(reinterpret_cast<const uint8_t*>(entry.coded.data()), entry.coded.size(), buffer.data());
  if (verify && (produced != entry.data.size() ||
                 std::memcmp(buffer.data() + WINDOW_SIZE, entry.data.data(), produced) != 0)) {
    std::fprintf(stderr, "the uniform-path decoder does not give the input back\n");
    std::exit(1);
  }
  Check check;
  check.add(buffer.data() + WINDOW_SIZE, produced);
  return check.sum;
}

uint64_t decodeClassic(const Entry& entry, bool verify) {
  std::FILE* in = fmemopen(const_cast<char*>(entry.coded.data()), std::max<std::size_t>(entry.coded.size(), 1), "rb");
  static std::vector<char> outBuffer(64 << 20);
  std::FILE* out = fmemopen(outBuffer.data(), outBuffer.size(), "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("memory stream");
    std::exit(1);
  }
  const uint64_t produced = bench::classicDecode(in, static_cast<long>(entry.coded.size()), out);
  std::fclose(in);
  std::fflush(out);
  if (verify && (produced != entry.data.size() || std::memcmp(outBuffer.data(), entry.data.data(), produced) != 0)) {
    std::fprintf(stderr, "the classic decoder does not give the input back\n");
    std::exit(1);
  }
  std::fclose(out);
  return produced;
}

[[gnu::noinline]] uint64_t copyOnly(const Entry& entry, uint8_t* piece) {
  Check check;
  for (std::size_t at = 0; at < entry.data.size(); at += PIECE) {
    const std::size_t size = std::min(PIECE, entry.data.size() - at);
    std::memcpy(piece, entry.data.data() + at, size);
    check.add(piece, size);
  }
  return check.sum;
}

// What the coded data holds, for figures per item: groups, literals, back-references, and
// those of the back-references that overlap their own output (distance below MAX_MATCH and
// below 8).
struct Items {
  uint64_t groups = 0, literals = 0, references = 0, within18 = 0, within8 = 0, allLiteralGroups = 0;
};

void countItems(const Entry& entry, Items& items) {
  const auto* p = reinterpret_cast<const uint8_t*>(entry.coded.data());
  const uint8_t* const end = p + entry.coded.size();
  unsigned write = 0;
  while (p < end) {
    unsigned flags = *p++;
    ++items.groups;
    if (flags == 0xFF) ++items.allLiteralGroups;
    for (int item = 0; item < 8 && p < end; ++item, flags >>= 1) {
      if (flags & 1u) {
        ++items.literals;
        ++p;
        write = (write + 1) & 0xFFFu;
        continue;
      }
      if (end - p < 2) break;
      const unsigned source = (p[0] + ((p[1] & 0xF0u) << 4) + POSITION_BIAS) & 0xFFFu;
      const unsigned length = (p[1] & 0x0Fu) + MIN_MATCH;
      const unsigned distance = ((write - source - 1) & 0xFFFu) + 1;
      ++items.references;
      if (distance < MAX_MATCH) ++items.within18;
      if (distance < 8) ++items.within8;
      write = (write + length) & 0xFFFu;
      p += 2;
    }
  }
}

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 16;
  int rounds = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--mib N] [--rounds N] [--only torvex|classic|copy|uniform]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<Entry> entries = corpus(mib << 20);
  std::size_t decoded = 0;
  std::size_t coded = 0;
  for (const Entry& e : entries) {
    decoded += e.data.size();
    coded += e.coded.size();
  }
  std::unique_ptr<uint8_t[]> window(new uint8_t[WINDOW_SIZE]);
  std::unique_ptr<uint8_t[]> pieceMemory(new uint8_t[PIECE]);
  uint8_t* const piece = pieceMemory.get();
  std::vector<uint8_t> linear;
  const char* const names[] = {"torvex", "classic", "copy", "uniform"};
  constexpr int CODERS = 4;
  std::vector<double> times[CODERS];
  uint64_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < CODERS; ++which) {
      if (!only.empty() && only != names[which]) continue;
      const auto start = std::chrono::steady_clock::now();
      for (const Entry& e : entries) {
        if (which == 0) sink += decodeTorvex(e, window.get(), piece, round == 0);
        if (which == 1) sink += decodeClassic(e, round == 0);
        if (which == 2) sink += copyOnly(e, piece);
        if (which == 3) sink += decodeUniform(e, linear, round == 0);
      }
      times[which].push_back(seconds(start));
    }
  }
  std::printf("%zu entries, %zu bytes decoded from %zu coded bytes (checksum %llx)\n", entries.size(), decoded,
              coded, static_cast<unsigned long long>(sink));
  Items items;
  for (const Entry& e : entries) countItems(e, items);
  std::printf("%llu groups (%llu of eight literals), %llu literals, %llu back-references (%llu of them closer than "
              "%d bytes, %llu closer than 8)\n",
              static_cast<unsigned long long>(items.groups), static_cast<unsigned long long>(items.allLiteralGroups),
              static_cast<unsigned long long>(items.literals), static_cast<unsigned long long>(items.references),
              static_cast<unsigned long long>(items.within18), MAX_MATCH,
              static_cast<unsigned long long>(items.within8));
  double least[CODERS] = {};
  for (int which = 0; which < CODERS; ++which) {
    if (times[which].empty()) continue;
    least[which] = *std::min_element(times[which].begin(), times[which].end());
    std::vector<double> sorted = times[which];
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-8s least %8.2f ms  median %8.2f ms  %8.1f MB/s\n", names[which], 1000 * least[which],
                1000 * sorted[sorted.size() / 2], static_cast<double>(decoded) / least[which] / 1e6);
  }
  if (least[0] > 0 && least[1] > 0) std::printf("  classic / torvex: %.2fx\n", least[1] / least[0]);
  if (least[0] > 0 && least[2] > 0) std::printf("  torvex / copy:    %.2fx\n", least[0] / least[2]);
  if (least[0] > 0 && least[3] > 0) std::printf("  uniform / torvex: %.2fx\n", least[3] / least[0]);
  return 0;
}
