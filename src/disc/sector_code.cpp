#include "disc/sector_code.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace torvex {

namespace {

constexpr std::array<uint32_t, 256> makeEdcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xD8018001u ^ (c >> 1) : c >> 1;  // 0x8001801B reflected
    t[n] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> EDC_TABLE = makeEdcTable();

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1: a symbol times alpha (x),
// and a symbol divided by (alpha + 1).
struct Field {
  std::array<uint8_t, 256> timesAlpha{};
  std::array<uint8_t, 256> overAlphaPlusOne{};
};

constexpr Field makeField() {
  Field f{};
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t doubled = (n << 1) ^ ((n & 0x80) != 0 ? 0x11D : 0);
    f.timesAlpha[n] = static_cast<uint8_t>(doubled);
    f.overAlphaPlusOne[n ^ doubled] = static_cast<uint8_t>(n);
  }
  return f;
}

constexpr Field FIELD = makeField();

// The bytes from the header to the end of P parity (2236), as the ECC sees them.
using EccArea = std::array<uint8_t, ECC_P_OFFSET + ECC_P_SIZE - ECC_FIRST_BYTE>;

// One family of codewords over the area (ECMA-130 Annex A). The area is a run of 16-bit
// words, most significant byte first, and each byte plane is coded on its own: codeword
// `major` starts at byte (major / 2) * firstStep + major % 2 and takes `length` bytes `step`
// apart, the index going round the `count * length` bytes covered. Each codeword gets two
// parity bytes p0, p1 (at parity[major] and parity[major + count]) such that the codeword's
// sum and its sum weighted by alpha^(length + 1 - position) both vanish.
void codeFamily(const uint8_t* area, int count, int length, int firstStep, int step, uint8_t* parity) {
  const int covered = count * length;
  for (int major = 0; major < count; ++major) {
    int index = (major / 2) * firstStep + major % 2;
    uint8_t weighted = 0;  // sum of d_k alpha^(length - k), by Horner's rule
    uint8_t sum = 0;
    for (int k = 0; k < length; ++k) {
      const uint8_t d = area[index];
      index += step;
      if (index >= covered) index -= covered;
      sum ^= d;
      weighted = FIELD.timesAlpha[weighted ^ d];
    }
    // p0 (alpha + 1) = alpha * weighted + sum, p1 = p0 + sum.
    const uint8_t p0 = FIELD.overAlphaPlusOne[FIELD.timesAlpha[weighted] ^ sum];
    parity[major] = p0;
    parity[major + count] = static_cast<uint8_t>(p0 ^ sum);
  }
}

// P: 86 codewords of 24 bytes down the columns of the 2064 bytes 12..2075. Q: 52 codewords
// of 43 bytes along the diagonals of those and the P parity.
void computeParity(const uint8_t* sector, bool zeroHeader, uint8_t p[ECC_P_SIZE], uint8_t q[ECC_Q_SIZE]) {
  EccArea area{};
  std::memcpy(area.data(), sector + ECC_FIRST_BYTE, ECC_P_OFFSET - ECC_FIRST_BYTE);
  if (zeroHeader) std::fill_n(area.data(), 4, uint8_t{0});
  codeFamily(area.data(), 86, 24, 2, 86, p);
  std::memcpy(area.data() + (ECC_P_OFFSET - ECC_FIRST_BYTE), p, ECC_P_SIZE);
  codeFamily(area.data(), 52, 43, 86, 88, q);
}

}  // namespace

uint32_t sectorEdc(std::span<const uint8_t> bytes, uint32_t before) {
  uint32_t c = before;
  for (const uint8_t b : bytes) c = EDC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return c;
}

void writeSectorEcc(std::span<uint8_t, 2352> sector, bool zeroHeader) {
  computeParity(sector.data(), zeroHeader, sector.data() + ECC_P_OFFSET, sector.data() + ECC_Q_OFFSET);
}

bool sectorEccMatches(std::span<const uint8_t, 2352> sector, bool zeroHeader) {
  uint8_t p[ECC_P_SIZE];
  uint8_t q[ECC_Q_SIZE];
  computeParity(sector.data(), zeroHeader, p, q);
  return std::memcmp(p, sector.data() + ECC_P_OFFSET, ECC_P_SIZE) == 0 &&
         std::memcmp(q, sector.data() + ECC_Q_OFFSET, ECC_Q_SIZE) == 0;
}

}  // namespace torvex
