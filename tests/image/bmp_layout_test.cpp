/*
 * Checks the walk that finds one member of a BMP sequence by its number. Each row builds the same
 * file, seeks through an observer that records every call, and compares the result, the observer's
 * record and the stream's final position. The host must see neither a poll nor console text, since
 * progress belongs to the observer alone.
 */
#include "image/bmp_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

// Counts what the walk tells and stops it at a chosen item.
struct CountingObserver : WalkObserver {
  // The default never stops the walk, because asked is at least 1 when compared.
  int stopAfter = -1;
  std::vector<int> passedCounts;
  int asked = 0;
  void passed(int count) override { passedCounts.push_back(count); }
  bool stopRequested() override { return ++asked == stopAfter; }
};

struct MemberSeekCase {
  const char* name;
  int index;
  int stopAfter;
  SeekEnd end;
  int passed;
};

class BmpMemberSeek : public ::testing::TestWithParam<MemberSeekCase> {};

// Fourteen members of different sizes; the walk reads only their file headers and neither
// prints nor polls: it tells its observer.
TEST_P(BmpMemberSeek, WalksByTheFileSizeFieldAndTellsItsObserver) {
  const MemberSeekCase& c = GetParam();
  std::vector<std::string> members;
  for (int k = 0; k < 14; ++k) {
    test::BmpMemberShape shape;
    // Widths run from 8 to 528 and heights from 3 to 16, so the members do not lie at even steps
    // and no fixed stride could find them.
    shape.width = 8 + 40 * k;
    shape.height = 3 + k;
    members.push_back(test::buildBmpMember(shape));
  }
  test::ScratchDir dir;
  test::writeFile(dir / "S.BIN", test::buildBmpSequence(members));
  test::FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "S.BIN"));
  CountingObserver observer;
  observer.stopAfter = c.stopAfter;

  const SeekResult result = seekBmpMember(stream, c.index, observer);
  EXPECT_EQ(result.end, c.end);
  EXPECT_EQ(result.passed, c.passed);
  // The counts must come as 1, 2, 3 and so on, with one question after each. With stopAfter 5 the
  // fifth question stops the walk at five passed.
  std::vector<int> counts;
  for (int k = 1; k <= c.passed; ++k) counts.push_back(k);
  EXPECT_EQ(observer.passedCounts, counts);
  EXPECT_EQ(observer.asked, c.passed);
  const std::vector<std::size_t> offsets = test::bmpSequenceOffsets(members);
  // Any end but reached must leave the stream at 0; the condition also keeps indexes 14 and 40
  // from reading past the offsets.
  EXPECT_EQ(stream.position(),
            c.end == SeekEnd::reached ? static_cast<int64_t>(offsets[static_cast<std::size_t>(std::max(c.index, 0))]) : 0);
  EXPECT_EQ(host.polls(), 0);
  EXPECT_EQ(host.console, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BmpMemberSeek,
    ::testing::Values(MemberSeekCase{"First", 0, -1, SeekEnd::reached, 0},
                      MemberSeekCase{"NegativeCountsAsFirst", -3, -1, SeekEnd::reached, 0},
                      MemberSeekCase{"Last", 13, -1, SeekEnd::reached, 13},
                      MemberSeekCase{"OnePastTheLast", 14, -1, SeekEnd::endOfItems, 14},
                      MemberSeekCase{"FarBeyond", 40, -1, SeekEnd::endOfItems, 14},
                      MemberSeekCase{"StoppedByTheObserver", 13, 5, SeekEnd::stopped, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex
