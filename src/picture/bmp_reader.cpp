// BMP as picture editors write it: information headers of 40, 52, 56, 108 and 124 bytes;
// 1, 4, 8, 16, 24 and 32 bits per pixel; rows bottom-up or top-down; uncompressed, RLE8,
// RLE4, and bit fields for 16 and 32 bits.
#include <cstdio>

#include "common/bytes.h"
#include "picture/bit_fields.h"
#include "picture/edited_picture.h"

namespace torvex {

namespace {

constexpr uint32_t FILE_HEADER_SIZE = 14;
// These are the values the compression field holds in the file, so they cannot be renumbered;
// checkBmpCoding refuses any other value.
constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;
constexpr uint32_t COMPRESSION_BITFIELDS = 3;

// Every way the headers of a BMP can be refused, one text each.
enum class BmpError {
  none,
  fileHeaderShort,
  noSignature,
  infoHeaderShort,
  infoSizeUnsupported,
  widthNotPositive,
  heightZero,
  heightOutOfRange,
  tooLarge,
  planesNotOne,
  bitCountUnsupported,
  compressionUnsupported,
  compressionWrongBitCount,
  compressedTopDown,
  masksShort,
  // Covers a mask that is empty, broken into several runs or outside the pixel, and also two masks
  // that share a bit.
  masksInvalid,
  coloursUsedTooMany,
  colourTableShort,
  pixelOffsetTooSmall,
  pixelOffsetPastEnd,
  // Reported only for rows that are not run-length coded; coded data that stops early is found by
  // decodeRle, as its length alone does not show how many rows it holds.
  rowsShort,
};

// Filled in stages, each check building on the one before: checkBmpSize loads the raw fields,
// checkBmpCoding sets tableOffset and the masks, checkBmpLayout sets tableEntries and the row
// figures. After a failure, fields of later stages still hold their zeros.
struct BmpHeader {
  uint32_t infoSize = 0;
  // The two signed fields stay as the file has them, since the error texts quote them; width and
  // height are set only once these have passed.
  int32_t widthField = 0;
  int32_t heightField = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool topDown = false;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t pixelOffset = 0;
  // Just past the headers and, for a 40-byte header with bit fields, past the 12 bytes of masks
  // too.
  uint32_t tableOffset = 0;
  uint32_t tableEntries = 0;
  uint32_t coloursUsed = 0;
  uint32_t masks[3] = {};  // red, green, blue
  uint64_t rowSize = 0;
  uint64_t rowsWhole = 0;  // for rowsShort: the stored rows that the file holds whole
};

bool isRunLengthCoded(const BmpHeader& h) {
  return h.compression == COMPRESSION_RLE8 || h.compression == COMPRESSION_RLE4;
}

// A mask of one run of set bits, inside the pixel's bits.
bool maskUsable(uint32_t mask, uint16_t bitCount) {
  if (mask == 0) return false;
  // Shifting a 32-bit value by 32 is undefined, so the test for bits above the pixel is made only
  // for narrower pixels.
  if (bitCount < 32 && (mask >> bitCount) != 0) return false;
  const uint32_t run = mask >> shiftOf(mask);
  // Adding 1 to an unbroken run carries past its top bit and leaves nothing in common: 0x7C00
  // gives 0x1F, and 0x1F & 0x20 is 0. A gap shows: for 0x5, 0x5 & 0x6 is 4. A full 32-bit mask
  // wraps to 0 and passes.
  return (run & (run + 1)) == 0;
}

// The file header, the information header's size and the picture's size.
BmpError checkBmpSize(ByteView file, BmpHeader& h) {
  const uint8_t* d = file.data;
  if (file.size < FILE_HEADER_SIZE + 4) return BmpError::fileHeaderShort;
  if (d[0] != 'B' || d[1] != 'M') return BmpError::noSignature;
  h.pixelOffset = loadLe32(d + 10);
  h.infoSize = loadLe32(d + 14);
  if (h.infoSize != 40 && h.infoSize != 52 && h.infoSize != 56 && h.infoSize != 108 &&
      h.infoSize != 124) {
    return BmpError::infoSizeUnsupported;
  }
  // The size is already known to be one of five small values, so this sum cannot overflow; once it
  // passes, the fixed fields below can be read without further length checks.
  if (file.size < FILE_HEADER_SIZE + h.infoSize) return BmpError::infoHeaderShort;
  const uint8_t* info = d + FILE_HEADER_SIZE;
  h.widthField = loadLeS32(info + 4);
  h.heightField = loadLeS32(info + 8);
  h.planes = loadLe16(info + 12);
  h.bitCount = loadLe16(info + 14);
  h.compression = loadLe32(info + 16);
  h.coloursUsed = loadLe32(info + 32);

  if (h.widthField <= 0) return BmpError::widthNotPositive;
  if (h.heightField == 0) return BmpError::heightZero;
  // Its positive counterpart does not fit in int32_t, so negating it below would overflow.
  if (h.heightField == INT32_MIN) return BmpError::heightOutOfRange;
  h.width = static_cast<uint32_t>(h.widthField);
  h.topDown = h.heightField < 0;
  h.height = static_cast<uint32_t>(h.topDown ? -h.heightField : h.heightField);
  if (h.width > MAX_EDITED_DIMENSION || h.height > MAX_EDITED_DIMENSION ||
      uint64_t{h.width} * h.height > MAX_EDITED_PIXELS) {
    return BmpError::tooLarge;
  }
  return BmpError::none;
}

// The planes, the depth and the compression, and the bit fields of 16- and 32-bit pixels.
BmpError checkBmpCoding(ByteView file, BmpHeader& h) {
  if (h.planes != 1) return BmpError::planesNotOne;
  switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return BmpError::bitCountUnsupported;
  }
  switch (h.compression) {
    case COMPRESSION_NONE: break;
    case COMPRESSION_RLE8:
      if (h.bitCount != 8) return BmpError::compressionWrongBitCount;
      break;
    case COMPRESSION_RLE4:
      if (h.bitCount != 4) return BmpError::compressionWrongBitCount;
      break;
    case COMPRESSION_BITFIELDS:
      if (h.bitCount != 16 && h.bitCount != 32) return BmpError::compressionWrongBitCount;
      break;
    default: return BmpError::compressionUnsupported;
  }
  if (isRunLengthCoded(h) && h.topDown) return BmpError::compressedTopDown;

  // Bit fields follow a 40-byte header, or are its own fields in the longer ones.
  h.tableOffset = FILE_HEADER_SIZE + h.infoSize;
  if (h.compression == COMPRESSION_BITFIELDS) {
    if (h.infoSize == 40) {
      if (file.size < h.tableOffset + 12) return BmpError::masksShort;
      h.tableOffset += 12;
    }
    // Both cases read the same place: byte 54 is where the masks follow a 40-byte header and also
    // where the longer headers keep theirs. The 40-byte case needed its own length check above;
    // the longer headers were already found to be whole.
    for (int i = 0; i < 3; ++i) h.masks[i] = loadLe32(file.data + FILE_HEADER_SIZE + 40 + 4 * i);
    for (int i = 0; i < 3; ++i) {
      if (!maskUsable(h.masks[i], h.bitCount)) return BmpError::masksInvalid;
    }
    if ((h.masks[0] & h.masks[1]) != 0 || (h.masks[0] & h.masks[2]) != 0 ||
        (h.masks[1] & h.masks[2]) != 0) {
      return BmpError::masksInvalid;
    }
  } else if (h.bitCount == 16) {
    // Without bit fields, 16-bit pixels are read as five bits a channel with the top bit ignored,
    // and 32-bit pixels as eight a channel with the top byte ignored. Setting masks here lets
    // readBmpPicture treat both kinds alike.
    h.masks[0] = 0x7C00;
    h.masks[1] = 0x03E0;
    h.masks[2] = 0x001F;
  } else if (h.bitCount == 32) {
    h.masks[0] = 0xFF0000;
    h.masks[1] = 0x00FF00;
    h.masks[2] = 0x0000FF;
  }
  return BmpError::none;
}

// The colour table, where the pixels begin, and whether the file holds every row.
BmpError checkBmpLayout(ByteView file, BmpHeader& h) {
  if (h.bitCount <= 8) {
    // At most 256, the length of EditedPicture's palette, so a table that passes here fits it.
    const uint32_t capacity = 1u << h.bitCount;
    if (h.coloursUsed > capacity) return BmpError::coloursUsedTooMany;
    h.tableEntries = h.coloursUsed != 0 ? h.coloursUsed : capacity;
    // A table that names no count and stops where the pixels begin holds what fits there.
    if (h.coloursUsed == 0 && h.pixelOffset >= h.tableOffset &&
        h.pixelOffset < h.tableOffset + uint64_t{4} * h.tableEntries) {
      // With a 40-byte header, 8 bits per pixel and pixels at byte 118, the table starts at 54 and
      // holds (118 - 54) / 4 = 16 entries. Pixels less than 4 bytes after the table's start give
      // 0, which is refused next.
      h.tableEntries = (h.pixelOffset - h.tableOffset) / 4;
    }
    if (h.tableEntries == 0 || file.size < h.tableOffset + uint64_t{4} * h.tableEntries) {
      return BmpError::colourTableShort;
    }
  }
  if (h.pixelOffset < h.tableOffset + uint64_t{4} * h.tableEntries) {
    return BmpError::pixelOffsetTooSmall;
  }
  // Guards the subtractions from file.size here and in decodeRle, which would wrap if the offset
  // were larger.
  if (h.pixelOffset >= file.size) return BmpError::pixelOffsetPastEnd;

  // Rows are padded to 32 bits: 5 pixels of 4 bits are 20 bits, (20 + 31) / 32 is 1 word, so 4
  // bytes. The width is at least 1, so the division below never meets a 0.
  h.rowSize = (uint64_t{h.width} * h.bitCount + 31) / 32 * 4;
  if (!isRunLengthCoded(h)) {
    const uint64_t available = file.size - h.pixelOffset;
    h.rowsWhole = available / h.rowSize;
    if (h.rowsWhole < h.height) return BmpError::rowsShort;
  }
  return BmpError::none;
}

// Every header field that decides how the pixels are read, checked in one place before
// anything is allocated, in the order the fields are met. h is filled as far as the checks
// got.
BmpError checkBmpHeader(ByteView file, BmpHeader& h) {
  // Each check relies on fields the one before it has validated, so the first failure ends the
  // chain.
  BmpError error = checkBmpSize(file, h);
  if (error == BmpError::none) error = checkBmpCoding(file, h);
  if (error == BmpError::none) error = checkBmpLayout(file, h);
  return error;
}

// Each case quotes only fields that were loaded before its error could be returned. Cases that
// need no formatting here return at once; the others fill text and leave through the end.
std::string bmpErrorText(BmpError error, const BmpHeader& h, std::size_t fileSize) {
  char text[256];
  switch (error) {
    case BmpError::none: return {};
    case BmpError::fileHeaderShort:
      std::snprintf(text, sizeof text, "the BMP file is %zu bytes long, too short for its headers", fileSize);
      break;
    case BmpError::noSignature: return "the file does not begin with \"BM\"";
    case BmpError::infoHeaderShort:
      std::snprintf(text, sizeof text, "the BMP file ends inside its %u-byte information header", h.infoSize);
      break;
    case BmpError::infoSizeUnsupported:
      std::snprintf(text, sizeof text,
                    "the BMP information header is %u bytes long; 40, 52, 56, 108 and 124 are read",
                    h.infoSize);
      break;
    case BmpError::widthNotPositive:
      std::snprintf(text, sizeof text, "the BMP width is %d; it must be at least 1", h.widthField);
      break;
    case BmpError::heightZero: return "the BMP height is 0";
    case BmpError::heightOutOfRange:
      std::snprintf(text, sizeof text, "the BMP height %d is out of range", h.heightField);
      break;
    case BmpError::tooLarge:
      return tooLargeText("BMP", h.width, h.height);
    case BmpError::planesNotOne:
      std::snprintf(text, sizeof text, "the BMP has %u colour planes; it must have 1", h.planes);
      break;
    case BmpError::bitCountUnsupported:
      std::snprintf(text, sizeof text, "the BMP has %u bits per pixel; 1, 4, 8, 16, 24 and 32 are read",
                    h.bitCount);
      break;
    case BmpError::compressionUnsupported:
      std::snprintf(text, sizeof text,
                    "the BMP compression %u is not read (only none, RLE8, RLE4 and bit fields)",
                    h.compression);
      break;
    case BmpError::compressionWrongBitCount:
      std::snprintf(text, sizeof text, "the BMP compression %u does not go with %u bits per pixel",
                    h.compression, h.bitCount);
      break;
    case BmpError::compressedTopDown: return "the BMP is run-length coded and stored top-down";
    case BmpError::masksShort: return "the BMP file ends inside its bit fields";
    case BmpError::masksInvalid:
      std::snprintf(text, sizeof text,
                    "the BMP bit fields %08X %08X %08X are not three separate runs of bits",
                    h.masks[0], h.masks[1], h.masks[2]);
      break;
    case BmpError::coloursUsedTooMany:
      std::snprintf(text, sizeof text, "the BMP says it uses %u colours, more than %u bits per pixel hold",
                    h.coloursUsed, h.bitCount);
      break;
    case BmpError::colourTableShort:
      std::snprintf(text, sizeof text, "the BMP colour table of %u entries is cut short", h.tableEntries);
      break;
    case BmpError::pixelOffsetTooSmall:
      std::snprintf(text, sizeof text, "the BMP pixel data offset %u lies inside its headers or colour table",
                    h.pixelOffset);
      break;
    case BmpError::pixelOffsetPastEnd:
      std::snprintf(text, sizeof text, "the BMP pixel data offset %u lies at or past the end of the file (%zu bytes)",
                    h.pixelOffset, fileSize);
      break;
    case BmpError::rowsShort:
      std::snprintf(text, sizeof text, "the BMP rows are cut short: the file holds %llu of %u rows whole",
                    static_cast<unsigned long long>(h.rowsWhole), h.height);
      break;
  }
  return text;
}

// Gives, for example, "8-bit BMP, RLE8" or "16-bit BMP, bit fields, top-down"; an uncompressed
// bottom-up file gets its depth alone.
std::string describe(const BmpHeader& h) {
  char text[64];
  const char* coding = h.compression == COMPRESSION_RLE8   ? ", RLE8"
                       : h.compression == COMPRESSION_RLE4 ? ", RLE4"
                       : h.compression == COMPRESSION_BITFIELDS ? ", bit fields"
                                                                : "";
  std::snprintf(text, sizeof text, "%u-bit BMP%s%s", h.bitCount, coding, h.topDown ? ", top-down" : "");
  return text;
}

// Run-length coded indices into stored rows (bottom row first); pixels no code reaches
// keep index 0. Runs may cover the pixels of a row's padding (some writers code whole
// 32-bit rows); those are dropped. A run beyond them is an error.
bool decodeRle(ByteView file, const BmpHeader& h, Array<uint8_t>& stored, std::string& error) {
  const uint8_t* d = file.data;
  const bool four = h.compression == COMPRESSION_RLE4;
  // Pixels in a row with its padding: at 8 bits and width 5, rowSize is 8, so a run of 8 from the
  // row's start stores 5 and drops 3, while a run of 9 is an error.
  const uint64_t rowPixels = h.rowSize * 8 / h.bitCount;
  // The loop reads two-byte codes, and x and y are where the next pixel goes. It keeps pos within
  // the file, x within rowPixels and y at h.height or below, so the subtractions from file.size
  // cannot wrap. Each turn uses at least two bytes, so it ends on any input.
  std::size_t pos = h.pixelOffset;
  uint64_t x = 0;
  uint64_t y = 0;
  char text[160];
  const auto fail = [&](const char* what) {
    std::snprintf(text, sizeof text, "the BMP's run-length code %s (at byte %zu)", what, pos);
    error = text;
    return false;
  };
  for (;;) {
    if (file.size - pos < 2) {
      if (y >= h.height) return true;  // every row is done; the end mark is missing
      return fail("ends before its end-of-picture mark");
    }
    const uint8_t count = d[pos];
    const uint8_t value = d[pos + 1];
    pos += 2;
    if (count != 0) {
      if (y >= h.height || x + count > rowPixels) return fail("runs past the end of a row");
      for (uint32_t i = 0; i < count && x + i < h.width; ++i) {
        // An RLE4 value holds two indices used in turn, high half first. The turn follows i, not
        // x, so a run begun at an odd x still starts with the high half: count 3 and value 0x1A
        // give 1, 10, 1.
        const uint8_t index = four ? ((i & 1) == 0 ? value >> 4 : value & 0x0F) : value;
        stored[y * h.width + x + i] = index;
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of row
      if (y >= h.height) return fail("runs past the last row");
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // move right and up
      if (file.size - pos < 2) return fail("ends inside a move");
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
      // y may reach h.height only with x at 0, the same state that an end-of-row code after the
      // last row leaves.
      if (x > rowPixels || y > h.height || (y == h.height && x != 0)) return fail("moves past the picture");
    } else {  // literal indices, padded to a 16-bit boundary
      const uint32_t n = value;
      const std::size_t bytes = four ? (n + 1) / 2 : n;
      if (file.size - pos < bytes) return fail("ends inside a literal run");
      if (y >= h.height || x + n > rowPixels) return fail("runs past the end of a row");
      for (uint32_t i = 0; i < n && x + i < h.width; ++i) {
        const uint8_t byte = d[pos + (four ? i / 2 : i)];
        stored[y * h.width + x + i] = four ? ((i & 1) == 0 ? byte >> 4 : byte & 0x0F) : byte;
      }
      x += n;
      // A pad byte follows an odd number of bytes: five RLE4 indices take 3 bytes and one pad, so
      // pos moves by 4.
      pos += bytes + (bytes & 1);
      // A missing pad byte at the very end is forgiven; without this, pos would lie one past the
      // file and file.size - pos would wrap to a huge number.
      if (pos > file.size) pos = file.size;
    }
  }
}

}  // namespace

// Runs the same checks as readBmpPicture but decodes no pixels; header is written only once they
// have all passed.
bool readBmpHeader(ByteView file, EditedHeader& header, std::string& error) {
  BmpHeader h;
  const BmpError result = checkBmpHeader(file, h);
  if (result != BmpError::none) {
    error = bmpErrorText(result, h, file.size);
    return false;
  }
  header.width = h.width;
  header.height = h.height;
  header.kind = describe(h);
  return true;
}

// Checks the headers, then the caller's limit, and only then allocates. A failure in the palette
// indices or the run-length code comes after picture has been partly filled, so its contents count
// only when true is returned.
bool readBmpPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error) {
  BmpHeader h;
  const BmpError result = checkBmpHeader(file, h);
  if (result != BmpError::none) {
    error = bmpErrorText(result, h, file.size);
    return false;
  }
  const uint64_t pixels = uint64_t{h.width} * h.height;
  if (pixels > maxPixels) {
    error = "the BMP picture is larger than the picture it replaces";
    return false;
  }
  picture.width = h.width;
  picture.height = h.height;
  picture.indexed = h.bitCount <= 8;
  if (!picture.colours.allocate(pixels) || (picture.indexed && !picture.indices.allocate(pixels))) {
    error = "not enough memory for the edited picture";
    return false;
  }
  if (picture.indexed) {
    picture.paletteSize = h.tableEntries;
    for (uint32_t i = 0; i < h.tableEntries; ++i) {
      picture.palette[i] = loadBgr(file.data + h.tableOffset + 4 * i);
    }
  }

  // Indices of RLE-coded rows are decoded whole first, stored bottom row first.
  Array<uint8_t> decoded;
  const bool rle = isRunLengthCoded(h);
  if (rle) {
    if (!decoded.allocate(pixels)) {
      error = "not enough memory for the edited picture";
      return false;
    }
    if (!decodeRle(file, h, decoded, error)) return false;
  }

  for (uint32_t r = 0; r < h.height; ++r) {
    // r counts rows as stored, y as shown: in a bottom-up picture of height 3, r = 0 goes to y =
    // 2.
    const uint32_t y = h.topDown ? r : h.height - 1 - r;
    // Run-length coded rows have no fixed place in the file, so row stays null and the index comes
    // from decoded. Such coding goes only with 4 or 8 bits, so the branches that read row are not
    // reached.
    const uint8_t* row = rle ? nullptr : file.data + h.pixelOffset + h.rowSize * r;
    uint32_t* colours = picture.colours.data() + uint64_t{y} * h.width;
    for (uint32_t x = 0; x < h.width; ++x) {
      uint32_t colour = 0;
      if (picture.indexed) {
        uint32_t index = 0;
        if (rle) {
          index = decoded[uint64_t{r} * h.width + x];
        } else if (h.bitCount == 8) {
          index = row[x];
        } else if (h.bitCount == 4) {
          index = (x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        } else {
          // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
          index = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        // Needed because a table may be shorter than the depth allows: with 16 entries at 8 bits,
        // index 16 would take a colour the file never gave.
        if (index >= h.tableEntries) {
          char text[160];
          std::snprintf(text, sizeof text,
                        "the BMP pixel at %u, %u has the index %u, beyond its colour table of %u entries",
                        x, y, index, h.tableEntries);
          error = text;
          return false;
        }
        picture.indices[uint64_t{y} * h.width + x] = static_cast<uint8_t>(index);
        colour = picture.palette[index];
      } else if (h.bitCount == 24) {
        colour = loadBgr(row + 3 * uint64_t{x});
      } else {
        // With the five-bit masks, 0x4210 holds 16 in each field; (16 * 255 + 15) / 31 is 132, so
        // the colour is 0x848484.
        const uint32_t v = h.bitCount == 16 ? loadLe16(row + 2 * uint64_t{x}) : loadLe32(row + 4 * uint64_t{x});
        colour = (scaleChannel(v, h.masks[0]) << 16) | (scaleChannel(v, h.masks[1]) << 8) |
                 scaleChannel(v, h.masks[2]);
      }
      colours[x] = colour;
    }
  }
  return true;
}

}  // namespace torvex
