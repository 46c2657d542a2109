#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace torvex {
namespace {

struct OptionCase {
  std::vector<std::string> words;
  int doubleLines, flipVertical, rawExtract, firstIndex, lastIndex;
};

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
  const char* inputDrive;
  const char* inputDirectory;
  const char* outputDrive;
  const char* outputDirectory;
};

class ParseCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseCommandLine, TakesPatternAndOutputLocation) {
  const LineCase& c = GetParam();
  const CommandLine line = parseCommandLine(c.words);
  if (c.pattern == nullptr) {
    EXPECT_FALSE(line.inputPattern.has_value());
  } else {
    ASSERT_TRUE(line.inputPattern.has_value());
    EXPECT_EQ(*line.inputPattern, c.pattern);
  }
  EXPECT_EQ(line.inputDrive, c.inputDrive);
  EXPECT_EQ(line.inputDirectory, c.inputDirectory);
  EXPECT_EQ(line.output.drive, c.outputDrive);
  EXPECT_EQ(line.output.directory, c.outputDirectory);
}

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

}  // namespace
}  // namespace torvex
