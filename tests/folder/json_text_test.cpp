// JSON strings from file names: always valid UTF-8 JSON, and the exact bytes beside a name
// that is not UTF-8.
#include <gtest/gtest.h>

#include "folder/json_text.h"

namespace torvex::pack {
namespace {

struct JsonCase {
  const char* name;
  std::string bytes;
  bool utf8;
  std::string json;
};

class JsonText : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonText, EscapesAndMarksNamesThatAreNotUtf8) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(isValidUtf8(c.bytes), c.utf8);
  EXPECT_EQ(jsonString(c.bytes), c.json);
  const std::string fields = jsonNameFields("binName", c.bytes);
  EXPECT_EQ(fields, "\"binName\": " + c.json + (c.utf8 ? "" : ", \"binNameBytes\": \"" + hexBytes(c.bytes) + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonText,
    ::testing::Values(JsonCase{"Ascii", "GAME_00.BIN", true, "\"GAME_00.BIN\""},
                      JsonCase{"QuoteBackslashControl", "a\"b\\c\td\x7F", true, "\"a\\\"b\\\\c\\u0009d\\u007f\""},
                      JsonCase{"TwoThreeFourBytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true,
                               "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
                      JsonCase{"Latin1Byte", "G\xC9ME", false, "\"G\xEF\xBF\xBDME\""},
                      JsonCase{"ShiftJis", "\x82\xA0", false, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"CutSequence", "\xE6\x97", false, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"Overlong", "\xC0\xAF", false, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"Surrogate", "\xED\xA0\x80", false, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"AboveUnicode", "\xF4\x90\x80\x80", false,
                               "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonText, NameListGetsItsBytesWhenAnyNameIsNotUtf8) {
  EXPECT_EQ(jsonNameListFields("names", {"A.BMP", "B.BMP"}), "\"names\": [\"A.BMP\", \"B.BMP\"]");
  EXPECT_EQ(jsonNameListFields("names", {"A.BMP", "\xC9.BMP"}),
            "\"names\": [\"A.BMP\", \"\xEF\xBF\xBD.BMP\"], \"namesBytes\": [\"412e424d50\", \"c92e424d50\"]");
  EXPECT_EQ(jsonNameListFields("names", {}), "\"names\": []");
}

}  // namespace
}  // namespace torvex::pack
