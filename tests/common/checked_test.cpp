/*
 * Runs mulAddWithin over a table of inputs, checking that a * b + c is delivered only when it
 * neither exceeds the limit nor wraps 64 bits.
 */
#include "common/checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace torvex {
namespace {

constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

// A refused row's result is never compared, so its 0 carries no meaning.
struct MulAddCase {
  uint64_t a, b, c, limit;
  bool within;
  uint64_t result;
};

class MulAddWithin : public ::testing::TestWithParam<MulAddCase> {};

TEST_P(MulAddWithin, RefusesWhatPassesTheLimitOrWraps) {
  const MulAddCase& c = GetParam();
  // No accepted row expects 7, so a leftover 7 shows that nothing was stored.
  uint64_t result = 7;
  EXPECT_EQ(mulAddWithin(c.a, c.b, c.c, c.limit, result), c.within);
  EXPECT_EQ(result, c.within ? c.result : 7u);  // untouched when refused
}

// The limit itself is accepted: 65536 * 65535 + 65535 is exactly 2^32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MulAddWithin,
    ::testing::Values(MulAddCase{0, MAX64, 5, 5, true, 5},
                      MulAddCase{4, 1000, 54, UINT32_MAX, true, 4054},
                      MulAddCase{65536, 65536, 0, UINT32_MAX, false, 0},  // 2^32: one past
                      MulAddCase{65536, 65535, 65535, UINT32_MAX, true, UINT32_MAX},
                      MulAddCase{1ull << 32, 1ull << 32, 0, MAX64, false, 0},  // product wraps
                      MulAddCase{1, MAX64, 1, MAX64, false, 0},                // sum wraps
                      MulAddCase{1, MAX64 - 1, 1, MAX64, true, MAX64}));

}  // namespace
}  // namespace torvex
