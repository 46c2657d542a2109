/*
 * Checks wildcard matching on bare strings first, then directory listing on real files. A table of
 * name, pattern and verdict drives one parameterized test of matchesPattern, which needs no file
 * system. findMatches is then run through a FaultHost rooted in a scratch directory, so its
 * patterns are relative to that root.
 */
#include "platform/directory_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  bool matches;
};

class MatchesPattern : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchesPattern, FollowsTheWildcardRules) {
  EXPECT_EQ(matchesPattern(GetParam().name, GetParam().pattern), GetParam().matches)
      << GetParam().name << " ~ " << GetParam().pattern;
}

// Both halves must match: "X.BIN" against "X" fails because the pattern's extension is empty,
// while "X" against "X." passes because both extensions are. A ? takes exactly one character, so
// PIC?.BIN refuses both PIC.BIN and PIC10.BIN.
INSTANTIATE_TEST_SUITE_P(Table, MatchesPattern,
                         ::testing::Values(MatchCase{"GAME.ARC", "game.arc", true},
                                           MatchCase{"game.arc", "*.ARC", true},
                                           MatchCase{"GAME.ARC", "*.BIN", false},
                                           MatchCase{"README", "*.*", true},
                                           MatchCase{"README", "*", true},
                                           MatchCase{"A.B.C", "*.C", true},
                                           MatchCase{"A.B.C", "A.*", false},  // halves split at the last '.'
                                           MatchCase{"A.B.C", "A.B.*", true},
                                           MatchCase{"PIC1.BIN", "PIC?.BIN", true},
                                           MatchCase{"PIC10.BIN", "PIC?.BIN", false},
                                           MatchCase{"PIC.BIN", "PIC?.BIN", false},
                                           MatchCase{"X.BIN", "X", false},
                                           MatchCase{"X", "X.", true},
                                           MatchCase{"AXXXBXXXC.D", "A*B*C.?", true},
                                           MatchCase{"AXXXBXXX.D", "A*B*C.?", false},
                                           MatchCase{"100%.BIN", "100%.BIN", true},
                                           // テ (83 65) is no ウ (83 45), nor ウ テ.
                                           MatchCase{"\x83\x65.bin", "\x83\x45*.BIN", false},
                                           MatchCase{"\x83\x45.bin", "\x83\x65*.BIN", false},
                                           MatchCase{"\x83\x65.bin", "\x83\x65*.BIN", true},
                                           // ウ's second byte is no letter E, and ? is one
                                           // character.
                                           MatchCase{"\x83\x45.BIN", "*E*.BIN", false},
                                           MatchCase{"\x83\x45.BIN", "?.BIN", true}));

TEST(FindMatches, ListsRegularVisibleFilesInByteOrder) {
  test::ScratchDir dir;
  // A directory whose name fits *.BIN, so only its type can keep it out of the result.
  test::makeDirectories(dir / "d/sub.bin");
  for (const char* name : {"b.bin", "A.BIN", "c.txt", ".hidden.bin", "a.bin"}) test::writeFile(dir / (std::string("d/") + name), "x");
  // The target resolves from the link's own directory, d, so this link leads to a regular file and
  // is listed.
  ASSERT_EQ(symlink("b.bin", (dir / "d/link.bin").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "d/dangling.bin").c_str()), 0);
  test::FaultHost host(dir.path());
  // Byte order puts 'A' (0x41) before 'a' (0x61). Names come back without the "d/" prefix.
  EXPECT_EQ(findMatches(host, "d/*.BIN"), (std::vector<std::string>{"A.BIN", "a.bin", "b.bin", "link.bin"}));
  // A backslash separates the directory just as a slash does.
  EXPECT_EQ(findMatches(host, "d\\?.TXT"), (std::vector<std::string>{"c.txt"}));
  // A missing directory gives an empty list, as does an empty pattern after the slash.
  EXPECT_TRUE(findMatches(host, "missing/*.*").empty());
  EXPECT_TRUE(findMatches(host, "d/").empty());
}

}  // namespace
}  // namespace torvex
