/*
 * Builds BMP and PNG files byte by byte from pixel values or ready-made rows. Both BMP builders
 * start from bmpHeaders, which fixes the offset of the pixel data, then append that data and fill
 * in the file size last, when it is known. The PNG builder wraps its parts in checksummed chunks
 * and stores the scanlines uncompressed, so no compression library is needed.
 */
#include "support/picture_files.h"

#include <algorithm>

namespace torvex::test {

namespace {

// Overwrites in place, so the string must already reach past the field; the same holds for put32.
void put16(std::string& out, std::size_t at, uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void appendBe32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bitwise CRC-32 that PNG uses. The subtraction turns the low bit into a mask of all ones or
// all zeros, so the polynomial is applied only when that bit is set.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the file header, the info header, extra zero bytes and the palette, in that order.
// infoSize must be at least 36, because the colour count ends at byte 50. The file size at offset
// 2 stays zero for the caller to fill in.
std::string bmpHeaders(int32_t width, int32_t height, uint16_t bitCount, uint32_t infoSize,
                       uint32_t compression, const std::vector<uint32_t>& palette, std::size_t extra) {
  std::string out(14 + infoSize, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 14, infoSize);
  put32(out, 18, static_cast<uint32_t>(width));
  put32(out, 22, static_cast<uint32_t>(height));
  put16(out, 26, 1);
  put16(out, 28, bitCount);
  put32(out, 30, compression);
  put32(out, 46, static_cast<uint32_t>(palette.size()));
  out += std::string(extra, '\0');
  // Palette values are 0xRRGGBB and are stored as blue, green, red and a zero byte.
  for (uint32_t colour : palette) {
    out += static_cast<char>(colour & 0xFF);
    out += static_cast<char>((colour >> 8) & 0xFF);
    out += static_cast<char>((colour >> 16) & 0xFF);
    out += '\0';
  }
  // Pixel data begins where the palette ends: a 40-byte info header with two colours and no extra
  // bytes gives 14 + 40 + 8 = 62.
  put32(out, 10, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace

std::string encodeEditedBmp(const EditedBmpLayout& layout) {
  // A 40-byte header has no room for the three colour masks, so 12 bytes are reserved behind it.
  // In a longer header they lie inside it, at the same offset 54.
  const bool masksAfter = layout.bitFields && layout.infoSize == 40;
  std::string out = bmpHeaders(layout.width, layout.topDown ? -layout.height : layout.height, layout.bitCount,
                               layout.infoSize, layout.bitFields ? 3 : 0, layout.palette, masksAfter ? 12 : 0);
  if (layout.bitFields) {
    for (int i = 0; i < 3; ++i) put32(out, 54 + 4 * i, layout.masks[i]);
  }
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits need 15 bytes and take (120 +
  // 31) / 32 * 4 = 16.
  const std::size_t rowSize = (static_cast<std::size_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
  for (int32_t r = 0; r < layout.height; ++r) {
    // The pixels are given top row first, but a bottom-up file starts with the last one: for
    // height 3, r = 0 takes y = 2.
    const int32_t y = layout.topDown ? r : layout.height - 1 - r;
    std::string row(rowSize, '\0');
    for (int32_t x = 0; x < layout.width; ++x) {
      const uint32_t v = layout.pixels[static_cast<std::size_t>(y) * layout.width + x];
      switch (layout.bitCount) {
        // The leftmost pixel goes in the highest bits. For 4-bit pixels, values 3 and 5 make the
        // byte 0x35; a value above 15 at an odd x would spill into its neighbour.
        case 1: if (v != 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8))); break;
        case 4: row[x / 2] = static_cast<char>(row[x / 2] | ((x & 1) == 0 ? v << 4 : v)); break;
        case 8: row[x] = static_cast<char>(v); break;
        case 16: put16(row, 2 * x, v); break;
        case 24:
          row[3 * x] = static_cast<char>(v & 0xFF);
          row[3 * x + 1] = static_cast<char>((v >> 8) & 0xFF);
          row[3 * x + 2] = static_cast<char>((v >> 16) & 0xFF);
          break;
        default: put32(row, 4 * x, v); break;
      }
    }
    out += row;
  }
  put32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

// The code is appended unchecked, so tests can pass malformed runs. Compression is 1 (RLE8) for 8
// bits and 2 (RLE4) for any other depth.
std::string rleBmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<uint32_t>& palette,
                   const std::string& code) {
  std::string out = bmpHeaders(width, height, bitCount, 40, bitCount == 8 ? 1 : 2, palette, 0);
  out += code;
  put32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

// The length counts the data alone, while the checksum covers the type as well.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  appendBe32(out, static_cast<uint32_t>(data.size()));
  out += type + data;
  appendBe32(out, crc32(type + data));
  return out;
}

// Each row must already be packed for the bit depth and colour type; nothing here checks its
// length against the width.
std::string encodePng(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bitDepth,
                      const std::vector<std::string>& rows, const std::vector<uint32_t>& palette) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  std::string ihdr;
  appendBe32(ihdr, width);
  appendBe32(ihdr, height);
  ihdr += static_cast<char>(bitDepth);
  ihdr += static_cast<char>(colourType);
  ihdr += std::string(3, '\0');
  out += pngChunk("IHDR", ihdr);
  if (!palette.empty()) {
    std::string plte;
    for (uint32_t colour : palette) {
      plte += static_cast<char>((colour >> 16) & 0xFF);
      plte += static_cast<char>((colour >> 8) & 0xFF);
      plte += static_cast<char>(colour & 0xFF);
    }
    out += pngChunk("PLTE", plte);
  }
  // The scanlines, each with filter type 0, in stored deflate blocks.
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  std::string zlib("\x78\x01", 2);
  std::size_t at = 0;
  // A stored block has a 16-bit length followed by its complement, so 70000 bytes become blocks of
  // 65535 and 4465, with only the second marked final. The loop runs at least once, so empty input
  // still gets a final block.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(n & 0xFF);
    zlib += static_cast<char>(n >> 8);
    zlib += static_cast<char>(~n & 0xFF);
    zlib += static_cast<char>((~n >> 8) & 0xFF);
    zlib += raw.substr(at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 over the uncompressed scanlines, filter bytes included, which ends the zlib stream. A
  // single zero byte gives a = 1 and b = 1, stored as 0x00010001.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  appendBe32(zlib, (b << 16) | a);
  out += pngChunk("IDAT", zlib);
  out += pngChunk("IEND", "");
  return out;
}

}  // namespace torvex::test
