// Where one picture lies in a file that torvex converts: picture K of a raw image file
// (header, palette, information, pixels, the pictures one after another) or member K of a
// BMP file (BMP pictures on 2048-byte boundaries), numbered as torvex numbers its outputs.
#pragma once

#include <cstdint>
#include <string>

#include "common/buffer.h"
#include "image/bmp_layout.h"

namespace torvex {

enum class SlotKind { rawImage, bmpMember };

struct PictureSlot {
  SlotKind kind = SlotKind::rawImage;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitCount = 8;  // 8 for a raw image; a member's own depth
  // The colour table: entries of 4 bytes (blue, green, red, a fourth byte). None for a
  // member of 16, 24 or 32 bits.
  uint64_t paletteOffset = 0;
  uint32_t paletteEntries = 0;
  // The pixels: rows of rowSize bytes from pixelOffset, the bottom row first for a BMP
  // member, the top row first for a raw image.
  uint64_t pixelOffset = 0;
  uint64_t rowSize = 0;
  bool bottomUp = false;
  uint32_t masks[3] = {};  // red, green, blue of a 16- or 32-bit member

  // Where the row a viewer shows as row y (0 at the top) starts.
  uint64_t rowOffset(uint32_t y) const {
    return pixelOffset + rowSize * (bottomUp ? height - 1 - y : y);
  }
};

// Why a picture cannot be replaced in place.
enum class SlotError {
  none,
  negativeNumber,
  fileTooShort,      // fewer than 12 bytes
  archive,           // an archive, not one of its entries
  unknownKind,       // neither a raw image file nor a BMP file
  notThere,          // the file holds `found` pictures only
  withoutPixels,     // a raw picture up to the wanted one has no pixels
  pixelsCut,         // the raw picture's pixels run past the end of the file
  member,            // a BMP member that cannot be replaced: memberFault tells why
};

// The error and the values its text names.
struct SlotFault {
  SlotError error = SlotError::none;
  int index = 0;    // the picture asked for
  int picture = 0;  // the picture the fault is in
  int found = 0;    // notThere: pictures the file holds
  int32_t width = 0;
  int32_t height = 0;
  uint64_t bytesThere = 0;   // pixelsCut
  uint64_t bytesNeeded = 0;  // pixelsCut
  BmpMemberFault memberFault = BmpMemberFault::none;
  BmpMemberPixels member;
};

// The one table of the faults' texts.
std::string slotFaultText(const SlotFault& fault);

// Finds picture `index` in file. False with the reason in error when the file is of
// neither kind, holds no such picture, or the picture cannot be replaced in place (its
// pixels or colour table run past the end of the file, a compressed member, ...).
bool locatePicture(ByteView file, int index, PictureSlot& slot, SlotFault& fault);
bool locatePicture(ByteView file, int index, PictureSlot& slot, std::string& error);

// The palette index of pixel (x, y), y counted from the top; for members of more than 8
// bits the pixel's value (up to 32 bits).
uint32_t loadPixel(const uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y);
void storePixel(uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y, uint32_t value);

// The colour (0xRRGGBB) a pixel value of a 16-, 24- or 32-bit member shows, and the value
// that shows `colour`, the bits outside the colour fields taken from `original`.
uint32_t colourOfValue(const PictureSlot& slot, uint32_t value);
uint32_t valueOfColour(const PictureSlot& slot, uint32_t colour, uint32_t original);

}  // namespace torvex
