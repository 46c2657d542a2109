// UTF-8 as the tool checks it, in one place: the shortest form only, no surrogates, nothing
// above U+10FFFF. File names are bytes (Shift_JIS, mostly); these tell which of them are
// also valid UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvex {

// The length (1 to 4) of the valid UTF-8 sequence that begins at bytes[at], or 0 when none
// begins there. at must lie inside bytes.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at);

bool isValidUtf8(std::string_view bytes);

}  // namespace torvex
