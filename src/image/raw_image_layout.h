// The raw indexed image: a 12-byte header (headerSize 12, paletteEnd 1036, infoOffset), a
// 256-colour palette, and at infoOffset four uninterpreted bytes, width and height as signed
// 16-bit values, followed by the 8-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace torvex {

// A colour table of 256 entries of 4 bytes (blue, green, red, a fourth byte).
inline constexpr int32_t PALETTE_SIZE = 1024;

inline constexpr std::size_t RAW_IMAGE_HEADER_SIZE = 12;
inline constexpr int32_t RAW_IMAGE_HEADER_VALUE = 12;
inline constexpr int32_t RAW_IMAGE_PALETTE_END = 1036;
// Bytes the signature checks: the two 32-bit values 12 and 1036.
inline constexpr std::size_t RAW_IMAGE_SIGNATURE_SIZE = 8;
// Four uninterpreted bytes, then width and height as signed 16-bit values.
inline constexpr std::size_t RAW_IMAGE_INFO_SIZE = 8;

// True when the bytes (size of them) begin with the header values 12 and 1036.
inline bool hasRawImageSignature(const uint8_t* bytes, std::size_t size) {
  return size >= RAW_IMAGE_SIGNATURE_SIZE && loadLeS32(bytes) == RAW_IMAGE_HEADER_VALUE &&
         loadLeS32(bytes + 4) == RAW_IMAGE_PALETTE_END;
}

// Where the picture information of a header lies (may be negative: damaged).
inline int32_t rawImageInfoOffset(const uint8_t header[RAW_IMAGE_HEADER_SIZE]) {
  return loadLeS32(header + 8);
}

struct RawImageInfo {
  int16_t width = 0;
  int16_t height = 0;
};

inline RawImageInfo readRawImageInfo(const uint8_t info[RAW_IMAGE_INFO_SIZE]) {
  return {loadLeS16(info + 4), loadLeS16(info + 6)};
}

}  // namespace torvex
