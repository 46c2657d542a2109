// The table of Shift_JIS's double-byte characters behind the gallery's text previews.
#pragma once

#include <cstdint>

namespace torvex::pack {

// Lead bytes 81-9F and E0-FC; trail bytes 40-7E and 80-FC.
inline constexpr int SHIFT_JIS_LEADS = 60;
inline constexpr int SHIFT_JIS_TRAILS = 188;

// The code point of each pair, 0 for none (shift_jis_table.cpp).
extern const uint16_t SHIFT_JIS_DOUBLE[SHIFT_JIS_LEADS * SHIFT_JIS_TRAILS];

}  // namespace torvex::pack
