#include "common/path.h"

#include <gtest/gtest.h>

namespace torvex {
namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* directory;
  const char* stem;
  const char* extension;
};

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, GivesTheFourParts) {
  const SplitCase& c = GetParam();
  const PathParts parts = splitPath(c.path);
  EXPECT_EQ(parts.drive, c.drive);
  EXPECT_EQ(parts.directory, c.directory);
  EXPECT_EQ(parts.stem, c.stem);
  EXPECT_EQ(parts.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitPath,
    ::testing::Values(
        SplitCase{"GAME.ARC", "", "", "GAME", ".ARC"},
        SplitCase{"D:\\OUT\\GAME.ARC", "D:", "\\OUT\\", "GAME", ".ARC"},
        SplitCase{"D:GAME.ARC", "D:", "", "GAME", ".ARC"},
        SplitCase{"D:", "D:", "", "", ""},
        SplitCase{"out/sub\\pic.bin", "", "out/sub\\", "pic", ".bin"},
        SplitCase{"my.dir/README", "", "my.dir/", "README", ""},
        SplitCase{"a.b.c", "", "", "a.b", ".c"},
        SplitCase{"D:\\OUT", "D:", "\\", "OUT", ""},
        SplitCase{"dir/", "", "dir/", "", ""},
        SplitCase{"", "", "", "", ""},
        // 0x83 0x5C is one character (its second byte is '\'), 0x81 0x2E... is not a lead
        // pair, but 0x82 0x2E would be invalid Shift_JIS; a lead byte at the very end stands
        // alone.
        SplitCase{"\x83\x5C" "A.BIN", "", "", "\x83\x5C" "A", ".BIN"},
        SplitCase{"DIR\x83\x5C\\X.BIN", "", "DIR\x83\x5C\\", "X", ".BIN"},
        SplitCase{"\x81\x2E" "AB", "", "", "\x81\x2E" "AB", ""},
        SplitCase{"AB\x81", "", "", "AB\x81", ""},
        SplitCase{"/tmp/x.y/z", "", "/tmp/x.y/", "z", ""}));

TEST(JoinPath, AddsSeparatorDriveColonAndDot) {
  EXPECT_EQ(joinPath("D:", "\\OUT\\", "GAME_00", ".BMP"), "D:\\OUT\\GAME_00.BMP");
  EXPECT_EQ(joinPath("Dx", "", "A", "BIN"), "D:A.BIN");
  EXPECT_EQ(joinPath("", "out", "A", ".BIN"), "out\\A.BIN");
  EXPECT_EQ(joinPath("", "out/", "A", ""), "out/A");
  EXPECT_EQ(joinPath("", "", "A", ""), "A");
}

TEST(JoinPath, RoundTripsSplitPath) {
  for (const char* path : {"D:\\OUT\\GAME.ARC", "a/b/c.d", "x", "dir/\x83\x5C.BIN"}) {
    const PathParts p = splitPath(path);
    EXPECT_EQ(joinPath(p.drive, p.directory, p.stem, p.extension), path);
  }
}

TEST(ToUpperAscii, ChangesOnlyAsciiLetters) {
  std::string text = "abz{AZ}\x83\x61\xE0x";
  toUpperAscii(text);
  // The second byte of a double-byte character stays: 83 61 is a character of its own, and
  // E0 78 one more.
  EXPECT_EQ(text, "ABZ{AZ}\x83\x61\xE0x");
}

TEST(HostPath, TurnsSeparatorBackslashesIntoSlashes) {
  EXPECT_EQ(hostPath("out\\sub\\A.BIN"), "out/sub/A.BIN");
  EXPECT_EQ(hostPath("\x83\x5C\\A"), "\x83\x5C/A");  // the trail byte stays
  EXPECT_EQ(hostPath("D:\\X"), "D:/X");
}

}  // namespace
}  // namespace torvex
