#include "console_check.h"

#include <vector>

#include "report/messages.h"

namespace torvex::fuzz {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every position of `console` at which the format, matched from `at`, can end.
void matchFormat(std::string_view format, std::size_t f, std::string_view console, std::size_t at,
                 std::vector<std::size_t>& ends) {
  while (f < format.size()) {
    if (format[f] == '%' && f + 1 < format.size() && format[f + 1] == 's') {
      // Any text up to the end of its line: every length is a candidate.
      for (std::size_t end = at;; ++end) {
        matchFormat(format, f + 2, console, end, ends);
        if (end >= console.size() || console[end] == '\n') return;
      }
    }
    if (format[f] == '%' && f + 1 < format.size() && format[f + 1] == 'd') {
      if (at < console.size() && console[at] == '-') ++at;
      const std::size_t digits = at;
      while (at < console.size() && isDigit(console[at])) ++at;
      if (at == digits) return;
      f += 2;
      continue;
    }
    if (at >= console.size() || console[at] != format[f]) return;
    ++at;
    ++f;
  }
  ends.push_back(at);
}

}  // namespace

bool consoleIsWellFormed(std::string_view console) {
  if (console.empty()) return true;
  if (console.back() != '\n') return false;
  // reachable[i]: the first i bytes are a run of whole messages.
  std::vector<char> reachable(console.size() + 1, 0);
  reachable[0] = 1;
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < console.size(); ++at) {
    if (!reachable[at]) continue;
    for (int id = 0; id < MESSAGE_COUNT; ++id) {
      ends.clear();
      matchFormat(messageText(static_cast<MessageId>(id)), 0, console, at, ends);
      for (const std::size_t end : ends) {
        if (end > at) reachable[end] = 1;
      }
    }
  }
  return reachable[console.size()] != 0;
}

}  // namespace torvex::fuzz
