// Bit-field masks as BMP headers give them: one run of set bits per colour channel.
#pragma once

#include <cstdint>

namespace torvex::pack {

// The number of set bits in mask.
inline uint32_t bitsIn(uint32_t mask) {
  uint32_t bits = 0;
  for (; mask != 0; mask &= mask - 1) ++bits;
  return bits;
}

// The position of mask's lowest set bit (0 for an empty mask).
inline uint32_t shiftOf(uint32_t mask) {
  uint32_t shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace torvex::pack
