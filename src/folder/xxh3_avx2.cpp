// XXH3 as xxhash.h builds it for AVX2, in a unit of its own compiled for that instruction
// set (see CMakeLists.txt); file_hash.cpp calls it only on a processor that has it. The
// hashes are the same as the SSE2 build's, twice as fast or more.
#include "folder/xxh3_avx2.h"

#if defined(__AVX2__)

namespace torvex::pack {

void xxh3UpdateAvx2(XXH3_state_t* state, const void* data, std::size_t size) { XXH3_64bits_update(state, data, size); }

XXH64_hash_t xxh3Avx2(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

}  // namespace torvex::pack

#endif
