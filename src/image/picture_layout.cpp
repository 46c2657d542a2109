#include "image/picture_layout.h"

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "image/bmp_layout.h"
#include "image/raw_image_layout.h"

namespace torvex {

std::vector<RawPictureLayout> rawImagePictures(const ReadAt& read, int64_t size) {
  std::vector<RawPictureLayout> pictures;
  std::set<int64_t> headerPositions;
  int64_t position = 0;
  for (;;) {
    if (!headerPositions.insert(position).second) break;
    uint8_t header[RAW_IMAGE_HEADER_SIZE];
    if (read(position, header, sizeof header) < sizeof header) break;
    if (!hasRawImageSignature(header, sizeof header)) break;
    uint8_t palette[PALETTE_SIZE];
    if (read(position + 12, palette, sizeof palette) < sizeof palette) break;
    const int32_t infoField = rawImageInfoOffset(header);
    const int64_t infoAt = infoField >= 0 ? infoField : position + 12 + PALETTE_SIZE;
    uint8_t info[RAW_IMAGE_INFO_SIZE];
    if (read(infoAt, info, sizeof info) < sizeof info) break;
    RawPictureLayout picture;
    picture.headerOffset = position;
    picture.infoOffset = infoAt;
    const RawImageInfo dimensions = readRawImageInfo(info);
    picture.width = dimensions.width;
    picture.height = dimensions.height;
    picture.hasPixels = picture.width > 0 && picture.height > 0;
    pictures.push_back(picture);
    if (!picture.hasPixels) break;
    // The pixels are read row by row; at the end of the data the reads come up short and
    // the position stays at the end.
    const int64_t pixelsAt = infoAt + static_cast<int64_t>(RAW_IMAGE_INFO_SIZE);
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    position = pixelsAt + std::clamp<int64_t>(size - pixelsAt, 0, pixels);
  }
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
