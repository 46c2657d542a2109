#include "image/bmp_layout.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/sector.h"

namespace torvex {

int64_t bmpRowStride(int32_t width) {
  if (width <= 0) return 0;
  return (static_cast<int64_t>(width) + 3) / 4 * 4;
}

int64_t nextMemberStart(int64_t start, uint32_t fileSize) {
  return start + static_cast<int64_t>(SECTOR_SIZE) * (static_cast<int64_t>(fileSize / SECTOR_SIZE) + 1);
}

bool readMemberLayout(const uint8_t* fileHeader, const uint8_t* infoHeader, MemberLayout& layout) {
  layout.fileSize = loadLe32(fileHeader + BMP_FILE_SIZE_AT);
  const uint32_t pixelOffset = loadLe32(fileHeader + BMP_PIXEL_OFFSET_AT);
  if (pixelOffset < BMP_HEADERS_SIZE || pixelOffset > BMP_MAX_PIXEL_OFFSET) return false;
  layout.blockSize = pixelOffset - BMP_HEADERS_SIZE;

  const int32_t width = loadLeS32(infoHeader + BMP_WIDTH_AT);
  if (width < 0) return false;
  const uint16_t bitCount = loadLe16(infoHeader + BMP_BIT_COUNT_AT);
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
  const SeekResult result = seekItem(
      position, index,
      [&](int64_t start, int64_t& next) {
        uint8_t header[BMP_FILE_HEADER_SIZE];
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

}  // namespace torvex
