// Numbers as the tools' messages and tables show them.
#pragma once

#include <cstdint>
#include <string>

namespace torvex {

// Decimal with a comma between groups of three digits: 1,234,567.
inline std::string withThousands(int64_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return negative ? "-" + out : out;
}

}  // namespace torvex
