/*
 * Checks the tool's console texts on two levels: the stored strings that messageText returns for
 * each form of text, and what printMessage makes of them. Shift_JIS expectations are converted
 * from UTF-8 words by toShiftJis, while the English texts are compared with the Japanese by
 * layout. Printing goes through a Console on a FaultHost, whose console and errors strings collect
 * the output; the Console's own flags then tell whether a failure or an abort was noted. The
 * choice of the form, by setting, terminal and locale, has a table of its own.
 */
#include "report/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <string>

#include "support/console_text.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

// The words of every text, as a reader sees them, converted to Shift_JIS (Microsoft's code
// page 932, in which U+FF5E is the two bytes 81 60) at test time: the table in the tool
// holds bytes, and these prove them.
std::string toShiftJis(const std::string& utf8) {
  // iconv_open takes the target first and the source second.
  iconv_t convert = iconv_open("CP932", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
  std::string in = utf8;
  // Twice the input and 16 bytes is more than enough, as no character is longer in CP932 than in
  // UTF-8; the conversion cannot stop for lack of room.
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(convert);
  // Failures come back as a readable text instead of an assertion, because the function returns a
  // value; the comparison in the test then fails and shows it.
  if (done == static_cast<std::size_t>(-1)) return "<not convertible>";
  // iconv lowers outLeft by what it wrote. For two kanji, 6 bytes of UTF-8, the buffer has 28
  // bytes, 24 are left over and the result is cut to 4.
  out.resize(out.size() - outLeft);
  return out;
}

struct TextCase {
  MessageId id;
  const char* words;  // UTF-8; \a is the bell
};

class MessageTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageTexts, AreTheShiftJisBytesOfTheirWordsAndTheirUtf8) {
  EXPECT_EQ(messageText(GetParam().id), toShiftJis(GetParam().words));
  // Called without a form, messageText must give the Shift_JIS bytes.
  EXPECT_EQ(messageText(GetParam().id, ConsoleText::shiftJis), messageText(GetParam().id));
  EXPECT_EQ(messageText(GetParam().id, ConsoleText::utf8), GetParam().words);
}

// The texts are compared as stored, so conversions such as %s and %d stand in the expected words
// unexpanded.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageTexts,
    ::testing::Values(
        TextCase{MSG_NEWLINE, "\n"},
        TextCase{MSG_READ_ERROR, "リードエラーが発生しました\a\n"},
        TextCase{MSG_WRITE_ERROR, "\nライトエラーが発生しました（DISKがいっぱい?）\a\n"},
        TextCase{MSG_NO_MEMORY, "メモリ確保に失敗しました\a\n"},
        TextCase{MSG_OUTPUT_OPEN_ERROR, "出力ファイルOPENエラー\a\n"},
        TextCase{MSG_INPUT_OPEN_ERROR, "入力ファイルOPENエラー\a\n"},
        TextCase{MSG_WORK_OPEN_ERROR, "作業ファイルOPENエラー\a\n"},
        TextCase{MSG_TEMP_DISK_FULL, "\nテンポラリディスクがいっぱいです\a\n"},
        TextCase{MSG_RANGE_HINT, "番号は%d-%dの間で指定して下さい\n"},
        TextCase{MSG_ABORTED, "\n中断します。\n"},
        TextCase{MSG_UNKNOWN_FILE, " Unknown File\n"},
        TextCase{MSG_USAGE,
                 "\n"
                 "SEGA SATURN版“KORINTA”BMP変換Tool Ver.0.04\n"
                 "\n"
                 "Usage : TORVEX [options] [filename] [drive&dir]\n"
                 "\n"
                 "\t-Options-\n"
                 "\t  -A    : 縦方向補完\n"
                 "\t  -R    : 上下反転\n"
                 "\t  -Nn-m : データ番号指定（n～m番まで変換）\n"
                 "\n"},
        TextCase{MSG_NOT_FOUND, "\"%s\" : ファイルがみつかりません。\n"},
        TextCase{MSG_OPEN, "open %s\n"},
        TextCase{MSG_BAK_REFUSED, ".BAKﾌｧｲﾙは変換できません。\n"},
        TextCase{MSG_OUTPUT_NAME, "-->%s"},
        TextCase{MSG_RENAME_REFUSED, "\nファイル名変更が拒否されました。'%s'\n"},
        TextCase{MSG_WIN95_NOTE, "Windows95のDOSﾌﾟﾛﾝﾌﾟﾄでこの不具合は確認されています。\n"},
        TextCase{MSG_PROGRESS, ">"}));

// The translation keeps each text's layout: its line feeds (where they are at either end),
// bells, tabs and format conversions, so lines open and close as they do in Japanese.
class EnglishTexts : public ::testing::TestWithParam<int> {};

// Reduces a text to the parts that must survive translation. A conversion is kept as '%' and the
// character after it, so the range hint, with its "%d-%d" and closing line feed, becomes "%d%d\n";
// the hyphen and the words drop out.
std::string layoutOf(std::string_view text) {
  std::string layout;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\a' || text[i] == '\t') layout += text[i];
    if (text[i] == '%' && i + 1 < text.size()) layout += text.substr(i, 2);
  }
  return layout;
}

TEST_P(EnglishTexts, KeepTheLayoutOfTheJapanese) {
  const auto id = static_cast<MessageId>(GetParam());
  const std::string_view japanese = messageText(id, ConsoleText::utf8);
  const std::string_view english = messageText(id, ConsoleText::english);
  EXPECT_EQ(layoutOf(english), layoutOf(japanese));
  // The layout has lost the words between the line feeds, so it cannot tell whether one stands at
  // the very start or end; these two lines can. front and back need a text that is not empty,
  // which therefore holds for each message in both languages.
  EXPECT_EQ(english.front() == '\n', japanese.front() == '\n');
  EXPECT_EQ(english.back() == '\n', japanese.back() == '\n');
  // ASCII, which every console shows alike.
  for (const char c : english) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << id;
}

// Range leaves out its upper end, so the ids run from 0 to MESSAGE_COUNT - 1 and a message added
// before MESSAGE_COUNT is covered without a change here.
INSTANTIATE_TEST_SUITE_P(EveryMessage, EnglishTexts, ::testing::Range(0, static_cast<int>(MESSAGE_COUNT)));

TEST(MessageTexts, UsageShowsTheVersionOfTheBuild) {
  for (const ConsoleText text : {ConsoleText::shiftJis, ConsoleText::utf8, ConsoleText::english}) {
    // The line feed joined to the version makes the match end where the number ends: a build of
    // 0.04 would not accept a text saying 0.041. The usage row in the table above spells the
    // number out, so it has to change together with TORVEX_VERSION.
    EXPECT_NE(messageText(MSG_USAGE, text).find("Ver." TORVEX_VERSION "\n"), std::string_view::npos);
  }
}

struct ChoiceCase {
  const char* setting;  // TORVEX_CONSOLE, or null when not set
  bool terminal;
  bool utf8Locale;
  ConsoleText expected;
};

class ConsoleChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ConsoleChoice, FollowsTheSettingElseTheTerminalAndItsLocale) {
  const ChoiceCase& c = GetParam();
  // A null setting never reaches consoleTextSetting. A word it does not know must lead to the same
  // nullopt, so that the terminal and the locale decide.
  const std::optional<ConsoleText> forced = c.setting ? consoleTextSetting(c.setting) : std::nullopt;
  EXPECT_EQ(chooseConsoleText(forced, c.terminal, c.utf8Locale), c.expected);
}

// Without a setting, UTF-8 needs both a terminal and a UTF-8 locale; either one alone leaves
// Shift_JIS. A known setting wins over both, in capitals or small letters.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleChoice,
    ::testing::Values(ChoiceCase{nullptr, false, false, ConsoleText::shiftJis},
                      ChoiceCase{nullptr, false, true, ConsoleText::shiftJis},  // a pipe keeps the bytes
                      ChoiceCase{nullptr, true, false, ConsoleText::shiftJis},
                      ChoiceCase{nullptr, true, true, ConsoleText::utf8},
                      ChoiceCase{"sjis", true, true, ConsoleText::shiftJis},
                      ChoiceCase{"SJIS", true, true, ConsoleText::shiftJis},
                      ChoiceCase{"utf-8", false, false, ConsoleText::utf8},
                      ChoiceCase{"UTF8", false, false, ConsoleText::utf8},
                      ChoiceCase{"en", false, false, ConsoleText::english},
                      ChoiceCase{"En", true, true, ConsoleText::english},
                      ChoiceCase{"latin1", true, true, ConsoleText::utf8},  // unknown: as if not set
                      ChoiceCase{"", false, true, ConsoleText::shiftJis}));

// A pipe in any locale prints today's bytes for every message; a UTF-8 terminal the same
// words in UTF-8. Arguments are printed as their bytes are, whatever the texts.
TEST(PrintMessage, PrintsTheChosenColumnAndArgumentsAsTheyAre) {
  test::ScratchDir dir;
  for (const bool utf8Locale : {false, true}) {
    for (int i = 0; i < MESSAGE_COUNT; ++i) {
      const auto id = static_cast<MessageId>(i);
      test::FaultHost host(dir.path());
      // The false says that the output is no terminal, so both turns of the outer loop must choose
      // Shift_JIS.
      Console console{host, chooseConsoleText(std::nullopt, false, utf8Locale)};
      printMessage(console, id);
      // No arguments are passed, so the expected text has zeros for the two numbers of the range
      // hint and an empty string wherever another message takes a name.
      EXPECT_EQ(host.console, id == MSG_RANGE_HINT ? test::rangeHint(0, 0) : test::withArgument(id, "")) << id;
    }
  }
  test::FaultHost host(dir.path());
  Console console{host, ConsoleText::utf8};
  // The argument is Shift_JIS inside a UTF-8 text. Its bytes must come out unconverted, even
  // though the line then mixes two encodings.
  printMessage(console, MSG_NOT_FOUND, "\x83\x5C*.BIN");
  EXPECT_EQ(host.console, "\"\x83\x5C*.BIN\" : ファイルがみつかりません。\n");
}

TEST(MessageTexts, UsageHasTenLinesAndTheTildeIsBytes8160) {
  const std::string_view usage = messageText(MSG_USAGE);
  // Six lines with words and four blank ones: the first, the third, the fifth and the last.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 10);
  EXPECT_NE(usage.find("\x81\x60"), std::string_view::npos);
  EXPECT_EQ(usage.find("-X"), std::string_view::npos);
}

TEST(PrintMessage, InterpretsOnlyTheFormat) {
  test::ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  // The percent signs are in the argument, not in the format. If the finished text were used as a
  // format again, %d and %s would ask for arguments that do not exist.
  printMessage(console, MSG_OPEN, "100%d%s.BIN");
  // The first hyphen of "0--4" belongs to the format, the second is the sign of -4.
  printMessage(console, MSG_RANGE_HINT, 0, -4);
  printMessage(console, MSG_OUTPUT_NAME, "A%%B");
  const std::string expected = "open 100%d%s.BIN\n" +
                               toShiftJis("番号は0--4の間で指定して下さい\n") + "-->A%%B";
  EXPECT_EQ(host.console, expected);
}

TEST(PrintMessage, NotesFailuresAndAbortsForTheExitStatus) {
  test::ScratchDir dir;
  test::FaultHost host(dir.path());
  struct Case {
    MessageId id;
    bool failure;
  };
  const Case cases[] = {{MSG_NEWLINE, false},        {MSG_UNKNOWN_FILE, false}, {MSG_OPEN, false},
                        {MSG_PROGRESS, false},       {MSG_OUTPUT_NAME, false},  {MSG_WIN95_NOTE, false},
                        {MSG_READ_ERROR, true},      {MSG_WRITE_ERROR, true},   {MSG_NO_MEMORY, true},
                        {MSG_OUTPUT_OPEN_ERROR, true}, {MSG_INPUT_OPEN_ERROR, true},
                        {MSG_WORK_OPEN_ERROR, true}, {MSG_TEMP_DISK_FULL, true}, {MSG_RANGE_HINT, true},
                        {MSG_NOT_FOUND, true},       {MSG_RENAME_REFUSED, true}};
  for (const Case& c : cases) {
    // The host is shared by all the cases, so its error text is emptied each time. The Console is
    // new in each turn, since a failure noted by one case would otherwise still be set in the
    // next.
    host.errors.clear();
    Console console{host};
    // The file being worked on, which the error line has to name.
    console.subject = "in/pics.bin";
    printMessage(console, c.id);
    EXPECT_EQ(console.failureReported, c.failure) << c.id;
    EXPECT_FALSE(console.aborted);
    // A failure earns one line on standard error, naming the file; nothing else does.
    if (c.failure) {
      EXPECT_EQ(host.errors.rfind("torvex: ", 0), 0u) << c.id;
      // One line feed in all, and the check below that it comes last, together mean exactly one
      // complete line.
      EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), '\n'), 1) << c.id;
      EXPECT_EQ(host.errors.back(), '\n');
      // For a refused rename the line is not required to contain the subject.
      if (c.id != MSG_RENAME_REFUSED) {
        EXPECT_NE(host.errors.find("in/pics.bin"), std::string::npos) << host.errors;
      }
    } else {
      EXPECT_EQ(host.errors, "") << c.id;
    }
  }
  // Starts with both flags clear, which shows that an abort sets its own flag and does not count
  // as a failure.
  Console console{host};
  printMessage(console, MSG_ABORTED);
  EXPECT_TRUE(console.aborted);
  EXPECT_FALSE(console.failureReported);
}

}  // namespace
}  // namespace torvex
