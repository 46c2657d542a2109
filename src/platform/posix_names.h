// Names between a POSIX file system whose locale reads UTF-8 and the tool, which keeps every
// name as Shift_JIS bytes (code page 932), as the Windows host does with wide names. Only
// exact forms count: a character is never changed into a look-alike (no best fit, no
// transliteration), and a form counts only when it converts back to the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shift_jis_marks.h"

namespace torvex {

// The tool's form of a name the system gives (a command-line word, a directory entry, an
// environment value): valid UTF-8 becomes Shift_JIS, each character without a form marked
// with NO_SHIFT_JIS_FORM as on Windows; anything else (Shift_JIS bytes left by an older
// program, say) is taken as the bytes it is. ASCII stays as it is.
std::string nameFromUtf8System(std::string_view name);

// The UTF-8 form of the tool's Shift_JIS bytes; nothing when they are no valid Shift_JIS.
std::optional<std::string> shiftJisToUtf8(std::string_view text);

// The Shift_JIS form of valid UTF-8; nothing when the bytes are no UTF-8 or a character has
// no exact form.
std::optional<std::string> utf8ToShiftJis(std::string_view text);

// The first word that is valid UTF-8 beyond ASCII: one that a UTF-8 locale takes for other
// characters than the Shift_JIS bytes every other locale takes it as. Nothing when none is.
std::optional<std::string> firstUtf8Word(const std::vector<std::string>& words);

// The note for a run under a locale that does not read UTF-8 whose words hold word (valid
// UTF-8 beyond ASCII). variable: the one that decides the locale (LC_ALL, LC_CTYPE or LANG).
std::string namesAsBytesNote(std::string_view word, std::string_view variable);

}  // namespace torvex
