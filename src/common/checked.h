// Size arithmetic over fields read from files: a * b + c, refused when the result would
// pass a limit, so that no size taken from a file can wrap.
#pragma once

#include <cstdint>
#include <limits>

namespace torvex {

// True, with `result` = a * b + c, when that is at most `limit`; false (result unchanged)
// when it is larger, also when it would not fit in 64 bits.
inline bool mulAddWithin(uint64_t a, uint64_t b, uint64_t c, uint64_t limit, uint64_t& result) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
  const uint64_t product = a * b;
  if (c > std::numeric_limits<uint64_t>::max() - product) return false;
  if (product + c > limit) return false;
  result = product + c;
  return true;
}

}  // namespace torvex
