/*
 * Finds where one picture's pixels lie inside the bytes of a raw image or BMP file, and reads or
 * replaces single pixels there in place. locatePicture tells the kind of file by its first bytes
 * and fills a PictureSlot, which the pixel functions then need to find a row and its depth.
 * loadPixel and storePixel deal in stored values, which are palette indices or packed colours;
 * colourOfValue and valueOfColour translate the packed ones. A refusal travels as a SlotFault and
 * becomes text only in slotFaultText.
 */
#include "picture/picture_slot.h"

#include <algorithm>
#include <cstring>

#include "archive/container.h"
#include "common/bytes.h"
#include "image/bmp_layout.h"
#include "image/picture_layout.h"
#include "image/raw_image_layout.h"
#include "picture/bit_fields.h"

namespace torvex {

namespace {

using std::to_string;

// found is a count, so the last valid number is one less: with found at 3, the text names pictures
// 0 to 2.
std::string outOfRange(int index, int found) {
  if (found == 0) return "the file holds no picture";
  if (found == 1) return "picture " + to_string(index) + " is not in the file, which holds picture 0 only";
  return "picture " + to_string(index) + " is not in the file, which holds pictures 0 to " + to_string(found - 1);
}

std::string memberFaultText(BmpMemberFault fault, int index, const BmpMemberPixels& m) {
  const std::string k = "picture " + to_string(index);
  switch (fault) {
    case BmpMemberFault::none: return "";
    case BmpMemberFault::notThere: return outOfRange(index, m.membersFound);
    case BmpMemberFault::headersCut: return k + "'s headers run past the end of the file";
    case BmpMemberFault::headersDamaged:
      return k + "'s headers are damaged (information header of " + to_string(m.infoSize) + " bytes, pixels at " +
             to_string(m.pixelOffsetField) + ")";
    case BmpMemberFault::noRows:
      return k + " is " + to_string(m.widthField) + " x " + to_string(m.heightField) +
             " pixels: it has no rows to replace";
    case BmpMemberFault::topDown:
      return k + " is stored top-down (its height is negative): torvex writes none of its rows";
    case BmpMemberFault::bitCount:
      return k + " has " + to_string(m.bitCount) + " bits per pixel; 1, 4, 8, 16, 24 and 32 can be replaced";
    case BmpMemberFault::compressed:
      return k + " is compressed (compression " + to_string(m.compression) + "): its rows cannot be replaced in place";
    case BmpMemberFault::paletteDoesNotFit:
      return k + "'s colour table (" + to_string(m.paletteFound) + " entries) does not fit before its pixels";
    case BmpMemberFault::paletteCut: return k + "'s colour table runs past the end of the file";
    case BmpMemberFault::bitFieldsDoNotFit: return k + "'s bit fields do not fit before its pixels";
    case BmpMemberFault::bitFieldsCut: return k + "'s bit fields run past the end of the file";
    case BmpMemberFault::bitFieldsEmpty: return k + "'s bit fields are empty";
    case BmpMemberFault::rowsCut: return k + "'s rows run past the end of the file";
  }
  return "";
}

// Picture `index` of a raw image file, found by the converter's own walk.
bool locateRaw(ByteView file, int index, PictureSlot& slot, SlotFault& fault) {
  // The pictures are walked from the first one, and found is the number of the picture in hand
  // until the walk ends, when it is the count of them all.
  const ReadAt read = readerOfBytes(file);
  RawImageWalk walk;
  RawPictureLayout picture;
  int found = 0;
  for (; nextRawPicture(read, walk, picture); ++found) {
    // Tested before the index is compared, so a picture without pixels ends the search even when a
    // later one was asked for; fault.picture can therefore be lower than index.
    if (!picture.hasPixels) {
      fault.error = SlotError::withoutPixels;
      fault.picture = found;
      fault.width = picture.width;
      fault.height = picture.height;
      return false;
    }
    // Earlier pictures are passed over here, so only the one asked for is checked for missing
    // pixels.
    if (found < index) continue;
    const auto pixelsAt = static_cast<uint64_t>(picture.pixelOffset());
    const auto pixels = static_cast<uint64_t>(picture.pixelCount());
    if (file.size - pixelsAt < pixels) {
      fault.error = SlotError::pixelsCut;
      fault.picture = found;
      fault.bytesThere = file.size - pixelsAt;
      fault.bytesNeeded = pixels;
      return false;
    }
    slot.kind = SlotKind::rawImage;
    slot.width = static_cast<uint32_t>(picture.width);
    slot.height = static_cast<uint32_t>(picture.height);
    slot.bitCount = 8;
    slot.paletteOffset = static_cast<uint64_t>(picture.paletteOffset());
    slot.paletteEntries = 256;
    slot.pixelOffset = pixelsAt;
    // A raw picture takes one byte per pixel with no padding, so a row is exactly as long as the
    // picture is wide.
    slot.rowSize = slot.width;
    slot.bottomUp = false;
    return true;
  }
  fault.error = SlotError::notThere;
  fault.found = found;
  return false;
}

// Member `index` of a BMP file, by the one layout of a member's pixels.
bool locateMember(ByteView file, int index, PictureSlot& slot, SlotFault& fault) {
  BmpMemberPixels member;
  // On a fault the whole member record goes into fault, because memberFaultText quotes its fields;
  // slot is left untouched.
  const BmpMemberFault memberFault = locateBmpMember(file.data, file.size, index, member);
  if (memberFault != BmpMemberFault::none) {
    fault.error = SlotError::member;
    fault.memberFault = memberFault;
    fault.member = member;
    return false;
  }
  slot.kind = SlotKind::bmpMember;
  slot.width = member.width;
  slot.height = member.height;
  slot.bitCount = member.bitCount;
  slot.rowSize = member.rowSize;
  slot.pixelOffset = member.pixelOffset;
  slot.bottomUp = true;
  slot.paletteOffset = member.paletteOffset;
  slot.paletteEntries = member.paletteEntries;
  for (int i = 0; i < 3; ++i) slot.masks[i] = member.masks[i];
  return true;
}

}  // namespace

// Texts about the picture asked for use fault.index, while those about the picture where the walk
// stopped use fault.picture.
std::string slotFaultText(const SlotFault& fault) {
  switch (fault.error) {
    case SlotError::none: return "";
    case SlotError::negativeNumber: return "a picture number is never negative";
    case SlotError::fileTooShort: return "the file is too short to hold a picture";
    case SlotError::archive: return "the file is an archive; take the entry out with torvex -X and give its .BIN file";
    case SlotError::unknownKind: return "the file is neither a raw image file nor a BMP file";
    case SlotError::notThere: return outOfRange(fault.index, fault.found);
    case SlotError::withoutPixels:
      return "picture " + to_string(fault.picture) + " is " + to_string(fault.width) + " x " +
             to_string(fault.height) + " pixels: torvex converts no picture from there on";
    case SlotError::pixelsCut:
      return "picture " + to_string(fault.picture) + "'s pixels run past the end of the file (" +
             to_string(fault.bytesThere) + " of " + to_string(fault.bytesNeeded) + " bytes there)";
    case SlotError::member: return memberFaultText(fault.memberFault, fault.index, fault.member);
  }
  return "";
}

// fault is reset first, so one used for an earlier call carries nothing over, and the index is
// kept for the text. The first test that matches decides the outcome.
bool locatePicture(ByteView file, int index, PictureSlot& slot, SlotFault& fault) {
  fault = SlotFault{};
  fault.index = index;
  const auto refuse = [&](SlotError error) {
    fault.error = error;
    return false;
  };
  if (index < 0) return refuse(SlotError::negativeNumber);
  // hasArchiveMagic is given no length, so this check has to come before it.
  if (file.size < 12) return refuse(SlotError::fileTooShort);
  if (hasArchiveMagic(file.data)) return refuse(SlotError::archive);
  if (hasBmpSignature(file.data, file.size)) return locateMember(file, index, slot, fault);
  if (hasRawImageSignature(file.data, file.size)) return locateRaw(file, index, slot, fault);
  return refuse(SlotError::unknownKind);
}

// error is written only on failure.
bool locatePicture(ByteView file, int index, PictureSlot& slot, std::string& error) {
  SlotFault fault;
  if (locatePicture(file, index, slot, fault)) return true;
  error = slotFaultText(fault);
  return false;
}

// Neither this nor storePixel checks bounds: slot must come from a successful locatePicture on the
// same bytes, with x below its width and y below its height.
uint32_t loadPixel(const uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y) {
  const uint8_t* row = file + slot.rowOffset(y);
  switch (slot.bitCount) {
    // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    case 16: return loadLe16(row + 2 * uint64_t{x});
    case 24: return loadBgr(row + 3 * uint64_t{x});
    default: return loadLe32(row + 4 * uint64_t{x});
  }
}

// Takes values in the form loadPixel returns. Pixels narrower than a byte share it with
// neighbours, so those cases read the byte and change only their own bits.
void storePixel(uint8_t* file, const PictureSlot& slot, uint32_t x, uint32_t y, uint32_t value) {
  uint8_t* row = file + slot.rowOffset(y);
  switch (slot.bitCount) {
    case 1: {
      const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
      // Any value other than 0 sets the bit. For x = 10 the bit is 0x20 in byte 1, and the other
      // seven stay as they were.
      row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~bit) | (value != 0 ? bit : 0));
      break;
    }
    case 4:
      if ((x & 1) == 0) {
        // The cast drops what the shift pushes above the byte, so only the value's low four bits
        // count: 0x1A stores 0xA.
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | (value << 4));
      } else {
        row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0xF0) | (value & 0x0F));
      }
      break;
    case 8: row[x] = static_cast<uint8_t>(value); break;
    case 16: storeLe16(row + 2 * uint64_t{x}, static_cast<uint16_t>(value)); break;
    case 24: {
      uint8_t* p = row + 3 * uint64_t{x};
      // Blue goes first, the order in which loadPixel's 24-bit case reads the bytes back.
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      break;
    }
    default: storeLe32(row + 4 * uint64_t{x}, value); break;
  }
}

// For 16, 24 and 32 bits only; with fewer, the value is an index into the palette. At 16 and 32
// bits no mask may be empty, as scaleChannel would then divide by 0.
uint32_t colourOfValue(const PictureSlot& slot, uint32_t value) {
  if (slot.bitCount == 24) return value & 0xFFFFFF;
  return (scaleChannel(value, slot.masks[0]) << 16) | (scaleChannel(value, slot.masks[1]) << 8) |
         scaleChannel(value, slot.masks[2]);
}

// Bits outside the three masks are kept from original: with masks 0x7C00, 0x03E0 and 0x001F,
// colour 0xFF0000 over 0x8000 gives 0xFC00. A field wider than 8 bits loses its low bits on the
// way through a colour: 1023 in ten bits shows as 255 and comes back as 1020.
uint32_t valueOfColour(const PictureSlot& slot, uint32_t colour, uint32_t original) {
  if (slot.bitCount == 24) return colour & 0xFFFFFF;
  const uint32_t fields = slot.masks[0] | slot.masks[1] | slot.masks[2];
  return (original & ~fields) | fieldOfChannel((colour >> 16) & 0xFF, slot.masks[0]) |
         fieldOfChannel((colour >> 8) & 0xFF, slot.masks[1]) | fieldOfChannel(colour & 0xFF, slot.masks[2]);
}

}  // namespace torvex
