#include "image/picture_layout.h"

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "common/constants.h"
#include "image/raw_image.h"

namespace torvex {

std::vector<RawPictureLayout> rawImagePictures(const ReadAt& read, int64_t size) {
  std::vector<RawPictureLayout> pictures;
  std::set<int64_t> headerPositions;
  int64_t position = 0;
  for (;;) {
    if (!headerPositions.insert(position).second) break;
    uint8_t header[RAW_IMAGE_HEADER_SIZE];
    if (read(position, header, sizeof header) < sizeof header) break;
    if (loadLeS32(header) != RAW_IMAGE_HEADER_VALUE || loadLeS32(header + 4) != RAW_IMAGE_PALETTE_END) break;
    uint8_t palette[PALETTE_SIZE];
    if (read(position + 12, palette, sizeof palette) < sizeof palette) break;
    const int32_t infoField = loadLeS32(header + 8);
    const int64_t infoAt = infoField >= 0 ? infoField : position + 12 + PALETTE_SIZE;
    uint8_t info[RAW_IMAGE_INFO_SIZE];
    if (read(infoAt, info, sizeof info) < sizeof info) break;
    RawPictureLayout picture;
    picture.headerOffset = position;
    picture.infoOffset = infoAt;
    picture.width = loadLeS16(info + 4);
    picture.height = loadLeS16(info + 6);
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
    uint8_t headers[54];
    if (read(position, headers, sizeof headers) < sizeof headers) break;
    if (headers[0] != 'B' || headers[1] != 'M') break;
    BmpMemberLayout member;
    member.offset = position;
    member.fileSize = loadLe32(headers + 2);
    member.width = loadLeS32(headers + 14 + 4);
    member.height = loadLeS32(headers + 14 + 8);
    member.bitsPerPixel = loadLe16(headers + 14 + 14);
    members.push_back(member);
    position += static_cast<int64_t>(SECTOR_SIZE) * (member.fileSize / SECTOR_SIZE + 1);
  }
  return members;
}

}  // namespace torvex
