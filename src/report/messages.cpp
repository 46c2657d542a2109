#include "report/messages.h"

#include <string>

namespace torvex {

namespace {

struct MessageEntry {
  MessageId id;
  bool failure;  // printing it means the run has failed
  std::string_view text;
};

// One entry per text, in the order of MessageId, with whether printing it reports a failure.
// The comments show each text as it reads; <LF> is a line feed, <BEL> the bell, <TAB> a tab.
constexpr MessageEntry MESSAGES[] = {
    // <LF>
    {MSG_NEWLINE, false,
     "\n"},
    // リードエラーが発生しました<BEL><LF>
    {MSG_READ_ERROR, true,
     "\x83\x8A\x81\x5B\x83\x68\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\a\n"},
    // <LF>ライトエラーが発生しました（DISKがいっぱい?）<BEL><LF>
    {MSG_WRITE_ERROR, true,
     "\n"
     "\x83\x89\x83\x43\x83\x67\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x69" "DISK\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2?\x81\x6A\a\n"},
    // メモリ確保に失敗しました<BEL><LF>
    {MSG_NO_MEMORY, true,
     "\x83\x81\x83\x82\x83\x8A\x8A\x6D\x95\xDB\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\a\n"},
    // 出力ファイルOPENエラー<BEL><LF>
    {MSG_OUTPUT_OPEN_ERROR, true,
     "\x8F\x6F\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n"},
    // 入力ファイルOPENエラー<BEL><LF>
    {MSG_INPUT_OPEN_ERROR, true,
     "\x93\xFC\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n"},
    // 作業ファイルOPENエラー<BEL><LF>
    {MSG_WORK_OPEN_ERROR, true,
     "\x8D\xEC\x8B\xC6\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n"},
    // <LF>テンポラリディスクがいっぱいです<BEL><LF>
    {MSG_TEMP_DISK_FULL, true,
     "\n"
     "\x83\x65\x83\x93\x83\x7C\x83\x89\x83\x8A\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC5\x82\xB7\a\n"},
    // 番号は%d-%dの間で指定して下さい<LF>
    {MSG_RANGE_HINT, true,
     "\x94\xD4\x8D\x86\x82\xCD%d-%d\x82\xCC\x8A\xD4\x82\xC5\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\n"},
    // <LF>中断します。<LF>
    {MSG_ABORTED, false,
     "\n"
     "\x92\x86\x92\x66\x82\xB5\x82\xDC\x82\xB7\x81\x42\n"},
    //  Unknown File<LF>
    {MSG_UNKNOWN_FILE, false,
     " Unknown File\n"},
    // <LF>SEGA SATURN版“KORINTA”BMP変換Tool Ver.0.04<LF><LF>Usage : TORVEX [options] [filename] [drive&dir]<LF><LF><TAB>-Options-<LF><TAB>  -A    : 縦方向補完<LF><TAB>  -R    : 上下反転<LF><TAB>  -Nn-m : データ番号指定（n～m番まで変換）<LF><LF>
    {MSG_USAGE, false,
     "\n"
     "SEGA SATURN\x94\xC5\x81\x67KORINTA\x81\x68" "BMP\x95\xCF\x8A\xB7Tool Ver.0.04\n"
     "\n"
     "Usage : TORVEX [options] [filename] [drive&dir]\n"
     "\n"
     "\t-Options-\n"
     "\t  -A    : \x8F\x63\x95\xFB\x8C\xFC\x95\xE2\x8A\xAE\n"
     "\t  -R    : \x8F\xE3\x89\xBA\x94\xBD\x93\x5D\n"
     "\t  -Nn-m : \x83\x66\x81\x5B\x83\x5E\x94\xD4\x8D\x86\x8E\x77\x92\xE8\x81\x69n\x81\x60m\x94\xD4\x82\xDC\x82\xC5\x95\xCF\x8A\xB7\x81\x6A\n"
     "\n"},
    // "%s" : ファイルがみつかりません。<LF>
    {MSG_NOT_FOUND, true,
     "\"%s\" : \x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xDD\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n"},
    // open %s<LF>
    {MSG_OPEN, false,
     "open %s\n"},
    // .BAKﾌｧｲﾙは変換できません。<LF>
    {MSG_BAK_REFUSED, false,
     ".BAK\xCC\xA7\xB2\xD9\x82\xCD\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42\n"},
    // -->%s
    {MSG_OUTPUT_NAME, false,
     "-->%s"},
    // <LF>ファイル名変更が拒否されました。'%s'<LF>
    {MSG_RENAME_REFUSED, true,
     "\n"
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x95\xCF\x8D\x58\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42'%s'\n"},
    // Windows95のDOSﾌﾟﾛﾝﾌﾟﾄでこの不具合は確認されています。<LF>
    {MSG_WIN95_NOTE, false,
     "Windows95\x82\xCC" "DOS\xCC\xDF\xDB\xDD\xCC\xDF\xC4\x82\xC5\x82\xB1\x82\xCC\x95\x73\x8B\xEF\x8D\x87\x82\xCD\x8A\x6D\x94\x46\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n"},
    // >
    {MSG_PROGRESS, false,
     ">"},
};

static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == MESSAGE_COUNT);

constexpr bool tableInOrder() {
  for (int i = 0; i < MESSAGE_COUNT; ++i) {
    if (MESSAGES[i].id != i) return false;
  }
  return true;
}
static_assert(tableInOrder());

void emit(Console& console, MessageId id, std::string_view text, const int* numbers, int numberCount) {
  if (id == MSG_ABORTED) console.aborted = true;
  if (MESSAGES[id].failure) console.failureReported = true;
  const std::string_view format = messageText(id);
  std::string out;
  out.reserve(format.size() + text.size() + 12);
  int nextNumber = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += text;
        ++i;
        continue;
      }
      if (format[i + 1] == 'd') {
        out += std::to_string(nextNumber < numberCount ? numbers[nextNumber] : 0);
        ++nextNumber;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  console.host.consoleWrite(out.data(), out.size());
}

}  // namespace

std::string_view messageText(MessageId id) { return MESSAGES[id].text; }

bool reportsFailure(MessageId id) { return MESSAGES[id].failure; }

void printMessage(Console& console, MessageId id) { emit(console, id, {}, nullptr, 0); }

void printMessage(Console& console, MessageId id, std::string_view text) {
  emit(console, id, text, nullptr, 0);
}

void printMessage(Console& console, MessageId id, int first, int second) {
  const int numbers[2] = {first, second};
  emit(console, id, {}, numbers, 2);
}

}  // namespace torvex
