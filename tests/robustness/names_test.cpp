// Names with double-byte characters, end to end with the real binary: under a UTF-8 locale
// the names on disk and on the command line are UTF-8 and the tool works on their Shift_JIS
// form (its console bytes stay Shift_JIS); under the C locale the names are the bytes they
// are. Either way a stem's cut and the upper-casing keep whole characters.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/console_text.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

// Shift_JIS names: ゲーム, テ (83 65: its second byte is 'e'), タイトル (83 67: 'g'), 背景
// (8C 69: 'i'), 出力 (8F 6F: 'o'), ウ (83 45: 'E', what byte-wise upper-casing made of テ).
const std::string GAME = "\x83\x51\x81\x5B\x83\x80";
const std::string GAME_CUT = "\x83\x51\x81\x5B";  // ゲー: 5 bytes would split ム
const std::string TE = "\x83\x65";
const std::string TITLE = "\x83\x5E\x83\x43\x83\x67\x83\x8B";
const std::string BACKGROUND = "\x94\x77\x8C\x69";
const std::string OUTPUT = "\x8F\x6F\x97\xCD";
const std::string U = "\x83\x45";
// U+2603 SNOWMAN in UTF-8: no Shift_JIS form.
const std::string SNOWMAN = "\xE2\x98\x83";

const std::string& rawImage() {
  static const std::string file = rawImageFile({rawPicture(6, 4, 3)});
  return file;
}

// The BMP torvex writes for rawImage(), from a run over an ASCII name.
const std::string& rawImageAsBmp() {
  static const std::string bmp = [] {
    ScratchDir dir;
    writeFile(dir / "A.BIN", rawImage());
    runTorvex({"A.BIN"}, inDirectory(dir));
    return readFile(dir / "A.BMP");
  }();
  return bmp;
}

struct LocaleCase {
  const char* name;
  const char* locale;  // LC_ALL
  bool utf8Names;      // names on disk and on the command line are UTF-8
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class NamesOfDoubleByteCharacters : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    if (!GetParam().utf8Names) {
      TORVEX_SKIP_FOR_WINDOWS_BINARY("wine names files in UTF-8 whatever the locale");
    }
  }
  // A Shift_JIS name as the case's file system and command line have it.
  std::string outside(const std::string& shiftJis) const {
    return GetParam().utf8Names ? utf8Of(shiftJis) : shiftJis;
  }
  RunOptions options(const ScratchDir& dir) const {
    RunOptions run = inDirectory(dir);
    run.environment["LC_ALL"] = GetParam().locale;
    return run;
  }
};

// The console says the same Shift_JIS bytes under both locales; only the names on disk
// differ, each in its locale's form.
TEST_P(NamesOfDoubleByteCharacters, ArchiveStemIsCutBeforeACharacterItWouldSplit) {
  ScratchDir dir;
  makeDirectories(dir / "out");
  writeFile(dir / outside(GAME + ".arc"), archiveOf({"first", "second"}));
  const RunResult run = runTorvex({outside(GAME + ".arc"), "out/"}, options(dir));
  EXPECT_EQ(run.output, opened(GAME + ".arc") + line("OUT/" + GAME_CUT + "_00.BIN") +
                            line("OUT/" + GAME_CUT + "_01.BIN"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
  expectTree(snapshotTree(dir.path()), {{outside(GAME + ".arc"), archiveOf({"first", "second"})},
                                        {"out/" + outside(GAME_CUT + "_00.BIN"), "first"},
                                        {"out/" + outside(GAME_CUT + "_01.BIN"), "second"}});
}

// A wildcard over the names into an output folder of double-byte characters: the outputs,
// their announced names and the folder keep every second byte, and a pattern of ウ finds
// no テ.
TEST_P(NamesOfDoubleByteCharacters, UpperCasingLeavesSecondBytesAlone) {
  ScratchDir dir;
  makeDirectories(dir / outside(OUTPUT));
  for (const std::string& stem : {TE, TITLE, BACKGROUND}) writeFile(dir / outside(stem + ".bin"), rawImage());
  const RunResult run = runTorvex({"*.BIN", outside(OUTPUT + "/")}, options(dir));
  // Matches come in the order of their Shift_JIS bytes: タ (83 5E), テ (83 65), 背 (94 77).
  std::string expected;
  for (const std::string& stem : {TITLE, TE, BACKGROUND}) {
    expected += opened(stem + ".bin") + line(OUTPUT + "/" + stem + ".BMP");
  }
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exitStatus, 0);
  Files files;
  for (const std::string& stem : {TE, TITLE, BACKGROUND}) {
    files[outside(stem + ".bin")] = rawImage();
    files[outside(OUTPUT + "/" + stem + ".BMP")] = rawImageAsBmp();
  }
  expectTree(snapshotTree(dir.path()), files);

  const RunResult none = runTorvex({outside(U + "*.BIN"), outside(OUTPUT + "/")}, options(dir));
  EXPECT_EQ(none.output, withArgument(MSG_NOT_FOUND, U + "*.BIN"));
  EXPECT_EQ(none.exitStatus, 1);
  // '?' is one character, a double-byte one too.
  const RunResult one = runTorvex({"?.bin", outside(OUTPUT + "/")}, options(dir));
  EXPECT_EQ(one.output, opened(TE + ".bin") + line(OUTPUT + "/" + TE + ".BMP"));
}

INSTANTIATE_TEST_SUITE_P(Table, NamesOfDoubleByteCharacters,
                         ::testing::Values(LocaleCase{"Utf8Locale", "C.UTF-8", true},
                                           LocaleCase{"CLocale", "C", false}),
                         [](const auto& info) { return std::string(info.param.name); });

RunOptions underUtf8Locale(const ScratchDir& dir) {
  RunOptions options = inDirectory(dir);
  options.environment["LC_ALL"] = "C.UTF-8";
  return options;
}

// Shift_JIS bytes left on disk by an older program are no UTF-8: the name is taken as the
// Shift_JIS it is, found as it stands, and what the tool makes of it is named in UTF-8.
TEST(NamesUnderUtf8Locale, ShiftJisBytesOnDiskAreFoundAndOutputsNamedInUtf8) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("wine cannot name a file with bytes that are no UTF-8");
  for (const std::string& word : {std::string("*.ARC"), GAME + ".ARC"}) {
    SCOPED_TRACE(word);
    ScratchDir dir;
    makeDirectories(dir / "out");
    writeFile(dir / (GAME + ".ARC"), archiveOf({"data"}));
    const RunResult run = runTorvex({word, "out/"}, underUtf8Locale(dir));
    EXPECT_EQ(run.output, opened(GAME + ".ARC") + line("OUT/" + GAME_CUT + "_00.BIN"));
    EXPECT_EQ(run.exitStatus, 0);
    expectTree(snapshotTree(dir.path()), {{GAME + ".ARC", archiveOf({"data"})},
                                          {"out/" + utf8Of(GAME_CUT + "_00.BIN"), "data"}});
  }
}

// A character that Shift_JIS cannot hold shows as '|', and no file is opened or made under
// such a name; standard error says why. ASCII names beside it convert as ever.
TEST(NamesUnderUtf8Locale, CharacterWithoutShiftJisFormIsShownAndRefused) {
  ScratchDir dir;
  writeFile(dir / (SNOWMAN + ".BIN"), rawImage());
  writeFile(dir / "X.BIN", rawImage());
  makeDirectories(dir / SNOWMAN);
  const RunResult run = runTorvex({"?.BIN"}, underUtf8Locale(dir));
  EXPECT_EQ(run.output, opened("X.BIN") + line("X.BMP") + opened("|.BIN") + text(MSG_INPUT_OPEN_ERROR));
  EXPECT_EQ(run.exitStatus, 1);
  const RunResult into = runTorvex({"X.BIN", SNOWMAN + "/"}, underUtf8Locale(dir));
  EXPECT_EQ(into.output, opened("X.BIN") + announced("|/X.BMP") + text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR));
  EXPECT_EQ(into.exitStatus, 1);
  // － (81 7C) ends in the byte of '|' and is a character like any other.
  const std::string MINUS = "\x81\x7C";
  writeFile(dir / utf8Of(MINUS + ".BIN"), rawImage());
  const RunResult minus = runTorvex({utf8Of(MINUS + ".BIN")}, underUtf8Locale(dir));
  EXPECT_EQ(minus.output, opened(MINUS + ".BIN") + line(MINUS + ".BMP"));
  EXPECT_EQ(minus.exitStatus, 0);
  expectTree(snapshotTree(dir.path()), {{SNOWMAN + ".BIN", rawImage()},
                                        {"X.BIN", rawImage()},
                                        {"X.BMP", rawImageAsBmp()},
                                        {utf8Of(MINUS + ".BIN"), rawImage()},
                                        {utf8Of(MINUS + ".BMP"), rawImageAsBmp()}});
  if (!testingWindowsBinary()) {
    EXPECT_NE(run.errors.find("torvex: cannot open |.BIN: a character of the name has no Shift_JIS form"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(into.errors.find("torvex: cannot create |/X"), std::string::npos) << into.errors;
  }
}

// Texts in UTF-8 (a terminal, or TORVEX_CONSOLE=utf-8) show the names in UTF-8 again, and
// standard error names files as the file system has them.
TEST(NamesUnderUtf8Locale, Utf8TextsAndStandardErrorShowNamesInUtf8) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("a Windows console is written in characters");
  ScratchDir dir;
  RunOptions options = underUtf8Locale(dir);
  options.environment["TORVEX_CONSOLE"] = "utf-8";
  const RunResult run = runTorvex({utf8Of(GAME + ".ARC"), "nosuch/"}, options);
  std::string expected(messageText(MSG_NOT_FOUND, ConsoleText::utf8));
  expected.replace(expected.find("%s"), 2, utf8Of(GAME + ".ARC"));
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.errors.find(utf8Of(GAME + ".ARC")), std::string::npos) << run.errors;
}

// torvex-pack names what torvex would make of an archive in UTF-8 again, in its text and in
// JSON, and builds under a UTF-8 name.
TEST(NamesUnderUtf8Locale, TorvexPackShowsAndMakesUtf8Names) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("torvex-pack.exe writes its texts in Shift_JIS to a pipe");
  ScratchDir dir;
  writeFile(dir / utf8Of(TE + ".BIN"), "data");
  const RunResult build = runTorvexPack({"build", utf8Of(GAME + ".ARC"), utf8Of(TE + ".BIN")}, underUtf8Locale(dir));
  EXPECT_EQ(build.output, "built " + utf8Of(GAME + ".ARC") + ": 1 entry, 2,048 bytes\n");
  EXPECT_EQ(build.exitStatus, 0);
  EXPECT_TRUE(pathExists(dir / utf8Of(GAME + ".ARC")));
  const RunResult list = runTorvexPack({"list", utf8Of(GAME + ".ARC")}, underUtf8Locale(dir));
  EXPECT_NE(list.output.find(utf8Of(GAME_CUT + "_00.BIN")), std::string::npos) << list.output;
  EXPECT_EQ(list.output.rfind(utf8Of(GAME + ".ARC") + ": 2,048 bytes, 1 entry", 0), 0u) << list.output;
  const RunResult json = runTorvexPack({"list", utf8Of(GAME + ".ARC"), "--json"}, underUtf8Locale(dir));
  EXPECT_NE(json.output.find("\"archive\": \"" + utf8Of(GAME + ".ARC") + "\",\n"), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"binName\": \"" + utf8Of(GAME_CUT + "_00.BIN") + "\""), std::string::npos)
      << json.output;
}

// Under a locale that does not read UTF-8 a name typed in UTF-8 is taken as the bytes it is
// (ゲーム.ARC gives ゲ E3 83_00.BIN), as ever; a note says so once, whichever words hold
// UTF-8, and names the variable that decides the locale. Nothing else changes.
struct LocaleNoteCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> environment;
  const char* variable;  // the one the note names; nullptr: no note
};

void PrintTo(const LocaleNoteCase& c, std::ostream* out) { *out << c.name; }

class LocaleNote : public ::testing::TestWithParam<LocaleNoteCase> {
 protected:
  void SetUp() override {
    // torvex.exe's words come as characters and are never noted; under wine it is the
    // Unix locale that decodes them, which no Windows reads.
    if (GetParam().variable != nullptr) {
      TORVEX_SKIP_FOR_WINDOWS_BINARY("wine reads the command line in the Unix locale");
      TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("wine reads the command line in the Unix locale");
    }
  }
  RunOptions options(const ScratchDir& dir, bool quiet) const {
    RunOptions run = inDirectory(dir);
    run.environment = GetParam().environment;
    if (quiet) run.environment["TORVEX_NOTES"] = "0";
    return run;
  }
  std::string note(const char* prefix, const std::string& word) const {
    if (GetParam().variable == nullptr) return "";
    return prefix + std::string("under this locale, whose character set is not UTF-8, names are taken as ") +
           "Shift_JIS bytes, " + word + " too; with " + GetParam().variable +
           "=C.UTF-8 (or any UTF-8 locale) they are taken as UTF-8\n";
  }
};

TEST_P(LocaleNote, TorvexSaysOnceThatUtf8NamesAreTakenAsBytes) {
  ScratchDir dir;
  const std::string archive = utf8Of(GAME + ".ARC");
  const std::string folder = utf8Of(OUTPUT);
  makeDirectories(dir / folder);
  writeFile(dir / archive, archiveOf({"data"}));
  const RunResult noted = runTorvex({archive, folder + "/"}, options(dir, false));
  EXPECT_EQ(noted.errors, note("torvex: ", archive));
  EXPECT_EQ(noted.exitStatus, 0);
  const auto tree = snapshotTree(dir.path());
  if (GetParam().variable != nullptr) {
    EXPECT_EQ(tree.count(folder + "/\xE3\x82\xB2\xE3\x83_00.BIN"), 1u);
  }
  ScratchDir again;
  makeDirectories(again / folder);
  writeFile(again / archive, archiveOf({"data"}));
  const RunResult quiet = runTorvex({archive, folder + "/"}, options(again, true));
  EXPECT_EQ(quiet.errors, "");
  EXPECT_EQ(quiet.output, noted.output);
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(snapshotTree(again.path()), tree);
}

TEST_P(LocaleNote, TorvexPackSaysItToo) {
  ScratchDir dir;
  const std::string archive = utf8Of(GAME + ".ARC");
  writeFile(dir / archive, archiveOf({"data"}));
  const RunResult noted = runTorvexPack({"list", archive}, options(dir, false));
  EXPECT_EQ(noted.errors, note("torvex-pack: note: ", archive));
  EXPECT_EQ(noted.exitStatus, 0);
  const RunResult quiet = runTorvexPack({"list", archive}, options(dir, true));
  EXPECT_EQ(quiet.errors, "");
  EXPECT_EQ(quiet.output, noted.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocaleNote,
    ::testing::Values(LocaleNoteCase{"CLocale", {{"LC_ALL", "C"}}, "LC_ALL"},
                      LocaleNoteCase{"LangC", {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C"}},
                                     "LANG"},
                      LocaleNoteCase{"CtypePosixOverUtf8Lang",
                                     {{"LC_ALL", std::nullopt}, {"LC_CTYPE", "POSIX"}, {"LANG", "C.UTF-8"}},
                                     "LC_CTYPE"},
                      LocaleNoteCase{"Utf8Locale", {{"LC_ALL", "C.UTF-8"}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
