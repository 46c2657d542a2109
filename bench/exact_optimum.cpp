/*
 * Computes the smallest coded size in two passes: a forward one records the longest match at each
 * input position, and a backward one prices each suffix from the costs of the shorter suffixes.
 */
#include "exact_optimum.h"

#include <algorithm>
#include <cstddef>

namespace torvex::bench {

namespace {

constexpr int64_t WINDOW = 4096;
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 18;
constexpr int64_t NONE = -1;

}  // namespace

Optimum exactOptimum(const std::vector<uint8_t>& input) {
  // The text: the window's zeros, then the input.
  const std::size_t n = input.size();
  std::vector<uint8_t> text(static_cast<std::size_t>(WINDOW) + n, 0);
  std::copy(input.begin(), input.end(), text.begin() + WINDOW);
  const auto total = static_cast<int64_t>(text.size());
  // Chains of the positions with the same three bytes, the latest first (exact keys).
  std::vector<int64_t> head(std::size_t{1} << 24, NONE);
  std::vector<int64_t> previous(text.size(), NONE);
  const auto key = [&](int64_t i) {
    return static_cast<std::size_t>(text[i]) | (static_cast<std::size_t>(text[i + 1]) << 8) |
           (static_cast<std::size_t>(text[i + 2]) << 16);
  };
  std::vector<uint8_t> longest(n, 0);
  for (int64_t i = 0; i < total; ++i) {
    const unsigned limit = static_cast<unsigned>(std::min<int64_t>(MAX_MATCH, total - i));
    // The last two positions have no three bytes to key, so their longest match stays 0 and they
    // cost literals.
    if (limit < MIN_MATCH) break;
    const std::size_t k = key(i);
    if (i >= WINDOW) {
      unsigned best = 0;
      // Chains run from near to far, so the first position beyond the window ends the walk.
      for (int64_t c = head[k]; c != NONE && i - c <= WINDOW && best < limit; c = previous[c]) {
        unsigned length = MIN_MATCH;
        while (length < limit && text[c + length] == text[i + length]) ++length;
        best = std::max(best, length);
      }
      longest[static_cast<std::size_t>(i - WINDOW)] = static_cast<uint8_t>(best);
    }
    // Linked only after the search, so a position never matches itself.
    previous[i] = head[k];
    head[k] = i;
  }
  // cost[i]: the fewest bits for input[i, n).
  std::vector<uint64_t> cost(n + 1, 0);
  // Three zero bytes match the window's zeros: min(18 + 9, 0 + 17) = 17 bits, rounded up to 3
  // bytes.
  for (std::size_t i = n; i-- > 0;) {
    uint64_t best = cost[i + 1] + 9;
    for (unsigned l = MIN_MATCH; l <= longest[i]; ++l) best = std::min(best, cost[i + l] + 17);
    cost[i] = best;
  }
  return {cost[0], (cost[0] + 7) / 8};
}

}  // namespace torvex::bench
