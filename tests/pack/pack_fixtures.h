// Files of every kind an archive entry holds, for the list and build tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {

struct PackFixture {
  const char* name;
  std::string bytes;
};

inline std::string randomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

inline std::string textBytes(std::size_t size) {
  static const std::string words[] = {"the ", "archive ", "holds ", "pictures ", "and ", "text, ", "line\n"};
  std::string out;
  for (std::size_t k = 0; out.size() < size; ++k) out += words[(k * 7 + k / 3) % 7];
  out.resize(size);
  return out;
}

// Stretches of text, of noise and of repeats, as a game's files mix them.
inline std::string mixedBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    switch (random() % 3) {
      case 0: out += textBytes(1 + random() % 3000); break;
      case 1: {
        const std::size_t length = 1 + random() % 400;
        out += randomBytes(length, static_cast<uint32_t>(random()));
        break;
      }
      default:
        if (!out.empty()) {
          const std::size_t from = random() % out.size();
          const std::size_t length = 1 + random() % 80;
          out += out.substr(from, length);
        }
        break;
    }
  }
  out.resize(size);
  return out;
}

// Empty, one byte, zeros, random, text, a raw image of two pictures, a BMP sequence of
// two members.
inline std::vector<PackFixture> packFixtures() {
  return {
      {"Empty", ""},
      {"OneByte", "\x7F"},
      {"Zeros", std::string(20000, '\0')},
      {"Random", randomBytes(50000, 7)},
      {"Text", textBytes(30000)},
      {"RawImage", rawImageFile({rawPicture(40, 30, 1), rawPicture(17, 5, 2)})},
      {"BmpSequence", buildBmpSequence({buildBmpMember({.width = 24, .height = 10, .seed = 3}),
                                        buildBmpMember({.width = 9, .height = 7, .bitCount = 4, .blockSize = 64,
                                                        .seed = 4})})},
  };
}

// Bytes that differ between files of one size, and the runs they make.
struct Difference {
  std::size_t bytes = 0;
  std::size_t ranges = 0;
};

inline Difference differenceOf(const std::string& a, const std::string& b) {
  Difference d;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    if (a[k] == b[k]) continue;
    ++d.bytes;
    if (k == 0 || a[k - 1] == b[k - 1]) ++d.ranges;
  }
  return d;
}

}  // namespace torvex::test
