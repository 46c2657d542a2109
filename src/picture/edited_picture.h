// Pictures as a picture editor saves them (BMP of 1 to 32 bits per pixel, PNG of any kind),
// read into one plain record: the size, every pixel's colour and, for an indexed file, its
// palette in file order and every pixel's index.
#pragma once

#include <cstdint>
#include <string>

#include "common/buffer.h"

namespace torvex {

// No picture wider or higher than this is read, nor one of more pixels than
// MAX_EDITED_PIXELS: the headers are refused before anything is allocated.
inline constexpr uint32_t MAX_EDITED_DIMENSION = 1u << 20;
inline constexpr uint64_t MAX_EDITED_PIXELS = uint64_t{1} << 28;

// Colours are 0xRRGGBB; alpha and the fourth byte of a colour table entry are not read.
struct EditedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  Array<uint32_t> colours;  // width x height, the top row (as a viewer shows it) first
  bool indexed = false;     // a BMP of 1, 4 or 8 bits or a PNG of colour type 3
  uint32_t paletteSize = 0;
  uint32_t palette[256] = {};
  Array<uint8_t> indices;  // when indexed: width x height, in the order of colours
};

// What the headers say, before any pixel is decoded.
struct EditedHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string kind;  // "8-bit BMP (RLE8)", "PNG (indexed, 4 bits)", ...
};

// True with the header's facts when file is a BMP or PNG whose headers are sound; else
// false with the reason in error.
bool readEditedHeader(ByteView file, EditedHeader& header, std::string& error);

// The whole picture. Pictures of more than maxPixels pixels are refused before their
// pixels are decoded. False with the reason in error for a damaged or unsupported file or
// when memory cannot be had.
bool readEditedPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture,
                       std::string& error);

// The BMP and PNG readers behind the two calls above.
bool readBmpHeader(ByteView file, EditedHeader& header, std::string& error);
bool readBmpPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error);
bool readPngHeader(ByteView file, EditedHeader& header, std::string& error);
bool readPngPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error);

// "1A2B3C" for 0x1A2B3C.
std::string colourHex(uint32_t colour);

// The readers' shared texts: a picture of more pixels than they read ("BMP" or "PNG"), and
// a PNG's kind by the colour type and bit depth of its header.
std::string tooLargeText(const char* format, uint32_t width, uint32_t height);
std::string pngKindText(unsigned colourType, unsigned bitDepth);

}  // namespace torvex
