// The whole program as a user meets it, run as the real binary: which texts reach a
// terminal and a pipe, the lines on standard error, --help and --version.
#include "driver/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::runTorvex;
using test::RunOptions;
using test::ScratchDir;
using test::writeFile;
using Environment = std::map<std::string, std::optional<std::string>>;

std::string textIn(ConsoleText text, MessageId id, const std::string& argument = {}) {
  std::string out(messageText(id, text));
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

// What the tool wrote to standard error. Under wine, lines of wine's own (a client error
// when its server restarts) are left out.
std::string ownErrors(const test::RunResult& result) {
  if (!test::testingWindowsBinary()) return result.errors;
  std::string own;
  std::size_t at = 0;
  while (at < result.errors.size()) {
    std::size_t end = result.errors.find('\n', at);
    end = end == std::string::npos ? result.errors.size() : end + 1;
    const std::string line = result.errors.substr(at, end - at);
    if (line.rfind("torvex: ", 0) == 0) own += line;
    at = end;
  }
  return own;
}

// The locale variables of the test's own environment are replaced by the case's.
Environment localeOnly(Environment changes) {
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) changes.emplace(name, std::nullopt);
  return changes;
}

struct ConsoleCase {
  const char* name;
  bool terminal;
  Environment environment;
  ConsoleText expected;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class ConsoleOfTheRun : public ::testing::TestWithParam<ConsoleCase> {};

// The usage text and a message with a name from the command line (whose bytes are
// printed as they are, here a Shift_JIS character) in the column the case expects.
TEST_P(ConsoleOfTheRun, PrintsTheExpectedTexts) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("a pseudo-terminal and the locale are the Linux console's; a Windows console is "
                                 "written in characters");
  const ConsoleCase& c = GetParam();
  ScratchDir dir;
  RunOptions options{.workingDirectory = dir.path(), .environment = localeOnly(c.environment),
                     .terminal = c.terminal};
  const auto usage = runTorvex({}, options);
  EXPECT_EQ(usage.output, textIn(c.expected, MSG_USAGE));
  EXPECT_EQ(usage.exitStatus, 255);
  const auto missing = runTorvex({"x\x83\x5C*.bin"}, options);
  EXPECT_EQ(missing.output, textIn(c.expected, MSG_NOT_FOUND, "X\x83\x5C*.BIN"));
  EXPECT_EQ(missing.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOfTheRun,
    ::testing::Values(
        ConsoleCase{"PipeUtf8Locale", false, {{"LC_ALL", "C.UTF-8"}}, ConsoleText::shiftJis},
        ConsoleCase{"PipeCLocale", false, {{"LC_ALL", "C"}}, ConsoleText::shiftJis},
        ConsoleCase{"TerminalUtf8Locale", true, {{"LC_ALL", "C.UTF-8"}}, ConsoleText::utf8},
        ConsoleCase{"TerminalUtf8Lang", true, {{"LANG", "C.UTF-8"}}, ConsoleText::utf8},
        ConsoleCase{"TerminalCLocale", true, {{"LC_ALL", "C"}}, ConsoleText::shiftJis},
        ConsoleCase{"TerminalNoLocale", true, {}, ConsoleText::shiftJis},
        ConsoleCase{"TerminalForcedSjis", true, {{"LC_ALL", "C.UTF-8"}, {"TORVEX_CONSOLE", "sjis"}},
                    ConsoleText::shiftJis},
        ConsoleCase{"PipeForcedUtf8", false, {{"LC_ALL", "C"}, {"TORVEX_CONSOLE", "utf-8"}}, ConsoleText::utf8},
        ConsoleCase{"PipeEnglish", false, {{"TORVEX_CONSOLE", "en"}}, ConsoleText::english},
        ConsoleCase{"TerminalEnglish", true, {{"LC_ALL", "C"}, {"TORVEX_CONSOLE", "en"}}, ConsoleText::english}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case: the words, what the scratch directory holds, and a part of the note. The note
// is the only difference a run with TORVEX_NOTES=0 shows.
struct NoteCase {
  const char* name;
  std::vector<std::string> words;
  Environment environment;
  const char* note;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, GoToStandardErrorAndChangeNothingElse) {
  const NoteCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "X1.BIN", "not a picture file");
  writeFile(dir / "X2.BIN", "not a picture file");
  writeFile(dir / "X3.BIN", "not a picture file");
  test::makeDirectories(dir / "out");
  RunOptions options{.workingDirectory = dir.path(), .environment = c.environment};
  const auto noted = runTorvex(c.words, options);
  options.environment["TORVEX_NOTES"] = "0";
  const auto quiet = runTorvex(c.words, options);
  EXPECT_NE(ownErrors(noted).find(std::string("torvex: ") + c.note), std::string::npos) << ownErrors(noted);
  EXPECT_EQ(ownErrors(quiet), "");
  EXPECT_EQ(noted.output, quiet.output);
  EXPECT_EQ(noted.exitStatus, quiet.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Notes,
    ::testing::Values(
        NoteCase{"ShellExpandedPattern", {"X1.BIN", "X2.BIN", "X3.BIN"}, {},
                 "only X1.BIN is converted: X2.BIN and 1 more words name files too"},
        NoteCase{"OneMoreFile", {"X1.BIN", "X2.BIN"}, {}, "only X1.BIN is converted: X2.BIN names a file too"},
        NoteCase{"DirectoryWithoutSeparator", {"X1.BIN", "out"}, {},
                 "out names a directory, but without a final separator its last part is a file name: the "
                 "outputs go into the current directory; write out/"},
        NoteCase{"NumbersInTheNextWord", {"X1.BIN", "-N", "1"}, {}, "-N 1: the numbers belong in the word itself (-N1)"},
        NoteCase{"NoNumbers", {"-Nabc", "X1.BIN"}, {}, "-Nabc: no number follows -N"},
        NoteCase{"BareN", {"X1.BIN", "-n"}, {}, "-n without numbers converts every number 0-9999"},
        NoteCase{"NumberAboveTheLimit", {"X1.BIN", "-N5-32768"}, {},
                 "-N5-32768: a number above 32767 is taken as 32767, the highest number torvex counts to"},
        NoteCase{"CombinedLetters", {"-AR", "X1.BIN"}, {}, "-AR is read as -A"},
        NoteCase{"UnknownLetter", {"X1.BIN", "/Q"}, {}, "/Q is not an option of torvex"},
        NoteCase{"LoneDash", {"-", "X1.BIN"}, {}, "- alone is no option"},
        NoteCase{"LongOption", {"--recursive", "X1.BIN"}, {}, "--recursive is not an option of torvex"},
        NoteCase{"HelpAmongOthers", {"-h", "X1.BIN"}, {}, "-h is not an option of torvex"},
        NoteCase{"UnknownConsole", {"X1.BIN"}, {{"TORVEX_CONSOLE", "latin1"}},
                 "TORVEX_CONSOLE=latin1 is not one of sjis, utf-8 and en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Notes, NoneForAnOrdinaryCommandLine) {
  ScratchDir dir;
  writeFile(dir / "X1.BIN", "not a picture file");
  test::makeDirectories(dir / "out");
  const auto result = runTorvex({"x*.bin", "out/", "-A", "-R", "/x", "-N0-3"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(result), "");
  EXPECT_EQ(result.exitStatus, 0);
}

enum class Fixture {
  archiveOfData,
  archiveOfRawImage,
  bmpSequence,
  shortBmpSequence,
  rawImage,
  rawImageBeyondSizeLimit,
  rawImageOfNegativeHeight
};

struct FailureCase {
  const char* name;
  Fixture fixture;  // written as IN.ARC (archives) or PIC.BIN
  std::vector<std::string> words;
  Environment environment;
  const char* line;  // the whole line on standard error
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureLines : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureLines, NameTheRealPathAndTheReason) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the reasons are the POSIX host's texts");
  const FailureCase& c = GetParam();
  ScratchDir dir;
  switch (c.fixture) {
    case Fixture::archiveOfData:
      writeFile(dir / "in.arc", test::archiveOf({"some text that is no picture"}));
      break;
    case Fixture::archiveOfRawImage:
      writeFile(dir / "in.arc", test::archiveOf({test::rawImageFile({test::rawPicture(4, 2, 1)})}));
      break;
    case Fixture::bmpSequence:
      writeFile(dir / "pic.bin", test::buildBmpSequence({test::buildBmpMember({})}));
      break;
    case Fixture::shortBmpSequence:
      writeFile(dir / "pic.bin", test::buildBmpMember({.height = 4, .storedRows = 2}));
      break;
    case Fixture::rawImage:
      writeFile(dir / "pic.bin", test::rawImageFile({test::rawPicture(4, 2, 1)}));
      break;
    case Fixture::rawImageOfNegativeHeight:
    {
      test::RawPicture negative = test::rawPicture(4, 2, 1);
      negative.height = -2;
      writeFile(dir / "pic.bin", test::rawImageFile({negative}));
    }
      break;
    case Fixture::rawImageBeyondSizeLimit:
      // Under a file size limit every write beyond it fails as on a full disk. (A link at the
      // output's name to a device that refuses writes would not: the link is replaced by the
      // new file, never written through.)
      writeFile(dir / "pic.bin", test::rawImageFile({test::rawPicture(4, 2, 1)}));
      break;
  }
  std::vector<std::string> words = c.words;
  RunOptions options{.workingDirectory = dir.path(), .environment = c.environment};
  if (c.fixture == Fixture::rawImageBeyondSizeLimit) {
    options.binary = "/bin/sh";
    // One block, not none: a ThreadSanitizer build's runtime cannot even start under a limit
    // of 0. The picture's BMP file is larger than a block.
    words.insert(words.begin(), {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", test::torvexBinary()});
  }
  const auto result = runTorvex(words, options);
  // Work files take a name of the run's own (the stem, -PID-N, .$$$), shown here as the stem.
  const std::regex uniquePart("-[0-9A-F]+-[0-9A-F]+(\\.\\$\\$\\$)");
  EXPECT_EQ(std::regex_replace(ownErrors(result), uniquePart, "$1"), std::string("torvex: ") + c.line + "\n");
  EXPECT_EQ(result.exitStatus, 1);
  // Not a note: TORVEX_NOTES=0 keeps it, and standard output is the same either way.
  options.environment["TORVEX_NOTES"] = "0";
  const auto quiet = runTorvex(words, options);
  EXPECT_EQ(std::regex_replace(ownErrors(quiet), uniquePart, "$1"),
            std::regex_replace(ownErrors(result), uniquePart, "$1"));
  EXPECT_EQ(quiet.output, result.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureLines,
    ::testing::Values(
        FailureCase{"WorkFileInAMissingOutputDirectory", Fixture::archiveOfData, {"in.arc", "Missing/"}, {},
                    "cannot create Missing/IN_00.$$$: No such file or directory"},
        FailureCase{"WorkFileInAMissingTemporaryDirectory", Fixture::archiveOfRawImage, {"in.arc"},
                    {{"TMP", "/nonexistent-torvex/"}},
                    "cannot create /nonexistent-torvex/IN_00.$$$: No such file or directory"},
        // An output is written to a work file beside its name first.
        FailureCase{"OutputInAMissingDirectory", Fixture::rawImage, {"pic.bin", "gone\\"}, {},
                    "cannot create gone/PIC.$$$: No such file or directory"},
        FailureCase{"NothingMatches", Fixture::rawImage, {"nope*.bin"}, {}, "nope*.bin: no file matches"},
        FailureCase{"MissingDirectory", Fixture::rawImage, {"gone/*.bin"}, {},
                    "cannot read the directory gone/: No such file or directory"},
        FailureCase{"WriteRefused", Fixture::rawImageBeyondSizeLimit, {"pic.bin"}, {},
                    "cannot write PIC.$$$: File too large"},
        FailureCase{"MemberEndsEarly", Fixture::shortBmpSequence, {"pic.bin"}, {},
                    "cannot read pic.bin: the file ends inside a picture"},
        // A picture of no pixels has no buffer; the line says why, not that memory ran out.
        FailureCase{"PictureOfNegativeHeight", Fixture::rawImageOfNegativeHeight, {"pic.bin"}, {},
                    "cannot convert pic.bin: the picture of PIC.BMP is 4 x -2 pixels, a size that is not positive"},
        FailureCase{"NumberOutOfRange", Fixture::bmpSequence, {"pic.bin", "-N5"}, {},
                    "pic.bin: no entry or picture has the number asked for; the numbers are 0-0"}),
    [](const auto& info) { return std::string(info.param.name); });

// 10,001 entries: a run without -N stops after number 9999 and says how to go on.
TEST(Notes, TellWhereARunWithoutRangeStopped) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("ten thousand files under wine take minutes; the note is the same code on every host");
  ScratchDir dir;
  const std::vector<test::FixtureEntry> entries(10001, test::codedEntry(""));
  writeFile(dir / "BIG.ARC", test::buildArchive(entries));
  test::makeDirectories(dir / "a");
  test::makeDirectories(dir / "b");
  const auto noted = runTorvex({"BIG.ARC", "a/"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(noted),
            "torvex: BIG.ARC: stopped after entry 9999, the 10,000th, as every run without -N does (the file "
            "was not read further); -N10000- converts any entries after it\n");
  EXPECT_EQ(noted.exitStatus, 0);
  const auto ranged = runTorvex({"BIG.ARC", "b/", "-N0-9999"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(ranged), "");
  EXPECT_EQ(ranged.output, [&] {
    std::string expected = noted.output;
    for (std::size_t at = 0; (at = expected.find("-->A/", at)) != std::string::npos;) expected[at + 3] = 'B';
    return expected;
  }());
  const auto rest = runTorvex({"BIG.ARC", "b/", "-N10000-"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(rest), "");
  EXPECT_TRUE(test::pathExists(dir / "b/BIG_10000.BIN"));
}

// 10,001 pictures: the sequence is seen to go on, and the note says so.
TEST(Notes, TellWhereABmpSequenceWithoutRangeStopped) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("ten thousand files under wine take minutes; the note is the same code on every host");
  ScratchDir dir;
  const std::string member = test::buildBmpMember({.width = 4, .height = 1, .blockSize = 0});
  writeFile(dir / "MANY.BIN", test::buildBmpSequence(std::vector<std::string>(10001, member)));
  test::makeDirectories(dir / "a");
  const auto noted = runTorvex({"MANY.BIN", "a/"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(noted),
            "torvex: MANY.BIN: stopped after picture 9999, the 10,000th, as every run without -N does; more "
            "follow, and -N10000- converts them\n");
  EXPECT_EQ(noted.exitStatus, 0);
  EXPECT_TRUE(test::pathExists(dir / "a/MANY_9999.BMP"));
  EXPECT_FALSE(test::pathExists(dir / "a/MANY_10000.BMP"));
}

TEST(Information, VersionIsTheBuildsAndHelpSummarises) {
  const auto version = runTorvex({"--version"});
  EXPECT_EQ(version.output, "torvex " TORVEX_VERSION "\n");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(ownErrors(version), "");
  const std::string help = std::string(messageText(MSG_USAGE)) + HELP_SUMMARY;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"-h"}, {"-?"}, {"X.BIN", "--help", "-A"}}) {
    const auto result = runTorvex(words);
    EXPECT_EQ(result.output, help);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ownErrors(result), "");
  }
  const auto english = runTorvex({"--help"}, {.environment = {{"TORVEX_CONSOLE", "en"}}});
  EXPECT_EQ(english.output, std::string(messageText(MSG_USAGE, ConsoleText::english)) + HELP_SUMMARY);
  for (const char* needle : {"TORVEX_CONSOLE", "TORVEX_NOTES", "TMPDIR", "130", "255", ".BAK", ".$$$", "-N10000-"}) {
    EXPECT_NE(std::string(HELP_SUMMARY).find(needle), std::string::npos) << needle;
  }
  // Another word beginning with -- is an unknown option, noted and ignored.
  const auto other = runTorvex({"--versions"});
  EXPECT_EQ(other.output, std::string(messageText(MSG_USAGE)));
  EXPECT_EQ(other.exitStatus, 255);
  EXPECT_NE(ownErrors(other).find("--versions is not an option"), std::string::npos);
}

}  // namespace
}  // namespace torvex
