// JSON strings from file names: always valid UTF-8, and the exact bytes beside a name that is
// not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "folder/json_text.h"

namespace torvex::pack {
namespace {

struct JsonCase {
  const char* name;
  std::string bytes;
  bool utf8;
  // The name as valid UTF-8, with its control characters still raw; the json field below has them
  // escaped and the quotes added.
  std::string text;  // textOfName
  std::string json;  // jsonString, as the gallery shows the name
};

class JsonText : public ::testing::TestWithParam<JsonCase> {};

// A name passes through each function alone, then through a whole document. putName adds the
// "Bytes" key only for a name that is not UTF-8, so that the exact bytes can still be had from the
// hex.
TEST_P(JsonText, EscapesAndMarksNamesThatAreNotUtf8) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(isValidUtf8(c.bytes), c.utf8);
  EXPECT_EQ(textOfName(c.bytes), c.text);
  EXPECT_EQ(jsonString(c.bytes), c.json);
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  putName(object, "binName", c.bytes);
  EXPECT_EQ(object["binName"], c.text);
  EXPECT_EQ(object.contains("binNameBytes"), !c.utf8);
  if (!c.utf8) {
    EXPECT_EQ(object["binNameBytes"], hexBytes(c.bytes));
  }
  // The document reads back to the same text, whatever the bytes were.
  const std::string document = jsonDocument(object);
  EXPECT_EQ(document.back(), '\n');
  EXPECT_TRUE(isValidUtf8(document));
  EXPECT_EQ(nlohmann::json::parse(document)["binName"], c.text);
}

// The replacement character U+FFFD in UTF-8, put in for a byte that cannot be decoded.
const std::string FFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Names, JsonText,
    ::testing::Values(JsonCase{"Ascii", "GAME_00.BIN", true, "GAME_00.BIN", "\"GAME_00.BIN\""},
                      JsonCase{"QuoteBackslashControl", "a\"b\\c\td\x7F", true, "a\"b\\c\td\x7F",
                               "\"a\\\"b\\\\c\\u0009d\\u007f\""},
                      JsonCase{"TwoThreeFourBytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true,
                               "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
                      JsonCase{"Latin1Byte", "G\xC9ME", false, "G" + FFFD + "ME", "\"G" + FFFD + "ME\""},
                      JsonCase{"ShiftJis", "\x82\xA0", false, FFFD + FFFD, "\"" + FFFD + FFFD + "\""},
                      JsonCase{"CutSequence", "\xE6\x97", false, FFFD + FFFD, "\"" + FFFD + FFFD + "\""},
                      JsonCase{"Overlong", "\xC0\xAF", false, FFFD + FFFD, "\"" + FFFD + FFFD + "\""},
                      JsonCase{"Surrogate", "\xED\xA0\x80", false, FFFD + FFFD + FFFD, "\"" + FFFD + FFFD + FFFD + "\""},
                      JsonCase{"AboveUnicode", "\xF4\x90\x80\x80", false, FFFD + FFFD + FFFD + FFFD,
                               "\"" + FFFD + FFFD + FFFD + FFFD + "\""},
                      JsonCase{"ControlInShiftJis", "\x83\x5C\t", false, FFFD + "\\\t", "\"" + FFFD + "\\\\\\u0009\""}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad name brings hex for the whole list, so both arrays have the same length and order:
// "A.BMP" is listed as 412e424d50 too. An empty list gets no second array.
TEST(JsonText, NameListGetsItsBytesWhenAnyNameIsNotUtf8) {
  // ordered_json keeps the keys in the order they were added, which the comparison with dumped
  // text needs.
  const auto listed = [](const std::vector<std::string>& names) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    putNameList(object, "names", names);
    return object.dump();
  };
  EXPECT_EQ(listed({"A.BMP", "B.BMP"}), "{\"names\":[\"A.BMP\",\"B.BMP\"]}");
  EXPECT_EQ(listed({"A.BMP", "\xC9.BMP"}),
            "{\"names\":[\"A.BMP\",\"" + FFFD + ".BMP\"],\"namesBytes\":[\"412e424d50\",\"c92e424d50\"]}");
  EXPECT_EQ(listed({}), "{\"names\":[]}");
}

}  // namespace
}  // namespace torvex::pack
