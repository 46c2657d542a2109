// A glimpse of a data entry's decoded bytes for the gallery: its first bytes as text where
// they read as Shift_JIS (or ASCII) text, else as hex; and the Shift_JIS decoding behind it.
#pragma once

#include <cstdint>
#include <string>

#include "common/buffer.h"

namespace torvex::pack {

// Decoded bytes looked at for a preview.
inline constexpr std::size_t PREVIEW_BYTES = 160;
// Bytes shown as hex when they are not text.
inline constexpr std::size_t PREVIEW_HEX_BYTES = 32;

struct DataPreview {
  bool text = false;  // lines of text; else lines of hex with their printable ASCII
  std::string shown;  // UTF-8, lines ended by '\n'
  bool more = false;  // the bytes go on past what is shown
};

// The preview of an entry's decoded bytes: text when nearly every byte of the first
// PREVIEW_BYTES belongs to a printable Shift_JIS character (a stray byte is shown as a
// middle dot) and no more than half are half-width katakana, at most four lines of it;
// otherwise the hex of the first PREVIEW_HEX_BYTES.
DataPreview dataPreview(ByteView data);

// The character that begins at bytes[0], of size bytes (size > 0): its code point and its
// length, 1 or 2; a code point of 0 where no printable character begins (a control byte, a
// lead byte without its trail, a pair that is no character).
struct ShiftJisChar {
  uint32_t code = 0;
  int length = 1;
};
ShiftJisChar shiftJisChar(const uint8_t* bytes, std::size_t size);

// code as UTF-8 onto out.
void appendUtf8(std::string& out, uint32_t code);

}  // namespace torvex::pack
