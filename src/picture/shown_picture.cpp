#include "picture/shown_picture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "image/raw_image_layout.h"
#include "picture/edited_picture.h"

namespace torvex {

// The picture as torvex's BMP of it shows it without -A or -R: the raw palette and indices,
// the top row first; pixels past the end of the data have the index 255, as torvex gives
// them.
bool rawPictureImage(ByteView data, const RawPictureLayout& layout, PngImage& image) {
  image.width = static_cast<uint32_t>(layout.width);
  image.height = static_cast<uint32_t>(layout.height);
  image.indexed = true;
  const uint8_t* palette = data.data + layout.headerOffset + RAW_IMAGE_HEADER_SIZE;
  for (int i = 0; i < 256; ++i) image.palette.push_back(loadBgr(palette + 4 * i));
  const uint64_t count = uint64_t{image.width} * image.height;
  if (!image.pixels.allocate(count)) return false;
  const uint64_t from = static_cast<uint64_t>(layout.infoOffset) + RAW_IMAGE_INFO_SIZE;
  const uint64_t there = from >= data.size ? 0 : std::min<uint64_t>(count, data.size - from);
  if (there != 0) std::memcpy(image.pixels.data(), data.data + from, there);
  std::memset(image.pixels.data() + there, 0xFF, count - there);
  return true;
}

// A member as a viewer shows it: 8 bits or fewer as its palette and indices, more as RGB.
bool memberImage(ByteView data, const PictureSlot& slot, PngImage& image) {
  image.width = slot.width;
  image.height = slot.height;
  image.indexed = slot.bitCount <= 8;
  const uint64_t count = uint64_t{slot.width} * slot.height;
  if (!image.pixels.allocate(image.indexed ? count : count * 3)) return false;
  uint32_t highest = 0;
  uint8_t* out = image.pixels.data();
  if (slot.bitCount == 8) {
    // One index a byte: whole rows at a time.
    for (uint32_t y = 0; y < slot.height; ++y, out += slot.width) {
      const uint8_t* row = data.data + slot.rowOffset(y);
      std::memcpy(out, row, slot.width);
      highest = std::max<uint32_t>(highest, *std::max_element(row, row + slot.width));
    }
  }
  for (uint32_t y = 0; slot.bitCount != 8 && y < slot.height; ++y) {
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t value = loadPixel(data.data, slot, x, y);
      if (image.indexed) {
        *out++ = static_cast<uint8_t>(value);
        highest = std::max(highest, value);
      } else {
        const uint32_t colour = colourOfValue(slot, value);
        *out++ = static_cast<uint8_t>(colour >> 16);
        *out++ = static_cast<uint8_t>(colour >> 8);
        *out++ = static_cast<uint8_t>(colour);
      }
    }
  }
  if (image.indexed) {
    for (uint32_t i = 0; i < slot.paletteEntries; ++i) {
      image.palette.push_back(loadBgr(data.data + slot.paletteOffset + 4 * uint64_t{i}));
    }
    // An index beyond a short colour table shows black, as viewers show it.
    while (image.palette.size() <= highest) image.palette.push_back(0);
  }
  return true;
}

// A member as the BMP reader of edited pictures decodes it, whatever its coding.
bool decodedMemberImage(ByteView data, const BmpMemberLayout& member, PngImage& image) {
  const uint64_t from = std::min<uint64_t>(data.size, static_cast<uint64_t>(member.offset));
  const uint64_t end = std::min<uint64_t>(data.size, from + member.fileSize);
  EditedPicture picture;
  std::string error;
  if (!readBmpPicture({data.data + from, static_cast<std::size_t>(end - from)}, MAX_EDITED_PIXELS, picture, error)) {
    return false;
  }
  image.width = picture.width;
  image.height = picture.height;
  image.indexed = picture.indexed;
  const uint64_t count = uint64_t{picture.width} * picture.height;
  if (!image.pixels.allocate(picture.indexed ? count : 3 * count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (picture.indexed) {
      image.pixels[i] = picture.indices[i];
    } else {
      image.pixels[3 * i] = static_cast<uint8_t>(picture.colours[i] >> 16);
      image.pixels[3 * i + 1] = static_cast<uint8_t>(picture.colours[i] >> 8);
      image.pixels[3 * i + 2] = static_cast<uint8_t>(picture.colours[i]);
    }
  }
  if (picture.indexed) image.palette.assign(picture.palette, picture.palette + std::max<uint32_t>(picture.paletteSize, 1));
  return true;
}

}  // namespace torvex
