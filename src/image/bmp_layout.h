// BMP file layouts: the 8-bit files the tool writes, and the members of a BMP sequence (BMP
// files laid one after another, each on a multiple of 2048 bytes from the start of the file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/walk.h"
#include "platform/file.h"

namespace torvex {

inline constexpr int32_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr int32_t BMP_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t BMP_HEADERS_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
// Where the first pixel row of an 8-bit file starts: both headers and the 1024-byte colour
// table.
inline constexpr int32_t BMP_DATA_OFFSET = 1078;

// Fields of the file header (offsets from the file's first byte).
inline constexpr std::size_t BMP_FILE_SIZE_AT = 2;
inline constexpr std::size_t BMP_PIXEL_OFFSET_AT = 10;
// Fields of the information header (offsets from its own first byte).
inline constexpr std::size_t BMP_WIDTH_AT = 4;
inline constexpr std::size_t BMP_HEIGHT_AT = 8;
inline constexpr std::size_t BMP_BIT_COUNT_AT = 14;
// Pixel rows further from a member's start than this are beyond what the tool copies.
inline constexpr uint32_t BMP_MAX_PIXEL_OFFSET = 32767;

// True when the bytes (size of them) begin with "BM".
inline bool hasBmpSignature(const uint8_t* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Bytes per stored 8-bit row: the width rounded up to a multiple of 4 (0 for a width below 1).
int64_t bmpRowStride(int32_t width);

// The member after one that starts at `start` begins on the next multiple of 2048 behind
// the end its file size field gives, never directly at that end.
int64_t nextMemberStart(int64_t start, uint32_t fileSize);

// What the two headers of a member say, in types that hold every value they can give.
struct MemberLayout {
  uint32_t fileSize = 0;   // as read; spaces the members and sizes the output
  uint32_t blockSize = 0;  // the colour table: every byte between the headers and the rows
  int32_t height = 0;      // as read
  uint32_t rows = 0;       // rows copied: the height when it is positive, else none
  uint64_t rowSize = 0;    // bytes per stored row, a whole number of 32-bit words
};

// The one check of a member's headers. False for headers no real member has: rows that
// would start inside the headers or beyond the supported offsets, a negative width, rows of
// no bytes, or rows that could not fit in a file a 32-bit size describes.
bool readMemberLayout(const uint8_t* fileHeader, const uint8_t* infoHeader, MemberLayout& layout);

// Brings a sequence standing at member 0 to member `index`, reading only the 14-byte file
// header of each member passed over. The stream then stands at the wanted member (or, when
// it is not reached, where it stood). The end of the file, or a position without "BM", ends
// the members.
SeekResult seekBmpMember(InputFile& stream, int index, WalkObserver& observer);

// Where the pixels and colours of one member of a BMP file lie, for reading and writing its
// pixels in place. Offsets count from the file's first byte.
struct BmpMemberPixels {
  int membersFound = 0;  // members met before the walk stopped (for a member not there)
  int32_t widthField = 0;
  int32_t heightField = 0;
  uint32_t infoSize = 0;
  uint32_t pixelOffsetField = 0;  // from the member's start
  uint32_t compression = 0;
  uint64_t paletteFound = 0;      // entries the colour table would hold
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitCount = 0;
  uint64_t rowSize = 0;           // bytes per stored row, a whole number of 32-bit words
  uint64_t pixelOffset = 0;       // the bottom row's first byte
  uint64_t paletteOffset = 0;     // members of 8 bits or fewer
  uint32_t paletteEntries = 0;
  uint32_t masks[3] = {};         // red, green, blue of a 16- or 32-bit member
};

// Why a member's pixels cannot be read or written in place.
enum class BmpMemberFault {
  none,
  notThere,            // the file holds membersFound members only
  headersCut,          // the file ends inside the member's headers
  headersDamaged,      // information header or pixel offset no member has
  noRows,              // a width of 0 or less, or a height of 0
  topDown,             // a negative height: the converter writes none of its rows
  bitCount,            // not 1, 4, 8, 16, 24 or 32 bits per pixel
  compressed,          // compressed other than by bit fields of 16 or 32 bits
  paletteDoesNotFit,   // the colour table does not fit before the pixels
  paletteCut,          // the file ends inside the colour table
  bitFieldsDoNotFit,
  bitFieldsCut,        // the file ends inside the bit fields
  bitFieldsEmpty,
  rowsCut,             // the rows run past the end of the file
};

// Member `index` of the BMP file in data (size bytes): members are found by their 14-byte
// headers on the spacing nextMemberStart gives, as the converter walks to the member -N
// asks for.
BmpMemberFault locateBmpMember(const uint8_t* data, uint64_t size, int index, BmpMemberPixels& member);

}  // namespace torvex
