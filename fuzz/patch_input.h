// The original a patch fuzz target applies its patch to: made from the input's first bytes
// (its size, little-endian in two bytes, and a seed byte), with runs and repeats in it so
// that copies from it find something. Shared with the seed corpus maker, whose patches are
// made against the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex::fuzz {

inline constexpr std::size_t PATCH_INPUT_HEAD = 3;

inline std::vector<uint8_t> patchOriginal(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 7) * 131 + seed + (i >> 9));
  return bytes;
}

}  // namespace torvex::fuzz
