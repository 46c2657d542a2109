/*
 * Word lists go through parseCommandLine, and the CommandLine that comes back is compared with a
 * table of expected results. Three parameterised suites look at different parts of one parse: the
 * option values, the input pattern with the output place, and the decision recorded for each word.
 * Each table row is an aggregate filled by position, so a change to the order of a case's fields
 * changes what its rows mean. The last test checks beginsWithNumber on its own.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace torvex {
namespace {

struct OptionCase {
  std::vector<std::string> words;
  // The expected values, in the order the rows give them. A row without a usable word keeps 0, 0,
  // 0 and the range 0 to 9999.
  int doubleLines, flipVertical, rawExtract, firstIndex, lastIndex;
};

// A case shows as its words, the same in every process (the test runner of the Windows
// build names each case by how it prints).
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << "words:";
  for (const std::string& word : c.words) *out << " [" << word << "]";
}

class ParseOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOption, SetsTheOptions) {
  const OptionCase& c = GetParam();
  const ConversionOptions o = parseCommandLine(c.words).options;
  EXPECT_EQ(o.doubleLines, c.doubleLines);
  EXPECT_EQ(o.flipVertical, c.flipVertical);
  EXPECT_EQ(o.rawExtract, c.rawExtract);
  EXPECT_EQ(o.firstIndex, c.firstIndex);
  EXPECT_EQ(o.lastIndex, c.lastIndex);
}

// The range rows fix how -N is read. The two ends are put in order, so "-N7-3" gives 3 to 7, and a
// lone number is both ends. In "-N-2" the '-' is a sign, and a negative number at either end turns
// both ends into 30000. A number too large to hold stops at 32767, and a later -N replaces an
// earlier one, so "-N4" then "-N6-8" gives 6 to 8.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOption,
    ::testing::Values(
        OptionCase{{}, 0, 0, 0, 0, 9999},
        OptionCase{{"-a"}, 1, 0, 0, 0, 9999},
        OptionCase{{"/A"}, 1, 0, 0, 0, 9999},
        OptionCase{{"-r", "/R"}, 0, 1, 0, 0, 9999},
        OptionCase{{"-x"}, 0, 0, 1, 0, 9999},
        OptionCase{{"-ARX"}, 1, 0, 0, 0, 9999},  // only the second character counts
        OptionCase{{"-N5"}, 0, 0, 0, 5, 5},
        OptionCase{{"-N7-3"}, 0, 0, 0, 3, 7},
        OptionCase{{"-N3-"}, 0, 0, 0, 3, 3},
        OptionCase{{"-N3x9"}, 0, 0, 0, 3, 3},
        OptionCase{{"-N"}, 0, 0, 0, 0, 9999},
        OptionCase{{"-Nx"}, 0, 0, 0, 0, 9999},
        OptionCase{{"-n2-4"}, 0, 0, 0, 2, 4},
        OptionCase{{"-N 2- 4"}, 0, 0, 0, 2, 4},   // white space before each number
        OptionCase{{"-N2 -4"}, 0, 0, 0, 2, 2},    // but none before the '-'
        OptionCase{{"-N+2-+3"}, 0, 0, 0, 2, 3},
        OptionCase{{"-N-2"}, 0, 0, 0, 30000, 30000},
        OptionCase{{"-N2--1"}, 0, 0, 0, 30000, 30000},
        OptionCase{{"-N4", "-N6-8"}, 0, 0, 0, 6, 8},
        OptionCase{{"-N3-99999999999999"}, 0, 0, 0, 3, 32767},
        OptionCase{{"-N-99999999999999"}, 0, 0, 0, 30000, 30000},
        OptionCase{{"-"}, 0, 0, 0, 0, 9999},
        OptionCase{{"/"}, 0, 0, 0, 0, 9999},
        OptionCase{{"-Q"}, 0, 0, 0, 0, 9999},
        OptionCase{{"FOO.BIN", "-A"}, 1, 0, 0, 0, 9999}));

struct LineCase {
  std::vector<std::string> words;
  const char* pattern;  // nullptr: absent
  // A drive keeps its colon and a directory keeps its closing separator; an empty string means
  // that the word gave no such part.
  const char* inputDrive;
  const char* inputDirectory;
  const char* outputDrive;
  const char* outputDirectory;
};

// A case shows as its words, the same in every process (the test runner of the Windows
// build names each case by how it prints).
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << "words:";
  for (const std::string& word : c.words) *out << " [" << word << "]";
}

class ParseCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseCommandLine, TakesPatternAndOutputLocation) {
  const LineCase& c = GetParam();
  const CommandLine line = parseCommandLine(c.words);
  // The null test comes first because comparing a string with a null pointer is undefined.
  if (c.pattern == nullptr) {
    EXPECT_FALSE(line.inputPattern.has_value());
  } else {
    // ASSERT leaves the test here when there is no pattern, before the next line would read an
    // empty optional.
    ASSERT_TRUE(line.inputPattern.has_value());
    EXPECT_EQ(*line.inputPattern, c.pattern);
  }
  EXPECT_EQ(line.inputDrive, c.inputDrive);
  EXPECT_EQ(line.inputDirectory, c.inputDirectory);
  EXPECT_EQ(line.output.drive, c.outputDrive);
  EXPECT_EQ(line.output.directory, c.outputDirectory);
}

// The first word that is not an option is the pattern, and a later one gives the output place,
// also with options in between. The place is cut after its last separator: "D:\\OUT" gives "D:"
// and "\\", and a plain "out" gives nothing. With two places the later one wins, as "E:\\Y\\" does
// over "D:\\X\\".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLine,
    ::testing::Values(
        LineCase{{}, nullptr, "", "", "", ""},
        LineCase{{"-A"}, nullptr, "", "", "", ""},
        LineCase{{"/FOO.BIN"}, nullptr, "", "", "", ""},  // a word beginning with '/' is an option
        LineCase{{"C:\\DATA\\*.BIN"}, "C:\\DATA\\*.BIN", "C:", "\\DATA\\", "", ""},
        LineCase{{"A.BIN", "D:\\X\\", "E:\\Y\\"}, "A.BIN", "", "", "E:", "\\Y\\"},
        LineCase{{"A.BIN", "D:\\OUT"}, "A.BIN", "", "", "D:", "\\"},
        LineCase{{"A.BIN", "D:"}, "A.BIN", "", "", "D:", ""},
        LineCase{{"-A", "disc/*.BIN", "-R", "out/"}, "disc/*.BIN", "", "disc/", "", "out/"},
        LineCase{{"A.BIN", "out"}, "A.BIN", "", "", "", ""},
        // POSIX absolute paths: a '/' word with a second '/' in it is a path, not an option.
        LineCase{{"/data/GAME.ARC", "/tmp/out/"}, "/data/GAME.ARC", "", "/data/", "", "/tmp/out/"}));

// What the parse decides about each word, which the notes then tell.
struct DecisionCase {
  // Also the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits or underscores.
  const char* name;
  std::vector<std::string> words;
  std::vector<WordDecision> decisions;
  // Index into words of the last word that gave an output place, counting the options too; nullopt
  // when there was none.
  std::optional<std::size_t> outputWord;
};

// GoogleTest finds this through the namespace of DecisionCase, so the two must stay in the same
// one.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

// The role is not set here: the rows rely on WordDecision's default role, and effect and
// lettersIgnored are compared just when that is WordRole::option. The range argument counts only
// together with OptionEffect::range.
WordDecision option(OptionEffect effect, bool lettersIgnored = false, RangeSource range = RangeSource::numbers) {
  WordDecision d;
  d.effect = effect;
  d.lettersIgnored = lettersIgnored;
  d.range = range;
  return d;
}

WordDecision input() {
  WordDecision d;
  d.role = WordRole::inputPattern;
  return d;
}

// replaced is the index of the word whose place this one took over. In the row with three places,
// "o5" at 3 replaces "out/" at 1, and the word at 4 then replaces 3.
WordDecision output(bool nameLeftOut, std::optional<std::size_t> replaced = std::nullopt) {
  WordDecision d;
  d.role = WordRole::outputPlace;
  d.nameLeftOut = nameLeftOut;
  d.replaced = replaced;
  return d;
}

class WordDecisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(WordDecisions, RecordWhatEachWordDid) {
  const DecisionCase& c = GetParam();
  const CommandLine line = parseCommandLine(c.words);
  // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(line.decisions.size(), c.decisions.size());
  for (std::size_t i = 0; i < c.decisions.size(); ++i) {
    const WordDecision& got = line.decisions[i];
    const WordDecision& want = c.decisions[i];
    EXPECT_EQ(got.role, want.role) << "word " << i;
    // Fields are compared only where the expected role uses them; the helpers leave the rest at
    // their defaults.
    if (want.role == WordRole::option) {
      EXPECT_EQ(got.effect, want.effect) << "word " << i;
      EXPECT_EQ(got.lettersIgnored, want.lettersIgnored) << "word " << i;
      if (want.effect == OptionEffect::range) {
        EXPECT_EQ(got.range, want.range) << "word " << i;
      }
    }
    if (want.role == WordRole::outputPlace) {
      EXPECT_EQ(got.nameLeftOut, want.nameLeftOut) << "word " << i;
      EXPECT_EQ(got.replaced, want.replaced) << "word " << i;
    }
  }
  EXPECT_EQ(line.outputWord, c.outputWord);
}

// A bare "-N" does not take the next word as its number: in the last row "1" becomes an output
// place with its name left out, which replaces "o5/". "-N\v7" counts as numbers because a vertical
// tab is white space, while "-nxyz" has text but no number.
INSTANTIATE_TEST_SUITE_P(
    Table, WordDecisions,
    ::testing::Values(
        DecisionCase{"Empty", {}, {}, std::nullopt},
        DecisionCase{"Options",
                     {"-a", "/R", "-XA", "-", "--help", "-Q", "-N1-3"},
                     {option(OptionEffect::doubleLines), option(OptionEffect::flipVertical),
                      option(OptionEffect::rawExtract, true), option(OptionEffect::alone),
                      option(OptionEffect::longWord), option(OptionEffect::unknownLetter),
                      option(OptionEffect::range)},
                     std::nullopt},
        DecisionCase{"Ranges",
                     {"-N", "-nxyz", "-N\v7", "-N 5-2"},
                     {option(OptionEffect::range, false, RangeSource::emptyWord),
                      option(OptionEffect::range, false, RangeSource::noNumber),
                      option(OptionEffect::range, false, RangeSource::numbers),
                      option(OptionEffect::range, false, RangeSource::numbers)},
                     std::nullopt},
        DecisionCase{"OutputPlaceGivenThreeTimes",
                     {"A.BIN", "out/", "-A", "o5", "D:\\X\\"},
                     {input(), output(false), option(OptionEffect::doubleLines), output(true, 1), output(false, 3)},
                     4},
        DecisionCase{"NumberAfterABareN",
                     {"A.BIN", "o5/", "-N", "1"},
                     {input(), output(false), option(OptionEffect::range, false, RangeSource::emptyWord),
                      output(true, 1)},
                     3}),
    [](const auto& info) { return std::string(info.param.name); });

// White space, then one optional sign, then a digit is enough, and what follows does not matter:
// "+0x" passes on its 0. "- 1" fails because the space parts the sign from the digit.
TEST(BeginsWithNumber, ReadsAsTheRangeDoes) {
  EXPECT_TRUE(beginsWithNumber("12"));
  EXPECT_TRUE(beginsWithNumber(" \t\v\f\r\n-3"));
  EXPECT_TRUE(beginsWithNumber("+0x"));
  EXPECT_FALSE(beginsWithNumber(""));
  EXPECT_FALSE(beginsWithNumber("x1"));
  EXPECT_FALSE(beginsWithNumber("- 1"));
}

}  // namespace
}  // namespace torvex
