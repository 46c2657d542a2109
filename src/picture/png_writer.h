// PNG files for the pictures torvex-pack unpacks: indexed (the picture's palette in its
// order, every pixel its palette index) or RGB, 8 bits a sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/buffer.h"

namespace torvex {

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool indexed = true;
  std::vector<uint32_t> palette;  // 0xRRGGBB, 1 to 256 entries, when indexed
  // The rows, the top one first: one index a pixel when indexed, else red, green, blue.
  Array<uint8_t> pixels;
};

// The PNG file's bytes. False with the reason in error.
bool encodePng(const PngImage& image, std::vector<uint8_t>& file, std::string& error);

}  // namespace torvex
