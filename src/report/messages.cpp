/*
 * Holds the fixed table of texts in three columns and turns a message id with its arguments into
 * bytes on the console. The printMessage overloads end in emit, which records an abort or a
 * failure on the Console, picks the column, fills in the arguments and writes the result; for a
 * failing message it then gets a reason from failureCause and sends it to standard error through
 * writeDiagnostic. Notes take that last step alone and leave the run's flags as they are. The
 * table is indexed directly by id, so its order is checked while compiling.
 */
#include "report/messages.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/path.h"

namespace torvex {

namespace {

// A row's three columns must carry the same placeholders in the same order, because emit fills
// whichever column is chosen from the same arguments.
struct MessageEntry {
  MessageId id;
  bool failure;               // printing it means the run has failed
  // An escape takes in every hexadecimal digit behind it, so a literal is split where such a
  // letter follows: "\x81\x69" "DISK" keeps the D out of the 69.
  std::string_view shiftJis;  // the bytes the tool prints
  std::string_view utf8;      // the same text in UTF-8, as it reads
  std::string_view english;   // its translation, laid out alike
};

// One entry per text, in the order of MessageId, with whether printing it reports a failure.
// The Shift_JIS texts are escaped bytes; the UTF-8 column beside them reads as the text.
constexpr MessageEntry MESSAGES[] = {
    {MSG_NEWLINE, false,
     "\n",
     "\n",
     "\n"},
    {MSG_READ_ERROR, true,
     "\x83\x8A\x81\x5B\x83\x68\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\a\n",
     "リードエラーが発生しました\a\n",
     "A read error occurred\a\n"},
    {MSG_WRITE_ERROR, true,
     "\n"
     "\x83\x89\x83\x43\x83\x67\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x69" "DISK\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2?\x81\x6A\a\n",
     "\n"
     "ライトエラーが発生しました（DISKがいっぱい?）\a\n",
     "\n"
     "A write error occurred (is the DISK full?)\a\n"},
    {MSG_NO_MEMORY, true,
     "\x83\x81\x83\x82\x83\x8A\x8A\x6D\x95\xDB\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\a\n",
     "メモリ確保に失敗しました\a\n",
     "Memory could not be obtained\a\n"},
    {MSG_OUTPUT_OPEN_ERROR, true,
     "\x8F\x6F\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n",
     "出力ファイルOPENエラー\a\n",
     "Output file OPEN error\a\n"},
    {MSG_INPUT_OPEN_ERROR, true,
     "\x93\xFC\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n",
     "入力ファイルOPENエラー\a\n",
     "Input file OPEN error\a\n"},
    {MSG_WORK_OPEN_ERROR, true,
     "\x8D\xEC\x8B\xC6\x83\x74\x83\x40\x83\x43\x83\x8BOPEN\x83\x47\x83\x89\x81\x5B\a\n",
     "作業ファイルOPENエラー\a\n",
     "Work file OPEN error\a\n"},
    {MSG_TEMP_DISK_FULL, true,
     "\n"
     "\x83\x65\x83\x93\x83\x7C\x83\x89\x83\x8A\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC5\x82\xB7\a\n",
     "\n"
     "テンポラリディスクがいっぱいです\a\n",
     "\n"
     "The temporary disk is full\a\n"},
    {MSG_RANGE_HINT, true,
     "\x94\xD4\x8D\x86\x82\xCD%d-%d\x82\xCC\x8A\xD4\x82\xC5\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\n",
     "番号は%d-%dの間で指定して下さい\n",
     "Give numbers in the range %d-%d\n"},
    {MSG_ABORTED, false,
     "\n"
     "\x92\x86\x92\x66\x82\xB5\x82\xDC\x82\xB7\x81\x42\n",
     "\n"
     "中断します。\n",
     "\n"
     "Stopped.\n"},
    {MSG_UNKNOWN_FILE, false,
     " Unknown File\n",
     " Unknown File\n",
     " Unknown File\n"},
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
     "\n",
     "\n"
     "SEGA SATURN版“KORINTA”BMP変換Tool Ver.0.04\n"
     "\n"
     "Usage : TORVEX [options] [filename] [drive&dir]\n"
     "\n"
     "\t-Options-\n"
     "\t  -A    : 縦方向補完\n"
     "\t  -R    : 上下反転\n"
     "\t  -Nn-m : データ番号指定（n～m番まで変換）\n"
     "\n",
     "\n"
     "SEGA SATURN \"KORINTA\" BMP conversion Tool Ver.0.04\n"
     "\n"
     "Usage : TORVEX [options] [filename] [drive&dir]\n"
     "\n"
     "\t-Options-\n"
     "\t  -A    : double the rows vertically\n"
     "\t  -R    : turn upside down\n"
     "\t  -Nn-m : choose data numbers (convert numbers n to m)\n"
     "\n"},
    {MSG_NOT_FOUND, true,
     "\"%s\" : \x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xDD\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
     "\"%s\" : ファイルがみつかりません。\n",
     "\"%s\" : file not found.\n"},
    {MSG_OPEN, false,
     "open %s\n",
     "open %s\n",
     "open %s\n"},
    {MSG_BAK_REFUSED, false,
     ".BAK\xCC\xA7\xB2\xD9\x82\xCD\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42\n",
     ".BAKﾌｧｲﾙは変換できません。\n",
     ".BAK files cannot be converted.\n"},
    {MSG_OUTPUT_NAME, false,
     "-->%s",
     "-->%s",
     "-->%s"},
    {MSG_RENAME_REFUSED, true,
     "\n"
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x95\xCF\x8D\x58\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42'%s'\n",
     "\n"
     "ファイル名変更が拒否されました。'%s'\n",
     "\n"
     "Renaming the file was refused. '%s'\n"},
    {MSG_WIN95_NOTE, false,
     "Windows95\x82\xCC" "DOS\xCC\xDF\xDB\xDD\xCC\xDF\xC4\x82\xC5\x82\xB1\x82\xCC\x95\x73\x8B\xEF\x8D\x87\x82\xCD\x8A\x6D\x94\x46\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\n",
     "Windows95のDOSﾌﾟﾛﾝﾌﾟﾄでこの不具合は確認されています。\n",
     "This fault is known to occur at the DOS prompt of Windows95.\n"},
    {MSG_PROGRESS, false,
     ">",
     ">",
     ">"},
};

static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == MESSAGE_COUNT);

// Proves that row i holds the id i. Lookups never search: MESSAGES[MSG_READ_ERROR] reads row 1
// whatever is there, so two swapped rows would print each other's text and failure flag.
constexpr bool tableInOrder() {
  for (int i = 0; i < MESSAGE_COUNT; ++i) {
    if (MESSAGES[i].id != i) return false;
  }
  return true;
}
static_assert(tableInOrder());

// The usage text carries the version the build was made as.
static_assert(MESSAGES[MSG_USAGE].shiftJis.find("Ver." TORVEX_VERSION "\n") != std::string_view::npos);
static_assert(MESSAGES[MSG_USAGE].english.find("Ver." TORVEX_VERSION "\n") != std::string_view::npos);

// Lines on standard error name files as the system spells them.
void writeDiagnostic(Console& console, const std::string& text) {
  const std::string line = "torvex: " + text + "\n";
  console.host.stderrWrite(line.data(), line.size());
}

// What went wrong, for the line on standard error after a failure message: the host's own
// account of the call that failed where there is one, else what the tool knows.
std::string failureCause(const Console& console, MessageId id, std::string_view text, const int* numbers,
                         int numberCount) {
  const std::string subject = console.host.nameForText(hostPath(console.subject));
  const std::string hostText = console.host.lastErrorText();
  // These three are settled before the host's account is considered in general. The memory and
  // range messages never use it, and a file not found uses it only when notFoundCause is empty.
  switch (id) {
    case MSG_NO_MEMORY:
      return "cannot convert " + subject + ": " +
             (console.failureDetail.empty() ? std::string(std::strerror(ENOMEM)) : console.failureDetail);
    case MSG_RANGE_HINT:
      return subject + ": no entry or picture has the number asked for; the numbers are " +
             std::to_string(numberCount > 0 ? numbers[0] : 0) + "-" +
             std::to_string(numberCount > 1 ? numbers[1] : 0);
    case MSG_NOT_FOUND:
      if (!console.notFoundCause.empty()) return subject + ": " + console.notFoundCause;
      return hostText.empty() ? subject + ": no file matches" : hostText;
    default:
      break;
  }
  // For the remaining messages the host's account wins, and the switch below serves only when
  // there is none. A read error without one is put down to a file that ends too early, not to a
  // failed call.
  if (!hostText.empty()) return hostText;
  switch (id) {
    case MSG_READ_ERROR:
      return "cannot read " + subject + ": the file ends inside a picture";
    case MSG_INPUT_OPEN_ERROR:
      return "cannot open " + subject;
    case MSG_OUTPUT_OPEN_ERROR:
      return "cannot create an output of " + subject;
    case MSG_WORK_OPEN_ERROR:
      return "cannot create a work file of " + subject;
    case MSG_TEMP_DISK_FULL:
      return "cannot write a work file of " + subject;
    case MSG_RENAME_REFUSED:
      return "cannot keep an existing output as " + console.host.nameForText(hostPath(std::string(text)));
    default:
      // Of the rows marked as failures only MSG_WRITE_ERROR is left for this line, and emit asks
      // for a cause for failures alone.
      return "cannot write an output of " + subject;
  }
}

}  // namespace

bool reportsFailure(MessageId id) { return MESSAGES[id].failure; }

namespace {

// Placeholders are looked for in the format alone; arguments are appended without being scanned. A
// missing argument has a fixed result, nothing for %s and 0 for %d, so the overload without
// arguments may pass a null pointer with the count 0.
void emit(Console& console, MessageId id, std::string_view text, const int* numbers, int numberCount) {
  // This function sets both flags and never clears them, so one failure marks the run even if
  // later messages report none.
  if (id == MSG_ABORTED) console.aborted = true;
  if (MESSAGES[id].failure) console.failureReported = true;
  const std::string_view format = messageText(id, console.text);
  // Names are the tool's Shift_JIS bytes; texts in UTF-8 show them as the system spells them.
  std::string shown;
  // The converted bytes need an owner that lives to the end of the function, because text is only
  // a view and failureCause is given it after the console write. In Shift_JIS the name is passed
  // on byte for byte.
  if (console.text != ConsoleText::shiftJis && !text.empty()) {
    shown = console.host.nameForText(text);
    text = shown;
  }
  std::string out;
  out.reserve(format.size() + text.size() + 12);
  int nextNumber = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Looking at single bytes works in the Shift_JIS column too: the second byte of a double-byte
    // character is 40 or above, so it cannot be mistaken for '%' (25). A '%' that ends the format,
    // or stands before another letter, is copied as it is.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += text;
        ++i;
        continue;
      }
      if (format[i + 1] == 'd') {
        // Numbers are taken in order of appearance: "%d-%d" with {0, 41} gives "0-41".
        out += std::to_string(nextNumber < numberCount ? numbers[nextNumber] : 0);
        ++nextNumber;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  console.host.consoleWrite(out.data(), out.size());
  if (MESSAGES[id].failure) {
    writeDiagnostic(console, failureCause(console, id, text, numbers, numberCount));
    // The detail describes this one failure; left in place it would be given as the reason for the
    // next MSG_NO_MEMORY.
    console.failureDetail.clear();
  }
}

}  // namespace

std::string_view messageText(MessageId id) { return MESSAGES[id].shiftJis; }

std::string_view messageText(MessageId id, ConsoleText text) {
  switch (text) {
    case ConsoleText::utf8:
      return MESSAGES[id].utf8;
    case ConsoleText::english:
      return MESSAGES[id].english;
    case ConsoleText::shiftJis:
      break;
  }
  return MESSAGES[id].shiftJis;
}

std::optional<ConsoleText> consoleTextSetting(std::string_view value) {
  // The word is compared whole after upper-casing, so "Utf-8" and "utf8" both match. A nullopt
  // handed to chooseConsoleText as forced leaves the choice to the terminal and the locale.
  const std::string word = upperAscii(std::string(value));
  if (word == "SJIS") return ConsoleText::shiftJis;
  if (word == "UTF-8" || word == "UTF8") return ConsoleText::utf8;
  if (word == "EN") return ConsoleText::english;
  return std::nullopt;
}

ConsoleText chooseConsoleText(std::optional<ConsoleText> forced, bool outputIsTerminal, bool localeIsUtf8) {
  // A forced choice wins even for a pipe or a file. Without one both conditions must hold: a UTF-8
  // locale with redirected output still gives Shift_JIS.
  if (forced) return *forced;
  return outputIsTerminal && localeIsUtf8 ? ConsoleText::utf8 : ConsoleText::shiftJis;
}

void printNote(Console& console, std::string_view text) {
  // The notes switch acts here and not in writeDiagnostic, which emit calls itself, so failure
  // lines appear even with notes off.
  if (console.notes) writeDiagnostic(console, console.host.nameForText(text));
}

// Numbers start at 0, which makes 9999 the 10,000th and 10000 the first one left out. With
// moreFollow true the text says that more follow; with it false it says only that the file was not
// read further, and "any entries after it" leaves open whether there are some.
void noteNumberLimit(Console& console, std::string_view path, bool pictures, bool moreFollow) {
  const std::string what = pictures ? "picture" : "entry";
  const std::string rest = pictures ? "pictures" : "entries";
  printNote(console, hostPath(path) + ": stopped after " + what + " 9999, the 10,000th, as every run without -N does" +
                         (moreFollow ? "; more follow, and -N10000- converts them"
                                     : " (the file was not read further); -N10000- converts any " + rest +
                                           " after it"));
}

void printMessage(Console& console, MessageId id) { emit(console, id, {}, nullptr, 0); }

void printMessage(Console& console, MessageId id, std::string_view text) {
  emit(console, id, text, nullptr, 0);
}

void printMessage(Console& console, MessageId id, int first, int second) {
  // The order matters for MSG_RANGE_HINT: first fills the left %d, the lowest number, and second
  // the right one.
  const int numbers[2] = {first, second};
  emit(console, id, {}, numbers, 2);
}

}  // namespace torvex
