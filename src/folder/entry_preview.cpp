#include "folder/entry_preview.h"

#include <algorithm>

#include "folder/shift_jis_table.h"

namespace torvex::pack {

namespace {

// Lines of text a preview shows.
constexpr int PREVIEW_LINES = 4;
// Bytes of one line of hex.
constexpr std::size_t HEX_LINE = 8;
// At most one byte in this many may be a stray one in text; and at most one in this many a
// half-width katakana, which bytes of any other kind hold a quarter of.
constexpr std::size_t STRAY_SHARE = 16;
constexpr std::size_t HALF_WIDTH_SHARE = 2;
constexpr uint32_t STRAY_SHOWN = 0xB7;  // middle dot

int leadIndex(uint8_t b) {
  if (b >= 0x81 && b <= 0x9F) return b - 0x81;
  if (b >= 0xE0 && b <= 0xFC) return b - 0xE0 + 0x1F;
  return -1;
}

int trailIndex(uint8_t b) {
  if (b >= 0x40 && b <= 0x7E) return b - 0x40;
  if (b >= 0x80 && b <= 0xFC) return b - 0x80 + 0x3F;
  return -1;
}

DataPreview textPreview(ByteView data, std::size_t looked) {
  DataPreview preview{.text = true, .shown = {}, .more = looked < data.size};
  int lines = 0;
  for (std::size_t at = 0; at < looked;) {
    const ShiftJisChar c = shiftJisChar(data.data + at, data.size - at);
    at += static_cast<std::size_t>(c.length);
    if (c.code == '\r') continue;
    if (c.code == '\n' && ++lines == PREVIEW_LINES) {
      preview.more = preview.more || at < data.size;
      break;
    }
    appendUtf8(preview.shown, c.code == 0 ? STRAY_SHOWN : c.code == '\t' ? ' ' : c.code);
  }
  if (!preview.shown.empty() && preview.shown.back() != '\n') preview.shown += '\n';
  return preview;
}

DataPreview hexPreview(ByteView data) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::size_t shown = std::min(data.size, PREVIEW_HEX_BYTES);
  DataPreview preview{.text = false, .shown = {}, .more = shown < data.size};
  for (std::size_t line = 0; line < shown; line += HEX_LINE) {
    std::string ascii;
    for (std::size_t k = line; k < line + HEX_LINE; ++k) {
      if (k < shown) {
        const uint8_t b = data.data[k];
        preview.shown += HEX[b >> 4];
        preview.shown += HEX[b & 15];
        ascii += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      } else {
        preview.shown += "  ";
      }
      preview.shown += k + 1 < line + HEX_LINE ? " " : "  ";
    }
    preview.shown += ascii + "\n";
  }
  return preview;
}

}  // namespace

ShiftJisChar shiftJisChar(const uint8_t* bytes, std::size_t size) {
  const uint8_t b = bytes[0];
  if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) return {.code = b, .length = 1};
  if (b >= 0xA1 && b <= 0xDF) return {.code = 0xFF61u + (b - 0xA1u), .length = 1};  // half-width katakana
  const int lead = leadIndex(b);
  if (lead < 0 || size < 2) return {.code = 0, .length = 1};
  const int trail = trailIndex(bytes[1]);
  // A lead byte before a byte that cannot follow it is a stray one; the next byte starts afresh.
  if (trail < 0) return {.code = 0, .length = 1};
  return {.code = SHIFT_JIS_DOUBLE[lead * SHIFT_JIS_TRAILS + trail], .length = 2};
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

DataPreview dataPreview(ByteView data) {
  const std::size_t looked = std::min(data.size, PREVIEW_BYTES);
  std::size_t stray = 0, halfWidth = 0;
  bool visible = false;  // a character other than white space
  for (std::size_t at = 0; at < looked;) {
    const ShiftJisChar c = shiftJisChar(data.data + at, data.size - at);
    at += static_cast<std::size_t>(c.length);
    stray += c.code == 0 ? static_cast<std::size_t>(c.length) : 0;
    halfWidth += c.code >= 0xFF61 && c.code <= 0xFF9F ? 1 : 0;
    visible = visible || (c.code > ' ' && c.code != 0x3000);
  }
  if (visible && stray * STRAY_SHARE <= looked && halfWidth * HALF_WIDTH_SHARE <= looked) {
    return textPreview(data, looked);
  }
  return hexPreview(data);
}

}  // namespace torvex::pack
