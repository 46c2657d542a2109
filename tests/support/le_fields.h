// Little-endian fields in the byte strings the tests build and read, over the tool's own
// byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace torvex::test {

// The field's bytes.
inline std::string le16(uint16_t value) {
  uint8_t field[2];
  storeLe16(field, value);
  return std::string(reinterpret_cast<const char*>(field), sizeof field);
}
inline std::string le32(uint32_t value) {
  uint8_t field[4];
  storeLe32(field, value);
  return std::string(reinterpret_cast<const char*>(field), sizeof field);
}

inline void appendLe16(std::string& out, uint16_t value) { out += le16(value); }
inline void appendLe32(std::string& out, uint32_t value) { out += le32(value); }

// Overwrites the field at `at` (the string must hold it).
inline void putLe16(std::string& out, std::size_t at, uint16_t value) { out.replace(at, 2, le16(value)); }
inline void putLe32(std::string& out, std::size_t at, uint32_t value) { out.replace(at, 4, le32(value)); }

inline uint16_t le16At(const std::string& bytes, std::size_t at) {
  return loadLe16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}
inline uint32_t le32At(const std::string& bytes, std::size_t at) {
  return loadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

}  // namespace torvex::test
