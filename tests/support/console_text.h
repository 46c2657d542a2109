// The console bytes tests expect, built from the tool's own table of texts.
#pragma once

#include <string>

#include "report/messages.h"

namespace torvex::test {

inline std::string text(MessageId id) { return std::string(messageText(id)); }

// The text with its %s replaced by the argument.
inline std::string withArgument(MessageId id, const std::string& argument) {
  std::string out = text(id);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

inline std::string rangeHint(int low, int high) {
  std::string out = text(MSG_RANGE_HINT);
  out.replace(out.find("%d"), 2, std::to_string(low));
  out.replace(out.find("%d"), 2, std::to_string(high));
  return out;
}

inline std::string opened(const std::string& name) { return withArgument(MSG_OPEN, name); }
inline std::string announced(const std::string& path) { return withArgument(MSG_OUTPUT_NAME, path); }
// An announced output whose line was ended.
inline std::string line(const std::string& path) { return announced(path) + text(MSG_NEWLINE); }

}  // namespace torvex::test
