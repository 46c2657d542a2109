// The tests' own LZSS encoder, for building the coded data of archive entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::test {

// Codes data so that the tool's decoder, started on a zero-filled window with the write
// index 0, gives it back byte for byte; the result's size is the entry's packedSize.
// Greedy longest matches (3 to 18 bytes) found through hash chains of bounded length, so
// it is fast rather than optimal. Matches may overlap the bytes they produce and may reach
// into the zeros of the window not yet written, so data that begins with zeros codes short.
std::string lzssEncode(const std::string& data);

// One item of hand-made coded data: a literal byte, or a back-reference that copies
// `length` (3 to 18) bytes starting at window index `sourceIndex` (0 to 4095; the decoder
// writes its first output byte at index 0). lzssPack stores the index biased, as the
// format does.
struct LzssItem {
  bool literal = true;
  uint8_t byte = 0;
  unsigned sourceIndex = 0;
  unsigned length = 0;
};
inline LzssItem literalItem(uint8_t byte) { return {true, byte, 0, 0}; }
inline LzssItem referenceItem(unsigned sourceIndex, unsigned length) {
  return {false, 0, sourceIndex, length};
}

// The items as coded data: a flag byte before every eight of them (the last group may be
// shorter). The result's size is the packedSize that covers exactly these items.
std::string lzssPack(const std::vector<LzssItem>& items);

}  // namespace torvex::test
