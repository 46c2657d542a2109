// The exact optimum of the archives' coded format for an input: the fewest bytes any coding
// of it can take. A literal costs 9 bits (8 and its flag bit), a back-reference 17, and a
// code's length is its bits rounded up to whole bytes (a flag byte per eight items), so the
// fewest bits give the fewest bytes. Every shorter length (3 or more) of a match is a match
// too, so a dynamic programme over the longest match at every position is exact. The longest
// match is searched exhaustively: every earlier position in the window (distances 1 to
// 4096, the zeros before the input included) with the same first three bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace torvex::bench {

struct Optimum {
  uint64_t bits = 0;
  uint64_t bytes = 0;
};

Optimum exactOptimum(const std::vector<uint8_t>& input);

}  // namespace torvex::bench
