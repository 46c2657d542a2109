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

// Gives the text the tool is expected to print for a message. Only the first %s is filled, by
// swapping its two characters for the argument's bytes as they stand; a message without a
// placeholder comes back unchanged, so an argument passed for it would vanish silently.
std::string textIn(ConsoleText text, MessageId id, const std::string& argument = {}) {
  std::string out(messageText(id, text));
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

// What the tool wrote to standard error. Under wine, lines of wine's own (a client error
// when its server restarts) are left out.
std::string ownErrors(const test::RunResult& result) {
  // Away from wine the whole of standard error is returned, so that any stray line makes the
  // comparing test fail.
  if (!test::testingWindowsBinary()) return result.errors;
  std::string own;
  std::size_t at = 0;
  while (at < result.errors.size()) {
    std::size_t end = result.errors.find('\n', at);
    // A last line without a newline ends at the size of the text. Without this case npos + 1 would
    // wrap to 0, at would return to the start and the loop would never end.
    end = end == std::string::npos ? result.errors.size() : end + 1;
    const std::string line = result.errors.substr(at, end - at);
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. A
    // line of the tool's own that lacked the prefix would be dropped here along with wine's.
    if (line.rfind("torvex: ", 0) == 0) own += line;
    at = end;
  }
  return own;
}

// The locale variables of the test's own environment are replaced by the case's.
Environment localeOnly(Environment changes) {
  // emplace leaves a key that is already there. {"LC_ALL": "C"} therefore keeps its value and
  // gains LANG and LC_CTYPE as entries without a value.
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) changes.emplace(name, std::nullopt);
  return changes;
}

// One row of the console table: how the run is started, and which of the text sets it must then
// print.
struct ConsoleCase {
  // Becomes the end of the test's name in GoogleTest, so it must be unique within the table and
  // hold nothing but letters, digits and underscores.
  const char* name;
  bool terminal;
  // Holds just the variables the row is about; localeOnly adds the missing locale variables when
  // the run is set up.
  Environment environment;
  ConsoleText expected;
};

// GoogleTest finds this through the type's namespace and shows the row's name in a failure;
// without it the struct would be printed as raw bytes.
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
  // A run without words prints the usage text and ends with 255, which sets it apart from a failed
  // conversion's 1.
  const auto usage = runTorvex({}, options);
  EXPECT_EQ(usage.output, textIn(c.expected, MSG_USAGE));
  EXPECT_EQ(usage.exitStatus, 255);
  // The second byte of the character, 0x5C, is also the ASCII backslash, which torvex accepts as a
  // path separator. The name survives only if the two bytes are handled as one character: the
  // letters around them are expected in upper case, the pair itself unchanged.
  const auto missing = runTorvex({"x\x83\x5C*.bin"}, options);
  // Under a UTF-8 locale the name (no UTF-8, so taken as the Shift_JIS bytes it is) shows in
  // UTF-8 where the texts are UTF-8; otherwise its bytes print as they are.
  bool utf8Locale = false;
  // The values of all the row's variables are looked at, whatever their names. A TORVEX_CONSOLE of
  // utf-8 does not count, because it is not equal to C.UTF-8.
  for (const auto& [name, value] : c.environment) utf8Locale = utf8Locale || value == "C.UTF-8";
  // Both conditions are needed. TerminalForcedSjis has the UTF-8 locale but Shift_JIS texts, and
  // PipeForcedUtf8 has UTF-8 texts but the C locale; each expects the raw bytes. Of the rows
  // below, TerminalUtf8Locale and TerminalUtf8Lang expect the converted name.
  const bool converted = utf8Locale && c.expected != ConsoleText::shiftJis;
  EXPECT_EQ(missing.output,
            textIn(c.expected, MSG_NOT_FOUND, converted ? "X\xE3\x82\xBD*.BIN" : "X\x83\x5C*.BIN"));
  EXPECT_EQ(missing.exitStatus, 1);
}

// The rows pin the order of precedence. TORVEX_CONSOLE wins over everything; without it a pipe
// gets Shift_JIS whatever the locale, and a terminal gets UTF-8 if LC_ALL or LANG names a UTF-8
// locale, otherwise Shift_JIS.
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

// Each case: the words, the environment, and every note the run prints, in order. The
// scratch directory holds X1.BIN, X2.BIN, X3.BIN, X0.BAK, a file named 2 and the directories out
// and o5. A note
// tells one decision of the command line's parse, and appears exactly when the parse made
// it; the notes are the only difference a run with TORVEX_NOTES=0 shows.
struct NoteCase {
  const char* name;
  std::vector<std::string> words;
  // Passed on without localeOnly, so the caller's locale may show through. That does no harm here,
  // since standard output is compared between two runs of the same environment and not with a
  // fixed text.
  Environment environment;
  // Written without the "torvex: " prefix and the newline, which the test adds. The order counts,
  // because the notes are joined into one string before the comparison.
  std::vector<std::string> notes;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class Notes : public ::testing::TestWithParam<NoteCase> {};

// Runs the same words twice, first with notes and then with TORVEX_NOTES=0. The first run's
// standard error must equal the row's notes exactly, so a surplus note fails as surely as a
// missing one.
TEST_P(Notes, TellWhatTheParseDecidedAndChangeNothingElse) {
  const NoteCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "X1.BIN", "not a picture file");
  writeFile(dir / "X2.BIN", "not a picture file");
  writeFile(dir / "X3.BIN", "not a picture file");
  // Lets the row with "-N 2" find a file, so that the note about the numbers stands alone. There
  // is deliberately no file 1, which the rows with "-N 1" need for their note that 1 names
  // nothing.
  writeFile(dir / "2", "not a picture file");
  // Met by the pattern x*.* of BackupMet but not by x*.bin, so the other rows are not stopped by
  // it.
  writeFile(dir / "X0.BAK", "a backup");
  test::makeDirectories(dir / "out");
  test::makeDirectories(dir / "o5");
  RunOptions options{.workingDirectory = dir.path(), .environment = c.environment};
  const auto noted = runTorvex(c.words, options);
  // Set only after the first run, as both runs share this options object. The second run also
  // works in the directory the first one left behind, so its output must not depend on files
  // already being there.
  options.environment["TORVEX_NOTES"] = "0";
  const auto quiet = runTorvex(c.words, options);
  std::string expected;
  for (const std::string& note : c.notes) expected += "torvex: " + note + "\n";
  EXPECT_EQ(ownErrors(noted), expected);
  EXPECT_EQ(ownErrors(quiet), "");
  EXPECT_EQ(noted.output, quiet.output);
  EXPECT_EQ(noted.exitStatus, quiet.exitStatus);
}

// The common end of the two notes about surplus file names. It is a plain pointer, so the rows
// wrap the text before it in std::string; two character pointers cannot be added.
const char* const ONE_NAME_ONLY =
    ", but torvex takes one file name or pattern and then the output directory; quote the pattern to let torvex "
    "expand it";

// ShellExpandedPattern shows how words are placed: X1.BIN is the input, X2.BIN becomes the output
// place and X3.BIN then replaces it, which gives the first note. Two words beyond the input name
// files, hence "X2.BIN and 1 more words" in the second. OneMoreFile has no replacement and so has
// one note.
INSTANTIATE_TEST_SUITE_P(
    Table, Notes,
    ::testing::Values(
        NoteCase{"Ordinary", {"x*.bin", "out/", "-A", "-R", "/x", "-N0-3"}, {}, {}},
        NoteCase{"ShellExpandedPattern",
                 {"X1.BIN", "X2.BIN", "X3.BIN"},
                 {},
                 {"X3.BIN takes the place of X2.BIN as the output place, so the outputs go into the current directory",
                  std::string("only X1.BIN is converted: X2.BIN and 1 more words name files too") + ONE_NAME_ONLY}},
        NoteCase{"OneMoreFile",
                 {"X1.BIN", "X2.BIN"},
                 {},
                 {std::string("only X1.BIN is converted: X2.BIN names a file too") + ONE_NAME_ONLY}},
        NoteCase{"DirectoryWithoutSeparator",
                 {"X1.BIN", "out"},
                 {},
                 {"out names a directory, but without a final separator its last part is a file name: the outputs go "
                  "into the current directory; write out/"}},
        NoteCase{"OutputNamesNothing",
                 {"X1.BIN", "missing"},
                 {},
                 {"missing names no file or directory: without a final separator its last part, missing, is taken "
                  "for a file name and left out, so the outputs go into the current directory; to write into a "
                  "directory missing, make it and write missing/"}},
        NoteCase{"OutputNamesNothingInADirectory",
                 {"X1.BIN", "out/sub"},
                 {},
                 {"out/sub names no file or directory: without a final separator its last part, sub, is taken for a "
                  "file name and left out, so the outputs go into out/; to write into a directory sub, make it and "
                  "write out/sub/"}},
        NoteCase{"OutputGivenTwice",
                 {"X1.BIN", "out/", "o5/"},
                 {},
                 {"o5/ takes the place of out/ as the output place, so the outputs go into o5/"}},
        NoteCase{"NumbersInTheNextWordTakenForTheOutput",
                 {"X1.BIN", "-N", "1"},
                 {},
                 {"-N 1: the numbers belong in the word itself (-N1); -N alone converts every number 0-9999, and 1 "
                  "is taken for the output place",
                  "1 names no file or directory: without a final separator its last part, 1, is taken for a file "
                  "name and left out, so the outputs go into the current directory; to write into a directory 1, "
                  "make it and write 1/"}},
        NoteCase{"NumbersInTheNextWordReplaceTheOutput",
                 {"X1.BIN", "o5/", "-N", "1"},
                 {},
                 {"-N 1: the numbers belong in the word itself (-N1); -N alone converts every number 0-9999, and 1 "
                  "is taken for the output place",
                  "1 takes the place of o5/ as the output place, so the outputs go into the current directory",
                  "1 names no file or directory: without a final separator its last part, 1, is taken for a file "
                  "name and left out, so the outputs go into the current directory; to write into a directory 1, "
                  "make it and write 1/"}},
        NoteCase{"NumbersInTheNextWordTakenForTheFileName",
                 {"-N", "2"},
                 {},
                 {"-N 2: the numbers belong in the word itself (-N2); -N alone converts every number 0-9999, and 2 "
                  "is taken for a file name"}},
        // The parse reads a number behind any white space, so the range is 1 and nothing is noted.
        NoteCase{"NumberBehindVerticalTab", {"-N\v1", "X1.BIN", "out/"}, {}, {}},
        NoteCase{"NoNumbers", {"-Nabc", "X1.BIN"}, {}, {"-Nabc: no number follows -N, so every number 0-9999 is converted"}},
        NoteCase{"BareN", {"X1.BIN", "-n"}, {}, {"-n without numbers converts every number 0-9999"}},
        NoteCase{"CombinedLetters",
                 {"-AR", "X1.BIN"},
                 {},
                 {"-AR is read as -A: only the letter after the '-' counts, so write each option as a word of its own"}},
        NoteCase{"UnknownLetter",
                 {"X1.BIN", "/Q"},
                 {},
                 {"/Q is not an option of torvex and is ignored (the options are -A, -R, -Nn-m and -X)"}},
        NoteCase{"LoneDash", {"-", "X1.BIN"}, {}, {"- alone is no option and is ignored"}},
        NoteCase{"LongOption",
                 {"--recursive", "X1.BIN"},
                 {},
                 {"--recursive is not an option of torvex and is ignored (see torvex --help)"}},
        NoteCase{"HelpAmongOthers",
                 {"-h", "X1.BIN"},
                 {},
                 {"-h is not an option of torvex and is ignored (the options are -A, -R, -Nn-m and -X)"}},
        NoteCase{"UnknownConsole",
                 {"X1.BIN"},
                 {{"TORVEX_CONSOLE", "latin1"}},
                 {"TORVEX_CONSOLE=latin1 is not one of sjis, utf-8 and en, and is ignored"}},
        NoteCase{"NoArguments",
                 {},
                 {},
                 {"no file was named; torvex --help explains the options in English, and TORVEX_CONSOLE=en prints "
                  "every text in English"}},
        NoteCase{"BackupMet",
                 {"x*.*"},
                 {},
                 {"X0.BAK stopped the run: a .BAK file is a backup, which torvex never converts; name the files "
                  "without their backups, as torvex '*.ARC'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the words of the row Ordinary but also pins the exit status to 0, where the table only
// compares the statuses of its two runs with each other. Being a plain TEST, it does not use the
// parameterised class Notes, whose suite is registered as Table/Notes.
TEST(Notes, NoneForAnOrdinaryCommandLine) {
  ScratchDir dir;
  writeFile(dir / "X1.BIN", "not a picture file");
  test::makeDirectories(dir / "out");
  const auto result = runTorvex({"x*.bin", "out/", "-A", "-R", "/x", "-N0-3"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(result), "");
  EXPECT_EQ(result.exitStatus, 0);
}

enum class Fixture { archiveOfData, archiveOfRawImage, bmpSequence, shortBmpSequence, rawImage, rawImageBeyondSizeLimit };

// One row of the failure table: a file to prepare, the words to run over it, and the single line
// the run must end with.
struct FailureCase {
  const char* name;
  Fixture fixture;  // written as IN.ARC (archives) or PIC.BIN
  std::vector<std::string> words;
  Environment environment;
  // Without the "torvex: " prefix and the newline, as with the notes above.
  const char* line;  // the whole line on standard error
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureLines : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureLines, NameTheRealPathAndTheReason) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the reasons are the POSIX host's texts");
  const FailureCase& c = GetParam();
  ScratchDir dir;
  // Made for every row, though only the two AFolder rows name it.
  test::makeDirectories(dir / "adir");
  switch (c.fixture) {
    case Fixture::archiveOfData:
      // An entry that is no picture needs its work file in the output directory, so the row using
      // it fails on Missing/; the picture entry of the next fixture is used to reach the temporary
      // directory instead.
      writeFile(dir / "in.arc", test::archiveOf({"some text that is no picture"}));
      break;
    case Fixture::archiveOfRawImage:
      writeFile(dir / "in.arc", test::archiveOf({test::rawImageFile({test::rawPicture(4, 2, 1)})}));
      break;
    case Fixture::bmpSequence:
      // A single member, numbered 0. The row asking for -N5 therefore gets "the numbers are 0-0".
      writeFile(dir / "pic.bin", test::buildBmpSequence({test::buildBmpMember({})}));
      break;
    case Fixture::shortBmpSequence:
      // The header promises four rows and only two are stored, so the file ends inside the
      // picture.
      writeFile(dir / "pic.bin", test::buildBmpMember({.height = 4, .storedRows = 2}));
      break;
    case Fixture::rawImage:
      writeFile(dir / "pic.bin", test::rawImageFile({test::rawPicture(4, 2, 1)}));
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
    // The shell sets the limit and then replaces itself with torvex, which inherits it and whose
    // exit status is the one seen. After -c and the script, the next word becomes $0, here the
    // path of torvex, and the row's own words become "$@"; the insertion must keep that order.
    options.binary = "/bin/sh";
    // One block, not none: a ThreadSanitizer build's runtime cannot even start under a limit
    // of 0. The picture's BMP file is larger than a block.
    words.insert(words.begin(), {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", test::torvexBinary()});
  }
  const auto result = runTorvex(words, options);
  // Work files take a name of the run's own (the stem, -PID-N, .$$$), shown here as the stem.
  const std::regex uniquePart("-[0-9A-F]+-[0-9A-F]+(\\.\\$\\$\\$)");
  // Keeps the captured suffix and drops what stands before it: PIC-4D2-0.$$$ becomes PIC.$$$. The
  // hexadecimal parts differ from run to run and could not be written in the table.
  EXPECT_EQ(std::regex_replace(ownErrors(result), uniquePart, "$1"), std::string("torvex: ") + c.line + "\n");
  EXPECT_EQ(result.exitStatus, 1);
  // Not a note: TORVEX_NOTES=0 keeps it, and standard output is the same either way.
  options.environment["TORVEX_NOTES"] = "0";
  // Runs in the same directory as the failed run, so the first failure must leave nothing that
  // would change the second.
  const auto quiet = runTorvex(words, options);
  // Both sides are reduced, since the two runs have different process numbers.
  EXPECT_EQ(std::regex_replace(ownErrors(quiet), uniquePart, "$1"),
            std::regex_replace(ownErrors(result), uniquePart, "$1"));
  EXPECT_EQ(quiet.output, result.output);
}

// The backslash in "gone\\" is a single character to the tool. Rows with an empty environment run
// with the test's own, and only the missing temporary directory needs a variable set.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureLines,
    ::testing::Values(
        FailureCase{"WorkFileInAMissingOutputDirectory", Fixture::archiveOfData, {"in.arc", "Missing/"}, {},
                    "cannot create files in Missing/: that folder does not exist"},
        FailureCase{"WorkFileInAMissingTemporaryDirectory", Fixture::archiveOfRawImage, {"in.arc"},
                    {{"TMP", "/nonexistent-torvex/"}},
                    "cannot create files in /nonexistent-torvex/: that folder does not exist"},
        // An output is written to a work file beside its name first.
        FailureCase{"OutputInAMissingDirectory", Fixture::rawImage, {"pic.bin", "gone\\"}, {},
                    "cannot create files in gone/: that folder does not exist"},
        FailureCase{"NothingMatches", Fixture::rawImage, {"nope*.bin"}, {}, "nope*.bin: no file matches"},
        FailureCase{"AFolder", Fixture::rawImage, {"adir", "out/"}, {},
                    "adir: that is a folder, and torvex converts files: name the files in it, as 'adir/*'"},
        FailureCase{"AFolderWithItsSeparator", Fixture::rawImage, {"adir/"}, {},
                    "adir/: that is a folder, and torvex converts files: name the files in it, as 'adir/*'"},
        FailureCase{"MissingDirectory", Fixture::rawImage, {"gone/*.bin"}, {},
                    "cannot read the directory gone/: No such file or directory"},
        FailureCase{"WriteRefused", Fixture::rawImageBeyondSizeLimit, {"pic.bin"}, {},
                    "cannot write PIC.$$$: File too large"},
        FailureCase{"MemberEndsEarly", Fixture::shortBmpSequence, {"pic.bin"}, {},
                    "cannot read pic.bin: the file ends inside a picture"},
        FailureCase{"NumberOutOfRange", Fixture::bmpSequence, {"pic.bin", "-N5"}, {},
                    "pic.bin: no entry or picture has the number asked for; the numbers are 0-0"}),
    [](const auto& info) { return std::string(info.param.name); });

// 10,001 entries: a run without -N stops after number 9999 and says how to go on.
TEST(Notes, TellWhereARunWithoutRangeStopped) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("ten thousand files under wine take minutes; the note is the same code on every host");
  ScratchDir dir;
  // Numbers start at 0, so 10,001 entries are 0 to 9999 and one more, 10000. That is the smallest
  // archive in which the limit leaves an entry behind.
  const std::vector<test::FixtureEntry> entries(10001, test::codedEntry(""));
  writeFile(dir / "BIG.ARC", test::buildArchive(entries));
  test::makeDirectories(dir / "a");
  // A second directory keeps the outputs of the later runs apart. Its name is as long as the
  // first, so that the outputs differ in one letter per line.
  test::makeDirectories(dir / "b");
  const auto noted = runTorvex({"BIG.ARC", "a/"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(noted),
            "torvex: BIG.ARC: stopped after entry 9999, the 10,000th, as every run without -N does (the file "
            "was not read further); -N10000- converts any entries after it\n");
  EXPECT_EQ(noted.exitStatus, 0);
  // The same entries as before, but the range was asked for, so stopping at its end is not noted.
  const auto ranged = runTorvex({"BIG.ARC", "b/", "-N0-9999"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(ranged), "");
  EXPECT_EQ(ranged.output, [&] {
    std::string expected = noted.output;
    // The output shows the directory in upper case, and its letter is the fourth character of
    // "-->A/", at offset 3. Once it is changed to B the search no longer matches there, so the
    // loop moves on without advancing at itself.
    for (std::size_t at = 0; (at = expected.find("-->A/", at)) != std::string::npos;) expected[at + 3] = 'B';
    return expected;
  }());
  // Follows the advice of the note: an open range from 10000 picks up the one entry the first run
  // left.
  const auto rest = runTorvex({"BIG.ARC", "b/", "-N10000-"}, test::inDirectory(dir));
  EXPECT_EQ(ownErrors(rest), "");
  EXPECT_TRUE(test::pathExists(dir / "b/BIG_10000.BIN"));
}

// 10,001 pictures: the sequence is seen to go on, and the note says so.
TEST(Notes, TellWhereABmpSequenceWithoutRangeStopped) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("ten thousand files under wine take minutes; the note is the same code on every host");
  ScratchDir dir;
  const std::string member = test::buildBmpMember({.width = 4, .height = 1, .blockSize = 0});
  // One small member repeated 10,001 times, so that picture 10000 really exists and its missing
  // file below is due to the limit alone.
  writeFile(dir / "MANY.BIN", test::buildBmpSequence(std::vector<std::string>(10001, member)));
  test::makeDirectories(dir / "a");
  const auto noted = runTorvex({"MANY.BIN", "a/"}, test::inDirectory(dir));
  // Unlike the archive's note, which speaks of "any entries after it", this one states that more
  // pictures follow.
  EXPECT_EQ(ownErrors(noted),
            "torvex: MANY.BIN: stopped after picture 9999, the 10,000th, as every run without -N does; more "
            "follow, and -N10000- converts them\n");
  EXPECT_EQ(noted.exitStatus, 0);
  EXPECT_TRUE(test::pathExists(dir / "a/MANY_9999.BMP"));
  EXPECT_FALSE(test::pathExists(dir / "a/MANY_10000.BMP"));
}

// Help and version are answers, not failures: they end with 0 and leave standard error empty, even
// when other words stand beside --help.
TEST(Information, VersionIsTheBuildsAndHelpSummarises) {
  const auto version = runTorvex({"--version"});
  // The literals are joined by the compiler, so TORVEX_VERSION must be defined as a quoted string.
  EXPECT_EQ(version.output, "torvex " TORVEX_VERSION "\n");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(ownErrors(version), "");
  const std::string help = std::string(messageText(MSG_USAGE)) + HELP_SUMMARY;
  // --help counts anywhere among the words, while -h is help only when alone; the row
  // HelpAmongOthers has it ignored beside a file name. The first element spells out its type
  // because the bare braces after it give the loop nothing to deduce one from.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"-h"}, {"-?"}, {"X.BIN", "--help", "-A"}}) {
    const auto result = runTorvex(words);
    EXPECT_EQ(result.output, help);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ownErrors(result), "");
  }
  // TORVEX_CONSOLE changes only the usage text; the same summary follows it in either case.
  const auto english = runTorvex({"--help"}, {.environment = {{"TORVEX_CONSOLE", "en"}}});
  EXPECT_EQ(english.output, std::string(messageText(MSG_USAGE, ConsoleText::english)) + HELP_SUMMARY);
  // Guards the summary against losing a variable, exit status, file suffix or range form; the
  // needle is streamed so that a failure names the missing one.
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
