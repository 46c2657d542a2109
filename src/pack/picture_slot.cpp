/*
 * Finds one picture inside a raw image file or a BMP file and describes it as a PictureSlot: where
 * its palette and rows lie, their size and order, and its colour masks. locatePicture picks the
 * format from the first bytes and hands over to the walk for that format, which checks the header
 * values and that the picture's data lies inside the file. The pixel functions rely on those
 * checks and make none themselves, so they need a slot that was located successfully in the same
 * file, and coordinates within its width and height. Pixels travel as stored values; two further
 * functions turn these into 0xRRGGBB colours and back for pictures without a palette.
 */
#include "pack/picture_slot.h"

#include <cstdio>
#include <set>

#include "common/bytes.h"
#include "archive/container.h"
#include "common/sector.h"
#include "pack/bit_fields.h"

namespace torvex::pack {

namespace {

constexpr int32_t RAW_HEADER_SIZE = 12;
// The header's 12 bytes and 256 palette entries of 4 bytes: 12 + 1024 = 1036.
constexpr int32_t RAW_PALETTE_END = 1036;
constexpr uint64_t RAW_INFO_SIZE = 8;
// The 14-byte file header and the 40-byte information header, the shortest accepted here.
constexpr uint64_t BMP_HEADERS_SIZE = 54;
constexpr uint32_t MAX_PIXEL_OFFSET = 32767;

// Every argument is passed as a long long, so a pattern's conversions must have the ll length,
// four at the most. Unused arguments are ignored, and text beyond the buffer is cut off.
std::string format(const char* pattern, unsigned long long a = 0, unsigned long long b = 0,
                   unsigned long long c = 0, unsigned long long d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

// found is how many pictures were passed before the search ended: with 3 found, asking for 5
// reports pictures 0 to 2. Zero is handled first, so found - 1 cannot go below 0.
std::string outOfRange(int index, int found) {
  if (found == 0) return "the file holds no picture";
  if (found == 1) return format("picture %llu is not in the file, which holds picture 0 only",
                                static_cast<unsigned long long>(index));
  return format("picture %llu is not in the file, which holds pictures 0 to %llu",
                static_cast<unsigned long long>(index), static_cast<unsigned long long>(found - 1));
}

bool isRawHeader(ByteView file, uint64_t pos) {
  // The size is tested before the subtraction so that it cannot wrap, and pos is compared with the
  // remainder so that no sum can overflow. A pos beyond the end is simply no header.
  return file.size >= RAW_HEADER_SIZE && file.size - RAW_HEADER_SIZE >= pos &&
         loadLeS32(file.data + pos) == RAW_HEADER_SIZE && loadLeS32(file.data + pos + 4) == RAW_PALETTE_END;
}

// The pictures one after another, as torvex reads them: each header right behind the last
// pixel of the picture before; the file ends at a header without the two fixed values, a
// short palette or information, or a header position met before.
bool locateRaw(ByteView file, int index, PictureSlot& slot, std::string& error) {
  // Pixels may lie anywhere the information field points, even before the current header, so the
  // next position can go backwards. Remembering the positions stops a file whose headers form a
  // circle.
  std::set<uint64_t> seen;
  uint64_t pos = 0;
  for (int picture = 0;; ++picture) {
    // isRawHeader must come before the size subtraction: it proves that pos lies inside the file.
    if (!seen.insert(pos).second || !isRawHeader(file, pos) ||
        file.size - pos < static_cast<uint64_t>(RAW_PALETTE_END)) {
      error = outOfRange(index, picture);
      return false;
    }
    const int32_t infoField = loadLeS32(file.data + pos + 8);
    // torvex refuses a negative position and reads on behind the palette.
    const uint64_t info = infoField >= 0 ? static_cast<uint64_t>(infoField) : pos + RAW_PALETTE_END;
    // info comes from the file and may be past its end; testing that first keeps the subtraction
    // from wrapping.
    if (info > file.size || file.size - info < RAW_INFO_SIZE) {
      error = outOfRange(index, picture);
      return false;
    }
    const int16_t width = loadLeS16(file.data + info + 4);
    const int16_t height = loadLeS16(file.data + info + 6);
    // This also applies to the pictures before the wanted one: without a valid size the next
    // header cannot be found.
    if (width <= 0 || height <= 0) {
      error = format("picture %llu is %lld x %lld pixels: torvex converts no picture from there on",
                     static_cast<unsigned long long>(picture), static_cast<long long>(width),
                     static_cast<long long>(height));
      return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t pixelsAt = info + RAW_INFO_SIZE;
    if (picture == index) {
      // Only the wanted picture's pixels must be complete. An earlier one that is cut short moves
      // pos past the end, and the next header test then reports the number as out of range.
      if (file.size - pixelsAt < pixels) {
        error = format("picture %llu's pixels run past the end of the file (%llu of %llu bytes there)",
                       static_cast<unsigned long long>(picture), file.size - pixelsAt, pixels);
        return false;
      }
      slot.kind = SlotKind::rawImage;
      slot.width = static_cast<uint32_t>(width);
      slot.height = static_cast<uint32_t>(height);
      slot.bitCount = 8;
      slot.paletteOffset = pos + RAW_HEADER_SIZE;
      slot.paletteEntries = 256;
      slot.pixelOffset = pixelsAt;
      // Raw rows have no padding: one byte per pixel, so the row size is the width.
      slot.rowSize = slot.width;
      slot.bottomUp = false;
      return true;
    }
    // With the header at 0, its information at 1036 and a picture of 64 x 32, the pixels start at
    // 1044 and the next header is expected at 1044 + 2048 = 3092.
    pos = pixelsAt + pixels;
  }
}

bool hasBm(ByteView file, uint64_t pos) {
  // Asking for all 14 bytes lets the caller read the size field behind the two letters without
  // another check.
  return pos <= file.size && file.size - pos >= 14 && file.data[pos] == 'B' && file.data[pos + 1] == 'M';
}

// Member `index` of a BMP file: members are found by their 14-byte headers on the
// 2048-byte spacing, as torvex walks to the member that -N asks for.
bool locateBmpMember(ByteView file, int index, PictureSlot& slot, std::string& error) {
  uint64_t start = 0;
  for (int member = 0; member < index; ++member) {
    if (!hasBm(file, start)) {
      error = outOfRange(index, member);
      return false;
    }
    const uint32_t fileSize = loadLe32(file.data + start + 2);
    // The division rounds down and one sector is always added: 5000 bytes take 3 sectors (6144),
    // and so do exactly 4096. Even a size of 0 moves start on, so the walk ends at the file's end
    // at the latest.
    start += static_cast<uint64_t>(SECTOR_SIZE) * (fileSize / SECTOR_SIZE + 1);
  }
  if (!hasBm(file, start)) {
    error = outOfRange(index, index);
    return false;
  }
  const auto k = static_cast<unsigned long long>(index);
  // The fixed fields read below reach up to byte 50 of the member, so 54 bytes must be there
  // first.
  if (file.size - start < BMP_HEADERS_SIZE) {
    error = format("picture %llu's headers run past the end of the file", k);
    return false;
  }
  const uint8_t* m = file.data + start;
  const uint32_t pixelOffset = loadLe32(m + 10);
  const uint32_t infoSize = loadLe32(m + 14);
  const int32_t width = loadLeS32(m + 18);
  const int32_t height = loadLeS32(m + 22);
  const uint16_t bitCount = loadLe16(m + 28);
  const uint32_t compression = loadLe32(m + 30);
  const uint32_t coloursUsed = loadLe32(m + 46);
  // The pixels must start behind both headers. The sum is made in 64 bits, as a huge infoSize
  // would wrap in 32; once past this test, infoSize is small, and pixelOffset - tableAt below
  // cannot go negative.
  if (pixelOffset < BMP_HEADERS_SIZE || pixelOffset > MAX_PIXEL_OFFSET || infoSize < 40 ||
      14 + uint64_t{infoSize} > pixelOffset) {
    error = format("picture %llu's headers are damaged (information header of %llu bytes, pixels at %llu)",
                   k, infoSize, pixelOffset);
    return false;
  }
  // Every field read below lies inside the file: the information header whole, then the
  // bit fields or the colour table before the rows.
  if (file.size - start < 14 + uint64_t{infoSize}) {
    error = format("picture %llu's headers run past the end of the file", k);
    return false;
  }
  if (width <= 0 || height == 0) {
    error = format("picture %llu is %lld x %lld pixels: it has no rows to replace", k,
                   static_cast<unsigned long long>(static_cast<long long>(width)),
                   static_cast<unsigned long long>(static_cast<long long>(height)));
    return false;
  }
  if (height < 0) {
    error = format("picture %llu is stored top-down (its height is negative): torvex writes none of its rows", k);
    return false;
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    error = format("picture %llu has %llu bits per pixel; 1, 4, 8, 16, 24 and 32 can be replaced", k, bitCount);
    return false;
  }
  // Compression 3 means that colour masks are stored, not that the rows are packed, so such rows
  // can still be replaced pixel by pixel. RLE rows have no fixed place for a pixel and are
  // refused.
  const bool bitFields = compression == 3 && (bitCount == 16 || bitCount == 32);
  if (compression != 0 && !bitFields) {
    error = format("picture %llu is compressed (compression %llu): its rows cannot be replaced in place", k,
                   compression);
    return false;
  }
  slot.kind = SlotKind::bmpMember;
  slot.width = static_cast<uint32_t>(width);
  slot.height = static_cast<uint32_t>(height);
  slot.bitCount = bitCount;
  // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
  // 8 units, so 32 bytes for 30 bytes of pixels.
  slot.rowSize = (uint64_t{slot.width} * bitCount + 31) / 32 * 4;
  slot.pixelOffset = start + pixelOffset;
  slot.bottomUp = true;
  const uint64_t tableAt = 14 + uint64_t{infoSize};
  if (bitCount <= 8) {
    const uint32_t capacity = 1u << bitCount;
    const uint64_t room = (pixelOffset - tableAt) / 4;
    uint64_t entries = coloursUsed != 0 ? coloursUsed : capacity;
    // A count of 0 stands for the full table, cut to what fits before the pixels: 8 bits per pixel
    // with pixels at 118 leave (118 - 54) / 4 = 16 entries. A count that is given is not cut: if
    // it does not fit, the picture is refused.
    if (coloursUsed == 0 && entries > room) entries = room;
    if (coloursUsed > capacity || entries > room || entries == 0) {
      error = format("picture %llu's colour table (%llu entries) does not fit before its pixels", k, entries);
      return false;
    }
    if (file.size - start - tableAt < 4 * entries) {
      error = format("picture %llu's colour table runs past the end of the file", k);
      return false;
    }
    slot.paletteOffset = start + tableAt;
    slot.paletteEntries = static_cast<uint32_t>(entries);
  } else if (bitFields) {
    // Either way this is byte 54 of the member: right behind a 40-byte header, or inside a longer
    // one.
    const uint64_t masksAt = infoSize == 40 ? tableAt : 54;
    if (masksAt + 12 > pixelOffset) {
      error = format("picture %llu's bit fields do not fit before its pixels", k);
      return false;
    }
    if (file.size - start < masksAt + 12) {
      error = format("picture %llu's bit fields run past the end of the file", k);
      return false;
    }
    for (int i = 0; i < 3; ++i) slot.masks[i] = loadLe32(m + masksAt + 4 * i);
    // A mask without bits would make the divisor in channelOf 0.
    if (slot.masks[0] == 0 || slot.masks[1] == 0 || slot.masks[2] == 0) {
      error = format("picture %llu's bit fields are empty", k);
      return false;
    }
  } else if (bitCount == 16) {
    // Without stored masks, 16 bits hold five each of red, green and blue; the top bit belongs to
    // none of them.
    slot.masks[0] = 0x7C00;
    slot.masks[1] = 0x03E0;
    slot.masks[2] = 0x001F;
  } else if (bitCount == 32) {
    // The top byte lies outside the masks, so valueOfColour keeps it from the old pixel.
    slot.masks[0] = 0xFF0000;
    slot.masks[1] = 0x00FF00;
    slot.masks[2] = 0x0000FF;
  }
  // Both factors come from positive 32-bit signed values, so the product stays below 2^64 even at
  // the largest sizes: 4 * (2^31 - 1)^2.
  const uint64_t rowsBytes = slot.rowSize * slot.height;
  if (slot.pixelOffset > file.size || file.size - slot.pixelOffset < rowsBytes) {
    error = format("picture %llu's rows run past the end of the file", k);
    return false;
  }
  return true;
}

// Brings a field to 0..255. Wide fields keep their top eight bits; narrow ones are scaled with
// rounding, so a full field gives 255. In five bits, 16 gives (16 * 255 + 15) / 31 = 132.
uint32_t channelOf(uint32_t value, uint32_t mask) {
  const uint32_t bits = bitsIn(mask);
  const uint32_t v = (value & mask) >> shiftOf(mask);
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  const uint32_t top = (1u << bits) - 1;
  return (v * 255 + top / 2) / top;
}

// The reverse of channelOf: 132 in a five-bit field gives (132 * 31 + 127) / 255 = 16 again. The
// last mask keeps the result from touching neighbouring fields.
uint32_t fieldOf(uint32_t channel, uint32_t mask) {
  const uint32_t bits = bitsIn(mask);
  uint32_t v = 0;
  if (bits >= 8) {
    v = channel << (bits - 8);
  } else {
    const uint32_t top = (1u << bits) - 1;
    v = (channel * top + 127) / 255;
  }
  return (v << shiftOf(mask)) & mask;
}

}  // namespace

// slot may be used only after true: a BMP member refused late has already filled part of it. On
// false, error holds the text.
bool locatePicture(ByteView file, int index, PictureSlot& slot, std::string& error) {
  if (index < 0) {
    error = "a picture number is never negative";
    return false;
  }
  if (file.size < 12) {
    error = "the file is too short to hold a picture";
    return false;
  }
  if (std::string(reinterpret_cast<const char*>(file.data), ARCHIVE_MAGIC.size()) == ARCHIVE_MAGIC) {
    error = "the file is an archive; take the entry out with torvex -X and give its .BIN file";
    return false;
  }
  // The two formats cannot be confused: a raw header starts with the byte 12, not with B.
  if (file.data[0] == 'B' && file.data[1] == 'M') return locateBmpMember(file, index, slot, error);
  if (isRawHeader(file, 0)) return locateRaw(file, index, slot, error);
  error = "the file is neither a raw image file nor a BMP file";
  return false;
}

// The result is a palette index up to 8 bits per pixel and the raw stored value above that. The
// leftmost pixel is in the highest bits: at 1 bit, x = 10 is bit 5 of byte 1; at 4 bits, even x is
// the upper half.
uint32_t loadPixel(const uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y) {
  const uint8_t* row = file + slot.rowOffset(y);
  switch (slot.bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    case 16: return loadLe16(row + 2 * uint64_t{x});
    case 24: {
      const uint8_t* p = row + 3 * uint64_t{x};
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    default: return loadLe32(row + 4 * uint64_t{x});
  }
}

// Below 8 bits a byte is shared, so the neighbours' bits are read and put back. At 1 bit any value
// but 0 sets the pixel; at 4 bits only the value's low four bits are stored.
void storePixel(uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y, uint32_t value) {
  uint8_t* row = file + slot.rowOffset(y);
  switch (slot.bitCount) {
    case 1: {
      const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
      row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~bit) | (value != 0 ? bit : 0));
      break;
    }
    case 4:
      if ((x & 1) == 0) {
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | (value << 4));
      } else {
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0xF0) | (value & 0x0F));
      }
      break;
    case 8: row[x] = static_cast<uint8_t>(value); break;
    case 16: storeLe16(row + 2 * uint64_t{x}, static_cast<uint16_t>(value)); break;
    case 24: {
      uint8_t* p = row + 3 * uint64_t{x};
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      break;
    }
    default: storeLe32(row + 4 * uint64_t{x}, value); break;
  }
}

// For 16, 24 and 32 bits only: an indexed picture has no masks set here, and its colour comes from
// the palette. 24-bit values already have the form 0xRRGGBB.
uint32_t colourOfValue(const PictureSlot& slot, uint32_t value) {
  if (slot.bitCount == 24) return value & 0xFFFFFF;
  return (channelOf(value, slot.masks[0]) << 16) | (channelOf(value, slot.masks[1]) << 8) |
         channelOf(value, slot.masks[2]);
}

uint32_t valueOfColour(const PictureSlot& slot, uint32_t colour, uint32_t original) {
  if (slot.bitCount == 24) return colour & 0xFFFFFF;
  const uint32_t fields = slot.masks[0] | slot.masks[1] | slot.masks[2];
  // Bits outside the masks come from original, so the pixel's old value must be passed in. With
  // the default 16-bit masks, pure red over 0x8000 gives 0x8000 | 0x7C00 = 0xFC00.
  return (original & ~fields) | fieldOf((colour >> 16) & 0xFF, slot.masks[0]) |
         fieldOf((colour >> 8) & 0xFF, slot.masks[1]) | fieldOf(colour & 0xFF, slot.masks[2]);
}

}  // namespace torvex::pack
