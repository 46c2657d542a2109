#include "platform/posix_names.h"

#include <iconv.h>

#include <cerrno>

#include "common/utf8.h"

namespace torvex {

namespace {

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One iconv conversion of the whole text, nothing when any byte or character cannot be
// converted. No "//TRANSLIT" or "//IGNORE": a character that has no form fails.
std::optional<std::string> convert(const char* to, const char* from, std::string_view text) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(text);
  std::string out(in.size() * 4 + 4, '\0');
  char* inAt = in.data();
  char* outAt = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  const bool flushed = done != static_cast<std::size_t>(-1) &&
                       iconv(converter, nullptr, nullptr, &outAt, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (!flushed || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::optional<std::string> shiftJisToUtf8(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return convert("UTF-8", "CP932", text);
}

std::optional<std::string> utf8ToShiftJis(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  if (!isValidUtf8(text)) return std::nullopt;
  std::optional<std::string> bytes = convert("CP932", "UTF-8", text);
  // The converter maps some characters to the code of a look-alike (U+301C WAVE DASH to the
  // code of U+FF5E, U+00A5 YEN SIGN to 5C): only a code that reads as the same character
  // again is its form, as Windows' code page 932 has it without best fit.
  if (!bytes || shiftJisToUtf8(*bytes) != text) return std::nullopt;
  return bytes;
}

std::string nameFromUtf8System(std::string_view name) {
  if (isAscii(name) || !isValidUtf8(name)) return std::string(name);
  return markedShiftJis(name, utf8ToShiftJis, utf8SequenceAt);
}

std::optional<std::string> firstUtf8Word(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (!isAscii(word) && isValidUtf8(word)) return word;
  }
  return std::nullopt;
}

std::string namesAsBytesNote(std::string_view word, std::string_view variable) {
  return "under this locale, whose character set is not UTF-8, names are taken as Shift_JIS bytes, " +
         std::string(word) + " too; with " + std::string(variable) +
         "=C.UTF-8 (or any UTF-8 locale) they are taken as UTF-8";
}

}  // namespace torvex
