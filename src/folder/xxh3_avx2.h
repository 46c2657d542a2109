// The AVX2 build of XXH3's hashing (xxh3_avx2.cpp), for a processor that has AVX2. The state
// is xxhash.h's own, so reset and digest may come from any build.
#pragma once

#include <cstddef>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace torvex::pack {

void xxh3UpdateAvx2(XXH3_state_t* state, const void* data, std::size_t size);
XXH64_hash_t xxh3Avx2(const void* data, std::size_t size);

}  // namespace torvex::pack
