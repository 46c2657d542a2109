// Paths as the tool builds them: a DOS-style drive, a directory with either separator,
// a stem and an extension. Names may hold Shift_JIS double-byte characters, whose second
// byte is never taken for a separator or a dot; '/', which no such character holds, always
// separates.
#pragma once

#include <string>
#include <string_view>

namespace torvex {

struct PathParts {
  std::string drive;      // "D:" or empty
  std::string directory;  // up to and including the last separator, or empty
  std::string stem;       // between directory and extension
  std::string extension;  // from the last '.' after the directory, '.' included, or empty
};

// True for the first byte of a Shift_JIS double-byte character.
bool isShiftJisLeadByte(unsigned char c);

PathParts splitPath(std::string_view path);

// drive (its first character and ':'), directory (a '\' added unless it already ends in a
// separator), stem, and extension (a '.' put in front unless it has one).
std::string joinPath(std::string_view drive, std::string_view directory, std::string_view stem,
                     std::string_view extension);

// 'a'-'z' become 'A'-'Z'; every other byte stays. The texts' forms change only single-byte
// letters: the second byte of a double-byte character (the 65 of 83 65) stays as it is.
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
void toUpperAscii(std::string& text);
std::string upperAscii(std::string_view text);

// The length of the longest start of text, at most limit bytes, that splits no double-byte
// character: limit itself, or one less where a character would lose its second byte.
std::size_t wholeCharactersWithin(std::string_view text, std::size_t limit);

// The byte length of the character at text[i]: 2 for a lead byte followed by a byte that
// may end a double-byte character (40-7E, 80-FC), else 1.
std::size_t characterLength(std::string_view text, std::size_t i);

// The path as the host file system takes it: every '\' that is a separator becomes '/'.
std::string hostPath(std::string_view path);

}  // namespace torvex
