// The memory of the machine the conversion targets model (see buffer_limit.cpp).
#pragma once

namespace torvex::fuzz {

// Buffers asked for without throwing beyond this many bytes are refused.
inline constexpr unsigned long BUFFER_LIMIT = 32ul << 20;

// From now on the n-th buffer asked for without throwing (counted from 1) is refused;
// 0: none is. Each run of a target sets it afresh before the tool starts.
void failBufferAt(int n);

}  // namespace torvex::fuzz
