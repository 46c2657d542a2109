#include "report/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

// The words of every text, as a reader sees them, converted to Shift_JIS (Microsoft's code
// page 932, in which U+FF5E is the two bytes 81 60) at test time: the table in the tool
// holds bytes, and these prove them.
std::string toShiftJis(const std::string& utf8) {
  iconv_t convert = iconv_open("CP932", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
  std::string in = utf8;
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) return "<not convertible>";
  out.resize(out.size() - outLeft);
  return out;
}

struct TextCase {
  MessageId id;
  const char* words;  // UTF-8; \a is the bell
};

class MessageTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageTexts, AreTheShiftJisBytesOfTheirWords) {
  EXPECT_EQ(messageText(GetParam().id), toShiftJis(GetParam().words));
}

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

TEST(MessageTexts, UsageHasTenLinesAndTheTildeIsBytes8160) {
  const std::string_view usage = messageText(MSG_USAGE);
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 10);
  EXPECT_NE(usage.find("\x81\x60"), std::string_view::npos);
  EXPECT_EQ(usage.find("-X"), std::string_view::npos);
}

TEST(PrintMessage, InterpretsOnlyTheFormat) {
  test::ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  printMessage(console, MSG_OPEN, "100%d%s.BIN");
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
    Console console{host};
    printMessage(console, c.id);
    EXPECT_EQ(console.failureReported, c.failure) << c.id;
    EXPECT_FALSE(console.aborted);
  }
  Console console{host};
  printMessage(console, MSG_ABORTED);
  EXPECT_TRUE(console.aborted);
  EXPECT_FALSE(console.failureReported);
}

}  // namespace
}  // namespace torvex
