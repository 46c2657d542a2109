// The sector of the game's discs: archive entries and the members of a BMP sequence each
// begin on a multiple of it.
#pragma once

#include <cstdint>

namespace torvex {

inline constexpr int32_t SECTOR_SIZE = 2048;

}  // namespace torvex
