// Every text torvex prints, the one way of printing them, and the console's Ctrl-C poll.
// The texts are Shift_JIS bytes and go to standard output unchanged. Nothing below this
// layer prints or polls.
#pragma once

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

// The format text of a message, as the bytes it prints.
std::string_view messageText(MessageId id);
// True when printing the message means that the run has failed.
bool reportsFailure(MessageId id);

// The console of one run: where texts go and whether the run has reported a failure or
// stopped on Ctrl-C, from which the exit status follows.
struct Console {
  Host& host;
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

}  // namespace torvex
