// Builders for BMP files as the game stores them: single members of any bit count and
// sequences of members on 2048-byte boundaries, well-formed or damaged on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test {

// Byte `column` of stored row `row` (row 0 is the first stored, the bottom of the picture).
using PixelGenerator = std::function<uint8_t(uint32_t row, uint32_t column)>;

struct BmpMemberShape {
  int32_t width = 8;
  int32_t height = 4;
  uint16_t bitCount = 8;
  // Bytes between the information header and the rows (the colour table); the pixel-row
  // offset field is 54 + blockSize unless pixelOffsetField says otherwise.
  uint32_t blockSize = 1024;
  // The bytes of the block; empty: a pattern from `seed`. Cut or padded to blockSize.
  std::string block;
  PixelGenerator pixel;  // empty: a pattern from `seed` that differs from row to row
  uint8_t seed = 0;
  // Rows actually stored; nullopt: all of them (a negative height stores none).
  std::optional<uint32_t> storedRows;
  // Field overrides for damaged or unusual members; nullopt: the true value.
  std::optional<uint32_t> fileSizeField;
  std::optional<uint32_t> pixelOffsetField;
  uint32_t compression = 0;
};

// Bytes per stored row: width x bits rounded up to whole 32-bit words.
uint32_t bmpRowSize(int32_t width, uint16_t bitCount);

// One BMP file: file header, 40-byte information header, block, rows.
std::string buildBmpMember(const BmpMemberShape& shape);

// The stored rows of the member buildBmpMember(shape) makes, in file order (bottom row first).
std::vector<std::string> bmpMemberRows(const BmpMemberShape& shape);

// A member's pixel rows as they lie in its bytes: `count` rows of `rowSize` from `offset`.
std::vector<std::string> rowsAt(const std::string& file, std::size_t offset, std::size_t rowSize,
                                std::size_t count);

// The member's file size field, as the tool reads it to space the members.
uint32_t fileSizeField(const std::string& member);

// Members laid one after another: each is followed by fill up to its start + 2048 x
// (floor(file size field / 2048) + 1), the last one too, so the sequence ends on a boundary.
// A member shorter than its field leaves the fill to cover the difference; one longer than
// the spacing overlaps the next (its bytes win).
std::string buildBmpSequence(const std::vector<std::string>& members, char fill = '\xEE');

// Where each member of buildBmpSequence(members) begins.
std::vector<std::size_t> bmpSequenceOffsets(const std::vector<std::string>& members);

// The member with its "BM" signature replaced, so that no member is found there.
std::string withoutSignature(std::string member);

}  // namespace torvex::test
