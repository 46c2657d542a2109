// Every text torvex prints, the one way of printing them, and the console's Ctrl-C poll.
// The texts are Shift_JIS bytes and go to standard output unchanged, except on a terminal
// that reads UTF-8 or when TORVEX_CONSOLE asks for UTF-8 or English. Failure lines and
// notes go to standard error. Nothing below this layer prints or polls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace torvex {

enum MessageId {
  MSG_NEWLINE,
  MSG_READ_ERROR,
  MSG_WRITE_ERROR,
  MSG_NO_MEMORY,
  MSG_OUTPUT_OPEN_ERROR,
  MSG_INPUT_OPEN_ERROR,
  MSG_WORK_OPEN_ERROR,
  MSG_TEMP_DISK_FULL,
  MSG_RANGE_HINT,    // %d-%d: the lowest and the highest number that exist
  MSG_ABORTED,
  MSG_UNKNOWN_FILE,
  MSG_USAGE,
  MSG_NOT_FOUND,     // %s: the input pattern, upper-cased
  MSG_OPEN,          // %s: the name of the current match
  MSG_BAK_REFUSED,
  MSG_OUTPUT_NAME,   // %s: the output path, upper-cased; leaves the line open
  MSG_RENAME_REFUSED,  // %s: the backup path
  MSG_WIN95_NOTE,
  MSG_PROGRESS,      // leaves the line open
  MESSAGE_COUNT
};

// Which column of the table a console prints.
enum class ConsoleText {
  shiftJis,  // the tool's own bytes
  utf8,      // the same texts in UTF-8
  english,   // an English translation (UTF-8), with the same line feeds, bells and marks
};

// The format text of a message, as the bytes it prints: Shift_JIS unless told otherwise.
std::string_view messageText(MessageId id);
std::string_view messageText(MessageId id, ConsoleText text);

// True when printing the message means that the run has failed.
bool reportsFailure(MessageId id);

// TORVEX_CONSOLE's value: "sjis", "utf-8" (or "utf8") and "en", in any letter case;
// nullopt for any other value.
std::optional<ConsoleText> consoleTextSetting(std::string_view value);

// The texts for a run: the forced ones when TORVEX_CONSOLE names them, else UTF-8 on a
// terminal whose locale reads UTF-8, else Shift_JIS (pipes and files keep the bytes).
ConsoleText chooseConsoleText(std::optional<ConsoleText> forced, bool outputIsTerminal, bool localeIsUtf8);

// The console of one run: where texts go and whether the run has reported a failure or
// stopped on Ctrl-C, from which the exit status follows.
struct Console {
  Host& host;
  ConsoleText text = ConsoleText::shiftJis;
  // Notes about the command line and the run on standard error (TORVEX_NOTES=0: none).
  bool notes = true;
  // The file or pattern the run is at, as typed, named by a failure's diagnostic when the
  // host has no account of its own.
  std::string subject{};
  // Why nothing matched where the folder could be listed (such as: the pattern names a
  // folder), for the line after MSG_NOT_FOUND; empty: the host's account, if any.
  std::string notFoundCause{};
  // What the tool knows of the failure about to be reported where the system's reason would
  // mislead (a picture of no pixels reported as the memory it cannot be given); the failure
  // line names it, and the failure message clears it.
  std::string failureDetail{};
  bool failureReported = false;
  bool aborted = false;

  // Never waits: true when Ctrl-C was pressed since the last poll.
  bool breakRequested() { return host.consoleBreak(); }
};

// Prints the message with its arguments: %s takes the text, %d the numbers in turn. Only the
// format text is interpreted; an argument's own bytes (a '%' in a file name) print as they
// are. The bytes are out when the call returns.
void printMessage(Console& console, MessageId id);
void printMessage(Console& console, MessageId id, std::string_view text);
void printMessage(Console& console, MessageId id, int first, int second);

// Every failure message is followed on standard error by a line "torvex: " with the file
// and the system's reason; printMessage writes it. Notes are lines "torvex: " + text on
// standard error, unless the console's notes are off.
void printNote(Console& console, std::string_view text);

// The note for a run without -N that stopped after number 9999 of the file at path;
// moreFollow: the file was seen to hold more (else it was not looked at further).
void noteNumberLimit(Console& console, std::string_view path, bool pictures, bool moreFollow);

}  // namespace torvex
