// CRC-32 (the one of zip and PNG: polynomial 0xEDB88320 reflected, all ones in and out), as
// BPS patches check their source, target and themselves.
#pragma once

#include <cstdint>
#include <span>

namespace torvex {

// The CRC of bytes following the CRC of the bytes before them (0 for none), so that a file
// can be checked a piece at a time: crc32(b, crc32(a)) == crc32(a then b).
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t before = 0);

}  // namespace torvex
