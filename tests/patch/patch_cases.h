// Pairs of files for the patch tests, and a plain differ that turns a pair into BPS actions
// of all four kinds (a test's own, greedy over 4-byte seeds), so that round trips through
// the writer and the applier cover every command.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "patch/bps.h"

namespace torvex::test {

using ByteString = std::vector<uint8_t>;

inline ByteString noise(std::size_t size, uint32_t seed) {
  ByteString bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

inline ByteString joined(std::initializer_list<ByteString> parts) {
  ByteString out;
  for (const ByteString& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline ByteString slice(const ByteString& bytes, std::size_t from, std::size_t count) {
  return ByteString(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count)));
}

struct PatchPair {
  const char* name;
  ByteString source;
  ByteString target;
};

// Empty, equal, one byte changed at either end, runs inserted and deleted, a sector
// moved, grown and shrunk files, unrelated files, a long run of one byte.
inline std::vector<PatchPair> patchPairs() {
  const ByteString base = noise(6 * 2048, 7);
  ByteString firstChanged = base;
  firstChanged.front() ^= 0xFF;
  ByteString lastChanged = base;
  lastChanged.back() ^= 0x01;
  const ByteString run(3000, 0x5A);
  return {
      {"BothEmpty", {}, {}},
      {"FromEmpty", {}, noise(500, 1)},
      {"ToEmpty", noise(500, 2), {}},
      {"Equal", base, base},
      {"FirstByteChanged", base, firstChanged},
      {"LastByteChanged", base, lastChanged},
      {"RunInserted", base, joined({slice(base, 0, 5000), noise(777, 3), slice(base, 5000, base.size())})},
      {"RunDeleted", base, joined({slice(base, 0, 4000), slice(base, 4999, base.size())})},
      {"SectorMoved", base,
       joined({slice(base, 0, 2048), slice(base, 4 * 2048, 2048), slice(base, 2048, 3 * 2048),
               slice(base, 5 * 2048, 2048)})},
      {"Grown", base, joined({base, noise(3000, 4), slice(base, 100, 2000)})},
      {"Shrunk", base, slice(base, 0, 5000)},
      {"Unrelated", noise(4000, 5), noise(4100, 6)},
      {"RepeatsItself", base, joined({slice(base, 0, 100), run, slice(base, 0, 100), slice(base, 3000, 50)})},
  };
}

// Greedy actions: the original at the same offset where 4 bytes or more agree, else the
// longest copy of 4 bytes or more from the original or from what is written (which may run
// into itself), else a byte taken as it is.
inline std::vector<BpsAction> diffActions(const ByteString& source, const ByteString& target) {
  constexpr std::size_t SEED = 4;
  const auto key = [](const uint8_t* p) { return uint32_t{p[0]} | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; };
  std::unordered_map<uint32_t, std::vector<std::size_t>> inSource;
  for (std::size_t k = 0; k + SEED <= source.size(); ++k) inSource[key(&source[k])].push_back(k);
  std::unordered_map<uint32_t, std::vector<std::size_t>> inTarget;
  std::vector<BpsAction> actions;
  std::size_t literalFrom = 0;
  std::size_t i = 0;
  const auto flushLiteral = [&] {
    if (literalFrom < i) {
      actions.push_back({.command = BpsCommand::targetRead,
                         .bytes = std::span<const uint8_t>(target).subspan(literalFrom, i - literalFrom)});
    }
  };
  std::size_t indexed = 0;  // target positions below this are in inTarget
  while (i < target.size()) {
    for (; indexed + SEED <= i; ++indexed) inTarget[key(&target[indexed])].push_back(indexed);
    std::size_t same = 0;
    while (i + same < target.size() && i + same < source.size() && source[i + same] == target[i + same]) ++same;
    BpsAction best{.command = BpsCommand::sourceRead, .length = same};
    if (i + SEED <= target.size()) {
      const uint32_t k = key(&target[i]);
      for (const bool ofSource : {true, false}) {
        const ByteString& from = ofSource ? source : target;
        for (const std::size_t at : (ofSource ? inSource : inTarget)[k]) {
          std::size_t n = 0;
          while (i + n < target.size() && at + n < from.size() && (ofSource || at + n < i + n) &&
                 from[at + n] == target[i + n]) {
            ++n;
          }
          if (n > best.length) {
            best = {.command = ofSource ? BpsCommand::sourceCopy : BpsCommand::targetCopy, .length = n, .offset = at};
          }
        }
      }
    }
    if (best.length < SEED) {
      ++i;
      continue;
    }
    flushLiteral();
    actions.push_back(best);
    i += best.length;
    literalFrom = i;
  }
  flushLiteral();
  return actions;
}

}  // namespace torvex::test
