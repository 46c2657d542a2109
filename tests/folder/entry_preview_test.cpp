// The previews of data entries in the gallery: Shift_JIS text as UTF-8, anything else as hex.
#include "folder/entry_preview.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex::pack {
namespace {

DataPreview previewOf(const std::string& bytes) {
  return dataPreview({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::string utf8Of(uint32_t code) {
  std::string out;
  appendUtf8(out, code);
  return out;
}

TEST(ShiftJis, DecodesEveryRangeOfTheGamesText) {
  struct Case {
    const char* bytes;
    uint32_t code;
    int length;
  } cases[] = {
      {"A", 'A', 1},
      {"\x5C", 0x5C, 1},           // a backslash, as file names and scripts use it
      {"\xB1", 0xFF71, 1},         // half-width katakana
      {"\x81\x40", 0x3000, 2},     // the ideographic space
      {"\x82\xA0", 0x3042, 2},     // hiragana a
      {"\x83\x5C", 0x30BD, 2},     // katakana so: its trail byte is a backslash
      {"\x88\x9F", 0x4E9C, 2},     // the first kanji
      {"\xEA\xA4", 0x7199, 2},     // the last of JIS X 0208
      {"\x87\x40", 0x2460, 2},     // the NEC row: circled one
      {"\xFA\x40", 0x2170, 2},     // the IBM rows: small roman one
      {"\x81\x80", 0x00F7, 2},     // a trail byte above 7F
      {"\xF0\x40", 0, 2},          // user-defined: no character to show
      {"\x82\x20", 0, 1},          // a lead byte before a byte that cannot follow it
      {"\x01", 0, 1},              // a control byte
      {"\x80", 0, 1},
      {"\xFD", 0, 1},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    const ShiftJisChar decoded = shiftJisChar(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(decoded.code, c.code) << bytes;
    EXPECT_EQ(decoded.length, c.length) << bytes;
  }
  // A lead byte at the end of the data has no trail.
  const uint8_t lead = 0x82;
  EXPECT_EQ(shiftJisChar(&lead, 1).code, 0u);
}

TEST(ShiftJis, WritesUtf8OfEveryLength) {
  EXPECT_EQ(utf8Of('A'), "A");
  EXPECT_EQ(utf8Of(0xB7), "\xC2\xB7");
  EXPECT_EQ(utf8Of(0x3042), "\xE3\x81\x82");
  EXPECT_EQ(utf8Of(0x1F600), "\xF0\x9F\x98\x80");
}

TEST(DataPreview, ShowsShiftJisTextAsUtf8Lines) {
  // "日本語\r\nテキスト", CR LF ending lines as the game's scripts do.
  const DataPreview p = previewOf("\x93\xFA\x96\x7B\x8C\xEA\r\n\x83\x65\x83\x4C\x83\x58\x83\x67\tA");
  EXPECT_TRUE(p.text);
  EXPECT_FALSE(p.more);
  EXPECT_EQ(p.shown, "日本語\nテキスト A\n");
}

TEST(DataPreview, ShowsAStrayByteInTextAsADotAndTooManyAsHex) {
  const std::string text = "HP:" + std::string(1, '\0') + " restored, the hero stands up again";
  const DataPreview p = previewOf(text);
  EXPECT_TRUE(p.text);
  EXPECT_EQ(p.shown, "HP:\xC2\xB7 restored, the hero stands up again\n");
  // One byte in ten stray: not text.
  EXPECT_FALSE(previewOf("abcdefghi\x01" "abcdefghi\x02").text);
  // Bytes of no text read as half-width katakana more than text does.
  EXPECT_TRUE(previewOf("HP\xB6\xB2\xCC\xB8 +25").text);
  EXPECT_FALSE(previewOf("\xB6\xB2\xCC\xB8\xB6\xB2\xCC\xB8 +2").text);
  EXPECT_FALSE(previewOf(std::string(40, ' ')).text);  // nothing to read
}

TEST(DataPreview, StopsAfterFourLinesOrItsBytes) {
  const DataPreview lines = previewOf("1\n2\n3\n4\n5\n");
  EXPECT_EQ(lines.shown, "1\n2\n3\n4\n");
  EXPECT_TRUE(lines.more);
  const std::string many(PREVIEW_BYTES + 40, 'x');
  const DataPreview longLine = previewOf(many);
  EXPECT_EQ(longLine.shown, std::string(PREVIEW_BYTES, 'x') + "\n");
  EXPECT_TRUE(longLine.more);
  // A pair across the end of what is looked at is read whole.
  const std::string cut = std::string(PREVIEW_BYTES - 1, 'x') + "\x82\xA0";
  EXPECT_EQ(previewOf(cut).shown, std::string(PREVIEW_BYTES - 1, 'x') + "あ\n");
}

TEST(DataPreview, ShowsOtherBytesAsHexWithTheirAscii) {
  std::string bytes;
  for (int b = 0; b < 10; ++b) bytes += static_cast<char>(b * 29);
  const DataPreview p = previewOf(bytes);
  EXPECT_FALSE(p.text);
  EXPECT_FALSE(p.more);
  EXPECT_EQ(p.shown,
            "00 1D 3A 57 74 91 AE CB  ..:Wt...\n"
            "E8 05                    ..\n");
  const DataPreview longer = previewOf(std::string(PREVIEW_HEX_BYTES + 1, '\xFF'));
  EXPECT_TRUE(longer.more);
  EXPECT_EQ(longer.shown.size(), 4 * std::string("FF FF FF FF FF FF FF FF  ........\n").size());
  EXPECT_EQ(previewOf("").shown, "");
}

}  // namespace
}  // namespace torvex::pack
