#include "patch/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex::test {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The CRC a bit at a time, as the polynomial defines it.
uint32_t bitwiseCrc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : s) {
    c ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Against the check value and the CRC a bit at a time, over every length up to a few steps of eight and a piece at a time.
TEST(Crc32, IsZlibsOverEveryLengthAndInPieces) {
  std::string text;
  for (int k = 0; k < 300; ++k) text += static_cast<char>((k * 73 + 11) & 0xFF);
  EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(bytesOf("")), 0u);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string part = text.substr(0, n);
    ASSERT_EQ(crc32(bytesOf(part)), bitwiseCrc(part)) << n;
    ASSERT_EQ(crc32(bytesOf(text.substr(n, 17)), crc32(bytesOf(part))), crc32(bytesOf(part + text.substr(n, 17))));
  }
}

}  // namespace
}  // namespace torvex::test
