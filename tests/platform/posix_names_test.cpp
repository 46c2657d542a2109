#include "platform/posix_names.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex {
namespace {

struct NameCase {
  const char* name;
  std::string system;  // as the file system or the command line gives it
  std::string tool;    // the tool's form
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameFromUtf8System : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameFromUtf8System, GivesTheShiftJisFormOrTheBytes) {
  EXPECT_EQ(nameFromUtf8System(GetParam().system), GetParam().tool);
}

// Windows' code page 932 maps 81 60 to U+FF5E FULLWIDTH TILDE and 81 7C to U+FF0D
// FULLWIDTH HYPHEN-MINUS, and WAVE DASH, MINUS SIGN, the yen sign and the double vertical
// line have no code there; the converter of the C library offers look-alike codes for
// them, which are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, NameFromUtf8System,
    ::testing::Values(NameCase{"Ascii", "GAME_00.BIN", "GAME_00.BIN"},
                      NameCase{"Kana", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.ARC", "\x83\x51\x81\x5B\x83\x80.ARC"},
                      NameCase{"Kanji", "\xE8\x83\x8C\xE6\x99\xAF", "\x94\x77\x8C\x69"},
                      NameCase{"HalfWidthKatakana", "\xEF\xBD\xB1", "\xB1"},
                      NameCase{"FullwidthTilde", "\xEF\xBD\x9E", "\x81\x60"},
                      NameCase{"FullwidthHyphenMinus", "\xEF\xBC\x8D", "\x81\x7C"},
                      NameCase{"MinusSign", "\xE2\x88\x92", "|"},
                      NameCase{"WaveDash", "A\xE3\x80\x9C" "B", "A|B"},
                      NameCase{"YenSign", "\xC2\xA5" "1", "|1"},
                      NameCase{"DoubleVerticalLine", "\xE2\x80\x96", "|"},
                      NameCase{"Snowman", "\xE3\x82\xB2\xE2\x98\x83.BIN", "\x83\x51|.BIN"},
                      NameCase{"Emoji", "\xF0\x9F\x8E\xAE", "|"},
                      // No UTF-8: Shift_JIS bytes, or a byte of another code, as they are.
                      NameCase{"ShiftJisBytes", "\x83\x51\x81\x5B.ARC", "\x83\x51\x81\x5B.ARC"},
                      NameCase{"Latin1", "caf\xE9", "caf\xE9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShiftJisToUtf8, ConvertsValidBytesOnly) {
  EXPECT_EQ(shiftJisToUtf8("\x83\x51\x81\x5B_00.BIN"), "\xE3\x82\xB2\xE3\x83\xBC_00.BIN");
  EXPECT_EQ(shiftJisToUtf8("a\\b~"), "a\\b~");  // 5C and 7E stay ASCII
  EXPECT_EQ(shiftJisToUtf8("\x81\x60"), "\xEF\xBD\x9E");
  EXPECT_EQ(shiftJisToUtf8("\x83"), std::nullopt);  // a lead byte alone
  EXPECT_EQ(shiftJisToUtf8("\x85\x40"), std::nullopt);  // no character has the code
}

// Only a word that a UTF-8 locale would read as other characters counts: ASCII reads the
// same under every locale, and bytes that are no UTF-8 are Shift_JIS under both.
TEST(FirstUtf8Word, FindsTheFirstWordThatUtf8ReadsOtherwise) {
  const std::string game = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.ARC";
  const std::string shiftJis = "\x83\x51\x81\x5B.ARC";
  EXPECT_EQ(firstUtf8Word({}), std::nullopt);
  EXPECT_EQ(firstUtf8Word({"GAME.ARC", "out/", "-N3"}), std::nullopt);
  EXPECT_EQ(firstUtf8Word({shiftJis, "caf\xE9", "\xC0\xAF"}), std::nullopt);  // the last: an overlong '/'
  EXPECT_EQ(firstUtf8Word({"-X", shiftJis, game, "\xE5\x87\xBA/"}), game);
  EXPECT_EQ(firstUtf8Word({"\xC2\xA5"}), "\xC2\xA5");  // a character without a Shift_JIS form counts too
}

}  // namespace
}  // namespace torvex
