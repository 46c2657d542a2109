// Bit-field masks as BMP headers give them: one run of set bits per colour channel.
#pragma once

#include <cstdint>

namespace torvex {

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

// The 8-bit channel value (0-255) a pixel value's field under mask shows: a field of 8 or
// more bits keeps its top 8 bits, a narrower one is scaled to the full range, rounded.
inline uint32_t scaleChannel(uint32_t value, uint32_t mask) {
  const uint32_t bits = bitsIn(mask);
  const uint32_t v = (value & mask) >> shiftOf(mask);
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  const uint32_t top = (1u << bits) - 1;
  return (v * 255 + top / 2) / top;
}

// The field under mask that shows the 8-bit channel value: scaleChannel's inverse.
inline uint32_t fieldOfChannel(uint32_t channel, uint32_t mask) {
  const uint32_t bits = bitsIn(mask);
  uint32_t v = 0;
  if (bits >= 8) {
    v = channel << (bits - 8);
  } else {
    const uint32_t top = (1u << bits) - 1;
    v = (channel * top + 127) / 255;
  }
  return (v << shiftOf(mask)) & mask;
}

}  // namespace torvex
