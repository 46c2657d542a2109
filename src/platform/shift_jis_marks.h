// The mark of a character that has no Shift_JIS form, shared by the hosts: each converts the
// names the system gives into the tool's Shift_JIS bytes with its own converter and marks
// what has no form the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvex {

// The byte that stands for a character without a Shift_JIS form: no Windows name may hold
// it and it is no wildcard, so the text still shows where the character was and the host
// refuses every path made from it.
inline constexpr char NO_SHIFT_JIS_FORM = '|';

// The Shift_JIS form of the whole text when it has one; otherwise the text character by
// character, each character that has no form replaced by NO_SHIFT_JIS_FORM.
// formOf(part) gives a part's exact form or nothing; characterLength(text, i) the units of
// the character that starts at text[i] (at least 1).
template <typename Unit, typename FormOf, typename CharacterLength>
std::string markedShiftJis(std::basic_string_view<Unit> text, FormOf formOf, CharacterLength characterLength) {
  if (std::optional<std::string> whole = formOf(text)) return *whole;
  std::string marked;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = characterLength(text, i);
    const std::optional<std::string> one = formOf(text.substr(i, length));
    if (one) {
      marked += *one;
    } else {
      marked += NO_SHIFT_JIS_FORM;
    }
    i += length;
  }
  return marked;
}

}  // namespace torvex
