#include "image/picture_layout.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "image/bmp_layout.h"
#include "image/raw_image_layout.h"

namespace torvex {

ReadAt readerOfBytes(ByteView bytes) {
  return [bytes](int64_t position, uint8_t* out, std::size_t size) -> std::size_t {
    if (position < 0 || static_cast<uint64_t>(position) >= bytes.size) return 0;
    const std::size_t n = std::min<std::size_t>(size, bytes.size - static_cast<std::size_t>(position));
    std::memcpy(out, bytes.data + position, n);
    return n;
  };
}

bool nextRawPicture(const ReadAt& read, RawImageWalk& walk, RawPictureLayout& picture) {
  if (walk.ended) return false;
  walk.ended = true;
  const int64_t position = walk.position;
  // Two valid headers cannot overlap in their fixed fields, so the set holds at most one
  // entry per 8 bytes of the data; meeting a position again means that the pictures lead
  // back to an earlier one and would repeat without end.
  if (!walk.headerPositions.insert(position).second) return false;
  uint8_t header[RAW_IMAGE_HEADER_SIZE];
  if (read(position, header, sizeof header) < sizeof header) return false;
  if (!hasRawImageSignature(header, sizeof header)) return false;
  if (read(position + static_cast<int64_t>(RAW_IMAGE_HEADER_SIZE), walk.palette, sizeof walk.palette) <
      sizeof walk.palette) {
    return false;
  }
  const int32_t infoField = rawImageInfoOffset(header);
  const int64_t infoAt = infoField >= 0 ? infoField : position + RAW_IMAGE_PALETTE_END;
  uint8_t info[RAW_IMAGE_INFO_SIZE];
  if (read(infoAt, info, sizeof info) < sizeof info) return false;
  picture = RawPictureLayout{};
  picture.headerOffset = position;
  picture.infoOffset = infoAt;
  const RawImageInfo dimensions = readRawImageInfo(info);
  picture.width = dimensions.width;
  picture.height = dimensions.height;
  picture.hasPixels = picture.width > 0 && picture.height > 0;
  // Past the end of the data the next header comes up short, as it does at the end.
  walk.ended = !picture.hasPixels;
  walk.position = picture.pixelOffset() + picture.pixelCount();
  return true;
}

std::vector<RawPictureLayout> rawImagePictures(const ReadAt& read) {
  std::vector<RawPictureLayout> pictures;
  RawImageWalk walk;
  RawPictureLayout picture;
  while (nextRawPicture(read, walk, picture)) pictures.push_back(picture);
  return pictures;
}

std::vector<BmpMemberLayout> bmpSequenceMembers(const ReadAt& read) {
  std::vector<BmpMemberLayout> members;
  int64_t position = 0;
  for (;;) {
    uint8_t headers[BMP_HEADERS_SIZE];
    if (read(position, headers, sizeof headers) < sizeof headers) break;
    if (!hasBmpSignature(headers, sizeof headers)) break;
    const uint8_t* info = headers + BMP_FILE_HEADER_SIZE;
    // Headers no real member has end the sequence, as they end its conversion.
    MemberLayout layout;
    if (!readMemberLayout(headers, info, layout)) break;
    BmpMemberLayout member;
    member.offset = position;
    member.fileSize = loadLe32(headers + BMP_FILE_SIZE_AT);
    member.width = loadLeS32(info + BMP_WIDTH_AT);
    member.height = loadLeS32(info + BMP_HEIGHT_AT);
    member.bitsPerPixel = loadLe16(info + BMP_BIT_COUNT_AT);
    members.push_back(member);
    position = nextMemberStart(position, member.fileSize);
  }
  return members;
}

}  // namespace torvex
