// Where the pictures of a raw image file and the members of a BMP sequence lie, found by
// the same steps the converters take through such a file, over bytes read at any position
// (a file, or an archive entry's decoded bytes). Nothing is converted or printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "common/buffer.h"
#include "image/raw_image_layout.h"

namespace torvex {

// Copies up to size bytes from position into out; fewer only at the end of the data.
using ReadAt = std::function<std::size_t(int64_t position, uint8_t* out, std::size_t size)>;

// Reads of bytes in memory, whose end is the end of the data. The bytes must outlive it.
ReadAt readerOfBytes(ByteView bytes);

struct RawPictureLayout {
  int64_t headerOffset = 0;
  int64_t infoOffset = 0;  // where the width and height were read (4 bytes before them)
  int16_t width = 0;
  int16_t height = 0;
  // False for a picture without pixels (a width or height of 0 or less): its BMP file is
  // created but the conversion fails there, and no later picture is converted.
  bool hasPixels = true;

  int64_t paletteOffset() const { return headerOffset + static_cast<int64_t>(RAW_IMAGE_HEADER_SIZE); }
  int64_t pixelOffset() const { return infoOffset + static_cast<int64_t>(RAW_IMAGE_INFO_SIZE); }
  // width x height bytes, the top row first (0 for a picture without pixels).
  int64_t pixelCount() const { return hasPixels ? int64_t{width} * height : 0; }
};

// Where a walk over the pictures of raw image data stands.
struct RawImageWalk {
  int64_t position = 0;                // of the next header
  std::set<int64_t> headerPositions;   // every header read so far
  bool ended = false;
  uint8_t palette[PALETTE_SIZE] = {};  // the palette of the picture last found
};

// The one walk over the pictures of raw image data, in the order the converter writes
// them: a header, a palette, the information at the header's position (behind the palette
// when that position is negative), then the pixels; the next header follows the pixels.
// The walk ends (false) at a short or foreign header, a short palette or information, or a
// header position met before; a picture without pixels is the last one found.
bool nextRawPicture(const ReadAt& read, RawImageWalk& walk, RawPictureLayout& picture);

// Every picture of raw image data, by nextRawPicture.
std::vector<RawPictureLayout> rawImagePictures(const ReadAt& read);

struct BmpMemberLayout {
  int64_t offset = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t fileSize = 0;  // the file size field, which spaces the members
};

// The members of a BMP sequence: a member whose 54 header bytes are there, begin with "BM"
// and pass the converter's check of a member's headers, the next at its start + 2048 x
// (floor(file size / 2048) + 1), until none is found.
std::vector<BmpMemberLayout> bmpSequenceMembers(const ReadAt& read);

}  // namespace torvex
