// Little-endian field access for the file formats. No struct is ever cast over bytes.
#pragma once

#include <cstdint>

namespace torvex {

inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t loadLeS16(const uint8_t* p) { return static_cast<int16_t>(loadLe16(p)); }
inline int32_t loadLeS32(const uint8_t* p) { return static_cast<int32_t>(loadLe32(p)); }

inline void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A colour stored as blue, green, red (a BMP or raw image colour table entry, a 24-bit
// pixel) as 0xRRGGBB.
inline uint32_t loadBgr(const uint8_t* p) {
  return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

}  // namespace torvex
