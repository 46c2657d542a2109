/*
 * Builds BMP files and sequences of them as byte strings, and takes their rows and size fields out
 * again. A member is a 54-byte header, an optional block and the pixel rows, filled with a
 * repeatable pattern unless the shape supplies its own. Members of a sequence are placed by the
 * size field in their headers, not by their real length, so a falsified field moves the members
 * behind it.
 */
#include "support/bmp_builder.h"

#include <algorithm>

#include "support/le_fields.h"

namespace torvex::test {

namespace {

// An explicit storedRows lets the data hold more or fewer rows than the header's height tells;
// without it, a zero or negative height stores none.
uint32_t storedRowCount(const BmpMemberShape& shape) {
  if (shape.storedRows) return *shape.storedRows;
  return shape.height > 0 ? static_cast<uint32_t>(shape.height) : 0;
}

// Rows of one member never repeat (for up to 65,536 rows): byte 0 tells rows apart modulo
// 256, byte 1 carries the row number's high byte.
uint8_t patternByte(uint8_t seed, uint32_t row, uint32_t column) {
  // 37 is odd, so 256 successive rows give 256 different values in byte 0. Rows 3 and 259 agree
  // there, but their byte 1 differs through row >> 8, which is 0 and 1.
  const auto base = static_cast<uint8_t>(seed * 101u + row * 37u + column * 11u + 1u);
  return column == 1 ? static_cast<uint8_t>(base ^ (row >> 8)) : base;
}

}  // namespace

// Rows are padded to whole 4-byte units: 5 pixels of 8 bits are 40 bits, (40 + 31) / 32 = 2 units,
// 8 bytes. The product is taken in 64 bits so that a large width does not overflow before the
// division.
uint32_t bmpRowSize(int32_t width, uint16_t bitCount) {
  return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4);
}

std::vector<std::string> bmpMemberRows(const BmpMemberShape& shape) {
  const uint32_t rowSize = bmpRowSize(shape.width, shape.bitCount);
  std::vector<std::string> rows(storedRowCount(shape), std::string(rowSize, '\0'));
  for (uint32_t r = 0; r < rows.size(); ++r) {
    for (uint32_t c = 0; c < rowSize; ++c) {
      rows[r][c] = static_cast<char>(shape.pixel ? shape.pixel(r, c) : patternByte(shape.seed, r, c));
    }
  }
  return rows;
}

std::string buildBmpMember(const BmpMemberShape& shape) {
  const uint32_t rowSize = bmpRowSize(shape.width, shape.bitCount);
  std::string out(54, '\0');
  out[0] = 'B';
  out[1] = 'M';
  // The information header.
  putLe32(out, 14, 40);
  putLe32(out, 18, static_cast<uint32_t>(shape.width));
  putLe32(out, 22, static_cast<uint32_t>(shape.height));
  putLe16(out, 26, 1);
  putLe16(out, 28, shape.bitCount);
  putLe32(out, 30, shape.compression);
  // The image size field follows the header's height, not storedRows, so it can differ from the
  // row data really appended.
  const uint32_t rows = shape.height > 0 ? static_cast<uint32_t>(shape.height) : 0;
  putLe32(out, 34, rowSize * rows);
  putLe32(out, 38, 2835);  // 72 dots per inch
  putLe32(out, 42, 2835);

  std::string block = shape.block;
  if (block.empty()) {
    for (uint32_t i = 0; i < shape.blockSize; ++i) block += static_cast<char>((i * 7u + shape.seed * 13u) & 0xFF);
  }
  // A block given by the shape is cut or padded with zeros to blockSize, which keeps the default
  // pixel offset of 54 + blockSize right.
  block.resize(shape.blockSize, '\0');
  out += block;
  for (const std::string& row : bmpMemberRows(shape)) out += row;

  // The file size is filled in last, when the whole member has been appended; an override replaces
  // only the field, not the data.
  putLe32(out, 2, shape.fileSizeField.value_or(static_cast<uint32_t>(out.size())));
  putLe32(out, 10, shape.pixelOffsetField.value_or(54 + shape.blockSize));
  return out;
}

// A row that the file's end cuts off comes back short; an offset beyond the end makes substr
// throw.
std::vector<std::string> rowsAt(const std::string& file, std::size_t offset, std::size_t rowSize,
                                std::size_t count) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < count; ++r) rows.push_back(file.substr(offset + r * rowSize, rowSize));
  return rows;
}

// Reads the little-endian field at bytes 2 to 5, highest byte first; a member too short to hold it
// counts with its real length.
uint32_t fileSizeField(const std::string& member) {
  if (member.size() < 6) return static_cast<uint32_t>(member.size());
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(member[2 + i]);
  return value;
}

std::vector<std::size_t> bmpSequenceOffsets(const std::vector<std::string>& members) {
  std::vector<std::size_t> offsets;
  std::size_t start = 0;
  for (const std::string& member : members) {
    offsets.push_back(start);
    // A whole 2048-byte unit is added even after an exact multiple: a size of 2047 advances by
    // 2048, a size of 2048 by 4096.
    start += 2048 * (static_cast<std::size_t>(fileSizeField(member)) / 2048 + 1);
  }
  offsets.push_back(start);  // the end of the sequence
  return offsets;
}

std::string buildBmpSequence(const std::vector<std::string>& members, char fill) {
  const std::vector<std::size_t> offsets = bmpSequenceOffsets(members);
  std::string out(offsets.back(), fill);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& member = members[i];
    // Growth is needed only when a member runs past the end of the sequence; one that runs past
    // the next start is overwritten there by the next member.
    if (out.size() < offsets[i] + member.size()) out.resize(offsets[i] + member.size(), fill);
    std::copy(member.begin(), member.end(), out.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }
  return out;
}

// Only the first two bytes change, so the size field still places the following members as before;
// the member must have at least two bytes.
std::string withoutSignature(std::string member) {
  member[0] = 'X';
  member[1] = 'X';
  return member;
}

}  // namespace torvex::test
