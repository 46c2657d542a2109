#include "platform/posix_names.h"

#include <iconv.h>

#include <cerrno>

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

// The length of the UTF-8 character at text[i] (shortest form, no surrogates, at most
// U+10FFFF), or 0 when the bytes there are none.
std::size_t utf8CharacterLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8CharacterLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::optional<std::string> shiftJisToUtf8(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return convert("UTF-8", "CP932", text);
}

std::optional<std::string> utf8ToShiftJis(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  if (!isUtf8(text)) return std::nullopt;
  std::optional<std::string> bytes = convert("CP932", "UTF-8", text);
  // The converter maps some characters to the code of a look-alike (U+301C WAVE DASH to the
  // code of U+FF5E, U+00A5 YEN SIGN to 5C): only a code that reads as the same character
  // again is its form, as Windows' code page 932 has it without best fit.
  if (!bytes || shiftJisToUtf8(*bytes) != text) return std::nullopt;
  return bytes;
}

std::string nameFromUtf8System(std::string_view name) {
  if (isAscii(name) || !isUtf8(name)) return std::string(name);
  return markedShiftJis(name, utf8ToShiftJis, utf8CharacterLength);
}

}  // namespace torvex
