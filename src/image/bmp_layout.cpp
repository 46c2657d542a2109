/*
 * Computes and checks where the parts of BMP files lie: padded rows, the members of a sequence,
 * their headers, colours and pixels. A member can be reached in a stream with seekBmpMember or in
 * memory with locateBmpMember; both step with nextMemberStart, so they must keep using the same
 * spacing to agree on member numbers. Both walks trust the size field for the step and look only
 * at the file header of members passed over. The full header checks apply to the wanted member
 * alone.
 */
#include "image/bmp_layout.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/sector.h"

namespace torvex {

int64_t bmpRowStride(int32_t width) {
  if (width <= 0) return 0;
  // Widened before adding, so the largest width cannot overflow. A width of 5 gives 8, and 8 stays
  // 8.
  return (static_cast<int64_t>(width) + 3) / 4 * 4;
}

int64_t nextMemberStart(int64_t start, uint32_t fileSize) {
  // Whole sectors plus one: a size of 2047 steps 2048 bytes, but 2048 steps 4096. Even a size of 0
  // moves on, so a walk cannot stand still, and 64-bit arithmetic holds the largest size field.
  return start + static_cast<int64_t>(SECTOR_SIZE) * (static_cast<int64_t>(fileSize / SECTOR_SIZE) + 1);
}

// Fills layout as it goes, so after false the fields may be partly set and must not be used.
bool readMemberLayout(const uint8_t* fileHeader, const uint8_t* infoHeader, MemberLayout& layout) {
  layout.fileSize = loadLe32(fileHeader + BMP_FILE_SIZE_AT);
  const uint32_t pixelOffset = loadLe32(fileHeader + BMP_PIXEL_OFFSET_AT);
  // The lower bound also keeps the subtraction below from wrapping. An offset of 54 means no
  // colour table, 1078 one of 1024 bytes.
  if (pixelOffset < BMP_HEADERS_SIZE || pixelOffset > BMP_MAX_PIXEL_OFFSET) return false;
  layout.blockSize = pixelOffset - BMP_HEADERS_SIZE;

  const int32_t width = loadLeS32(infoHeader + BMP_WIDTH_AT);
  if (width < 0) return false;
  const uint16_t bitCount = loadLe16(infoHeader + BMP_BIT_COUNT_AT);
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words
  // or 16 bytes. A width or bit count of 0 gives 0, refused next.
  layout.rowSize = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  if (layout.rowSize == 0 || layout.rowSize > UINT32_MAX) return false;

  layout.height = loadLeS32(infoHeader + BMP_HEIGHT_AT);
  layout.rows = layout.height > 0 ? static_cast<uint32_t>(layout.height) : 0;
  // Counting one row even for none keeps the row buffer bounded.
  uint64_t memberSize = 0;
  return mulAddWithin(layout.rowSize, std::max<uint64_t>(layout.rows, 1),
                      BMP_HEADERS_SIZE + layout.blockSize, UINT32_MAX, memberSize);
}

SeekResult seekBmpMember(InputFile& stream, int index, WalkObserver& observer) {
  const int64_t from = stream.position();
  int64_t position = from;
  // seekItem runs the walk and calls the lambda for each member to pass over; false from the
  // lambda ends the members there.
  const SeekResult result = seekItem(
      position, index,
      [&](int64_t start, int64_t& next) {
        uint8_t header[BMP_FILE_HEADER_SIZE];
        // The order matters: the signature is looked at only after a full header was read, never
        // in a partly filled buffer.
        if (!stream.seekAbsolute(start) || stream.read(header, sizeof header) < sizeof header ||
            !hasBmpSignature(header, sizeof header)) {
          return false;
        }
        next = nextMemberStart(start, loadLe32(header + BMP_FILE_SIZE_AT));
        return true;
      },
      observer);
  // The caller reads the wanted member's header again.
  stream.seekAbsolute(result.end == SeekEnd::reached ? position : from);
  return result;
}

namespace {

// Comparing pos with size first keeps the subtraction from wrapping when a size field led past the
// end. All 14 header bytes are required, not just the two letters, because the walk reads the size
// field next.
bool hasBm(const uint8_t* data, uint64_t size, uint64_t pos) {
  return pos <= size && size - pos >= BMP_FILE_HEADER_SIZE && hasBmpSignature(data + pos, 2);
}

}  // namespace

// The slot is filled step by step, and fields that do not apply keep their old values (a 24-bit
// member sets neither masks nor palette), so pass a fresh one. An index below 0 acts as 0.
BmpMemberFault locateBmpMember(const uint8_t* data, uint64_t size, int index, BmpMemberPixels& slot) {
  uint64_t start = 0;
  for (int member = 0; member < index; ++member) {
    if (!hasBm(data, size, start)) {
      slot.membersFound = member;
      return BmpMemberFault::notThere;
    }
    const uint32_t fileSize = loadLe32(data + start + BMP_FILE_SIZE_AT);
    start = static_cast<uint64_t>(nextMemberStart(static_cast<int64_t>(start), fileSize));
  }
  if (!hasBm(data, size, start)) {
    slot.membersFound = index;
    return BmpMemberFault::notThere;
  }
  if (size - start < BMP_HEADERS_SIZE) return BmpMemberFault::headersCut;
  const uint8_t* m = data + start;
  // Offsets count from the member's start, so information header fields lie 14 further than the
  // header's constants: the width is at 14 + 4 = 18.
  const uint32_t pixelOffset = loadLe32(m + 10);
  const uint32_t infoSize = loadLe32(m + 14);
  const int32_t width = loadLeS32(m + 18);
  const int32_t height = loadLeS32(m + 22);
  const uint16_t bitCount = loadLe16(m + 28);
  const uint32_t compression = loadLe32(m + 30);
  const uint32_t coloursUsed = loadLe32(m + 46);
  // The raw fields are stored before they are judged, so they are available to the caller along
  // with a fault.
  slot.widthField = width;
  slot.heightField = height;
  slot.infoSize = infoSize;
  slot.pixelOffsetField = pixelOffset;
  slot.bitCount = bitCount;
  slot.compression = compression;
  // The sum is made in 64 bits so that a huge infoSize cannot wrap past the test. Passing it
  // guarantees that tableAt is at most pixelOffset, which the palette subtraction below needs.
  if (pixelOffset < BMP_HEADERS_SIZE || pixelOffset > BMP_MAX_PIXEL_OFFSET || infoSize < BMP_INFO_HEADER_SIZE ||
      BMP_FILE_HEADER_SIZE + uint64_t{infoSize} > pixelOffset) {
    return BmpMemberFault::headersDamaged;
  }
  // Every field read below lies inside the file: the information header whole, then the bit
  // fields or the colour table before the rows.
  if (size - start < BMP_FILE_HEADER_SIZE + uint64_t{infoSize}) return BmpMemberFault::headersCut;
  if (width <= 0 || height == 0) return BmpMemberFault::noRows;
  if (height < 0) return BmpMemberFault::topDown;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    return BmpMemberFault::bitCount;
  }
  const bool bitFields = compression == 3 && (bitCount == 16 || bitCount == 32);
  if (compression != 0 && !bitFields) return BmpMemberFault::compressed;
  slot.width = static_cast<uint32_t>(width);
  slot.height = static_cast<uint32_t>(height);
  slot.rowSize = (uint64_t{slot.width} * bitCount + 31) / 32 * 4;
  slot.pixelOffset = start + pixelOffset;
  const uint64_t tableAt = BMP_FILE_HEADER_SIZE + uint64_t{infoSize};
  if (bitCount <= 8) {
    const uint32_t capacity = 1u << bitCount;
    const uint64_t room = (pixelOffset - tableAt) / 4;
    uint64_t entries = coloursUsed != 0 ? coloursUsed : capacity;
    // With no count given, the table is cut to the space before the rows: an 8-bit member with a
    // 40-byte header and pixel offset 118 gets (118 - 54) / 4 = 16 entries, not 256. A stated
    // count is never cut; if it is too large it is a fault.
    if (coloursUsed == 0 && entries > room) entries = room;
    slot.paletteFound = entries;
    if (coloursUsed > capacity || entries > room || entries == 0) return BmpMemberFault::paletteDoesNotFit;
    if (size - start - tableAt < 4 * entries) return BmpMemberFault::paletteCut;
    slot.paletteOffset = start + tableAt;
    slot.paletteEntries = static_cast<uint32_t>(entries);
  } else if (bitFields) {
    // The masks lie at 54 either way: right behind a 40-byte header, or as fields within a longer
    // one.
    const uint64_t masksAt = infoSize == BMP_INFO_HEADER_SIZE ? tableAt : BMP_HEADERS_SIZE;
    if (masksAt + 12 > pixelOffset) return BmpMemberFault::bitFieldsDoNotFit;
    if (size - start < masksAt + 12) return BmpMemberFault::bitFieldsCut;
    for (int i = 0; i < 3; ++i) slot.masks[i] = loadLe32(m + masksAt + 4 * i);
    if (slot.masks[0] == 0 || slot.masks[1] == 0 || slot.masks[2] == 0) return BmpMemberFault::bitFieldsEmpty;
  } else if (bitCount == 16) {
    slot.masks[0] = 0x7C00;
    slot.masks[1] = 0x03E0;
    slot.masks[2] = 0x001F;
  } else if (bitCount == 32) {
    slot.masks[0] = 0xFF0000;
    slot.masks[1] = 0x00FF00;
    slot.masks[2] = 0x0000FF;
  }
  // Cannot wrap: a row is below 2^33 bytes and the height below 2^31.
  const uint64_t rowsBytes = slot.rowSize * slot.height;
  if (slot.pixelOffset > size || size - slot.pixelOffset < rowsBytes) return BmpMemberFault::rowsCut;
  return BmpMemberFault::none;
}

}  // namespace torvex
