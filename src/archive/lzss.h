// The LZSS decoder for the coded data of archive entries: a 4096-byte window that starts
// zero-filled, matches of 3 to 18 bytes, one flag byte per eight items (lowest bit first,
// 1 = literal, 0 = back-reference). Output is produced one group at a time, so an entry of
// any length is decoded in fixed memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace torvex {

inline constexpr int WINDOW_SIZE = 4096, MIN_MATCH = 3, MAX_MATCH = 18, POSITION_BIAS = 18,
                     GROUP_ITEMS = 8, GROUP_BUFFER_SIZE = 512;

struct LzssDecoder {
  uint8_t* window = nullptr;  // WINDOW_SIZE bytes, owned by the caller
  uint16_t writeIndex = 0;    // where the next output byte goes, 0 to 4095
  int32_t remaining = 0;      // coded bytes not yet consumed; may end at -1
  InputFile* stream = nullptr;
};

// Prepares one entry: the window is cleared to zeros, the write index set to 0 and
// `remaining` to packedSize. The stream stands just behind the entry's header; no byte is
// read.
void begin(LzssDecoder& decoder, uint8_t* window, InputFile& stream, int32_t packedSize);

// True while coded bytes remain (`remaining` > 0).
bool hasMore(const LzssDecoder& decoder);

// Decodes the next group into out (GROUP_BUFFER_SIZE bytes) and returns the number of
// bytes produced, 0 to 144; the bytes of out behind them are scratch and may have changed.
// Call only while hasMore.
// A flag byte counts 1 coded byte, a literal 1 and a back-reference 2. The end of the file
// inside the counted data is no error: a flag byte or literal read there is 0xFF, and a
// back-reference whose two bytes cannot be read ends its group without being counted.
// Once hasMore is false the stream stands just behind the last coded byte consumed, which
// is one byte past the counted data when the last back-reference began on its last byte.
int decodeGroup(LzssDecoder& decoder, uint8_t* out);

// Decodes group after group into out, the groups' bytes one after another exactly as
// decodeGroup would give them one group at a time, for as long as coded bytes remain and at
// least GROUP_BUFFER_SIZE bytes of `capacity` are left; returns the bytes produced. Given
// hasMore and a capacity of GROUP_BUFFER_SIZE or more, at least one group is decoded. Bytes
// of out behind those produced, up to capacity, are scratch and may have changed. The
// decoder and the stream end as after the same groups decoded by decodeGroup.
std::size_t decodeGroups(LzssDecoder& decoder, uint8_t* out, std::size_t capacity);

}  // namespace torvex
