// Picture files as editors write them, for the tests of torvex-pack: BMP files of any bit
// count, header size and row order, and PNG files (stored deflate blocks) of any colour type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::test {

struct EditedBmpLayout {
  int32_t width = 4;
  int32_t height = 2;
  uint16_t bitCount = 8;
  uint32_t infoSize = 40;     // 40, 108 or 124
  bool topDown = false;       // a negative height, rows stored top row first
  bool bitFields = false;     // 16 or 32 bits with masks
  uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  std::vector<uint32_t> palette;  // 0xRRGGBB, for 1 to 8 bits
  // width x height values, the top row first: palette indices, or for 16 and 32 bits the
  // pixel's stored value, or for 24 bits 0xRRGGBB.
  std::vector<uint32_t> pixels;
};

std::string encodeEditedBmp(const EditedBmpLayout& layout);

// An RLE-coded BMP (compression 1 for 8 bits, 2 for 4 bits) around hand-written code.
std::string rleBmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<uint32_t>& palette,
                   const std::string& code);

// A PNG of the given IHDR values around rows of raw scanline bytes (each row without its
// filter byte, already packed for depths below 8); palette for colour type 3.
std::string encodePng(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bitDepth,
                      const std::vector<std::string>& rows, const std::vector<uint32_t>& palette = {});

// Every whole PNG chunk of a file with the chunk's CRC made right again after a change.
std::string pngChunk(const std::string& type, const std::string& data);

}  // namespace torvex::test
