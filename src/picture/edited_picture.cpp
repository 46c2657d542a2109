/*
 * Tells a BMP from a PNG by its first bytes, passes the file to that format's reader, and builds
 * the texts the readers share. A picture is read only after its header has been accepted, so a
 * file of neither kind, or with refused headers, stops there with the reason in error.
 */
#include "picture/edited_picture.h"

#include <cstdio>

namespace torvex {

// The kind is told by the first bytes: "BM", or the start of the PNG signature.
bool readEditedHeader(ByteView file, EditedHeader& header, std::string& error) {
  if (file.size >= 2 && file.data[0] == 'B' && file.data[1] == 'M') return readBmpHeader(file, header, error);
  if (file.size >= 4 && file.data[0] == 0x89 && file.data[1] == 'P' && file.data[2] == 'N' &&
      file.data[3] == 'G') {
    return readPngHeader(file, header, error);
  }
  error = "it is neither a BMP nor a PNG file";
  return false;
}

bool readEditedPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error) {
  EditedHeader header;
  if (!readEditedHeader(file, header, error)) return false;
  // One byte is enough here: readEditedHeader has just accepted the file, so it is not empty and
  // starts with 'B' or 0x89.
  if (file.data[0] == 'B') return readBmpPicture(file, maxPixels, picture, error);
  return readPngPicture(file, maxPixels, picture, error);
}

std::string colourHex(uint32_t colour) {
  char text[8];
  // The mask keeps the text to six digits, which fit the eight characters with their final zero:
  // 0xFF1A2B3C gives "1A2B3C".
  std::snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
  return text;
}

std::string tooLargeText(const char* format, uint32_t width, uint32_t height) {
  char text[128];
  std::snprintf(text, sizeof text, "the %s picture is %u x %u pixels, larger than torvex-pack reads", format, width,
                height);
  return text;
}

std::string pngKindText(unsigned colourType, unsigned bitDepth) {
  // The colour types of the PNG header.
  const char* type = "unknown colour type";
  switch (colourType) {
    case 0: type = "grey"; break;
    case 2: type = "RGB"; break;
    case 3: type = "indexed"; break;
    case 4: type = "grey and alpha"; break;
    case 6: type = "RGBA"; break;
    default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "PNG (%s, %u bits)", type, bitDepth);
  return text;
}

}  // namespace torvex
