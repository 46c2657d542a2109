// The error codes of a raw 2352-byte CD sector (ECMA-130): the EDC, a 32-bit CRC, and the
// ECC, Reed-Solomon P and Q parity over GF(2^8).
#pragma once

#include <cstdint>
#include <span>

namespace torvex {

// Where the codes lie in a raw sector, and how much of it they cover.
inline constexpr int32_t ECC_FIRST_BYTE = 12;   // the header: the ECC covers 12..2247
inline constexpr int32_t ECC_P_OFFSET = 2076;   // 172 bytes of P parity
inline constexpr int32_t ECC_Q_OFFSET = 2248;   // 104 bytes of Q parity
inline constexpr int32_t ECC_P_SIZE = 172;
inline constexpr int32_t ECC_Q_SIZE = 104;

// The EDC of the bytes: the CRC of polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// 0x8001801B, taken least significant bit first, starting from 0 with nothing inverted. It
// is stored in the sector little-endian. Continues `before` (the EDC of bytes just before).
uint32_t sectorEdc(std::span<const uint8_t> bytes, uint32_t before = 0);

// Writes the P and Q parity (bytes 2076..2351) of a 2352-byte sector from its bytes
// 12..2075 as they stand; with zeroHeader the four header bytes 12..15 count as zero, as
// Mode 2 Form 1 wants, and are left as they are.
void writeSectorEcc(std::span<uint8_t, 2352> sector, bool zeroHeader);

// True when the sector's P and Q parity are the ones writeSectorEcc would write.
bool sectorEccMatches(std::span<const uint8_t, 2352> sector, bool zeroHeader);

}  // namespace torvex
