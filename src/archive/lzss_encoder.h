// The LZSS encoder for the coded data of archive entries: the way back to what the decoder
// (archive/lzss.h) reads. Code made here decodes, with torvex's decoder and with the classic
// decoder of the format started on a zero-filled window, to exactly the input bytes, and its
// length is the entry's packedSize.
//
// A pure library: the input comes as spans of bytes in memory and the code goes to a sink
// the caller gives; nothing here touches a file or prints. Memory is fixed whatever the
// input's length (a window of history and one block of look-ahead). Separate encoders share
// nothing, so entries may be coded on as many threads as wanted, and the code depends only on
// the input and the level: never on how the input is cut into chunks, nor on threads.
//
// Two levels:
//   standard  hash chains and one step of lazy matching: about as small as the classic greedy
//             binary-tree encoder, many times as fast;
//   best      an optimal parse over blocks (a literal costs 9 bits, a back-reference 17, and
//             a coded size is the bits rounded up to whole bytes), from the longest match at
//             every position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/container.h"
#include "common/sector.h"

namespace torvex {

// The largest packedSize the container walk accepts: it ends the archive where
// packedSize + 12 (the header) comes within SECTOR_SIZE of 2^31.
inline constexpr int32_t MAX_PACKED_SIZE = INT32_MAX - SECTOR_SIZE - ENTRY_HEADER_SIZE;

enum class LzssLevel { standard, best };

enum class LzssStatus {
  ok,
  noMemory,   // the encoder's buffers could not be obtained
  tooLarge,   // the code would be longer than MAX_PACKED_SIZE; nothing more was written
  sinkFailed  // the sink refused bytes; nothing more was written
};

// Where the code goes, in order, in pieces of any size. write returns false to stop the
// encoder (a failed write): the call that met it returns LzssStatus::sinkFailed.
struct LzssSink {
  void* context = nullptr;
  bool (*write)(void* context, const uint8_t* bytes, std::size_t size) = nullptr;
};

// A sink that appends to a vector (whose growth may throw std::bad_alloc; the whole-buffer
// functions below catch it and report noMemory).
LzssSink vectorSink(std::vector<uint8_t>& out);

struct LzssEncoderWork;  // the window, the hash chains and the parse of one block
struct LzssEncoderWorkRelease {
  void operator()(LzssEncoderWork* work) const;
};

// One input being coded: begin, feed the input in chunks of any size, finish.
struct LzssEncoder {
  std::unique_ptr<LzssEncoderWork, LzssEncoderWorkRelease> work;
};

// Prepares `encoder` for a new input; its memory (under 1 MiB, under 3 MiB at the best
// level) is obtained without throwing.
LzssStatus lzssBegin(LzssEncoder& encoder, LzssLevel level, LzssSink sink);
// Codes the next bytes of the input. Code reaches the sink in pieces as blocks are done.
LzssStatus lzssFeed(LzssEncoder& encoder, std::span<const uint8_t> bytes);
// Codes the rest and hands the last bytes to the sink. After it, lzssPackedSize is the
// code's length; the encoder may then be begun again.
LzssStatus lzssFinish(LzssEncoder& encoder);
// Coded bytes made so far (all of them once finished); on tooLarge, MAX_PACKED_SIZE + 1
// or more.
int64_t lzssPackedSize(const LzssEncoder& encoder);
// Releases the encoder's memory.
void lzssEnd(LzssEncoder& encoder);

// The whole input at once: the code replaces `out`.
LzssStatus lzssEncode(std::span<const uint8_t> input, LzssLevel level, std::vector<uint8_t>& out);

// The length of the code lzssEncode makes at `level`, the code itself not kept: -1 when the
// encoder's memory cannot be had, MAX_PACKED_SIZE + 1 or more when it is too long.
int64_t lzssCodedSize(std::span<const uint8_t> input, LzssLevel level);

// ---- Coding to a wanted length ----

// An entry of packedSize p spans floor((p + 12) / SECTOR_SIZE) + 1 sectors.
int32_t sectorsOfPackedSize(int32_t packedSize);

// The packed sizes that span exactly `sectors` sectors (1 or more), cut to
// [0, MAX_PACKED_SIZE]; min > max when no size does.
struct PackedRange {
  int64_t min = 0;
  int64_t max = -1;
};
PackedRange packedRangeOfSectors(int64_t sectors);

enum class LzssFit {
  fits,      // the code is in `out`, its length within [minPacked, maxPacked]
  tooLong,   // even at the best level the code is `bytesOff` bytes longer than maxPacked
  tooShort,  // even as literals only the code is `bytesOff` bytes shorter than minPacked
  noLength,  // no parse of the input has a length in the range (a narrow range over very
             // little data: lengths between the shortest and the longest code are missed)
  noMemory,
  emptyRange  // minPacked > maxPacked, or the range lies outside [0, MAX_PACKED_SIZE]
};

struct LzssFitResult {
  LzssFit fit = LzssFit::fits;
  int64_t packedSize = 0;  // fits: the code's length
  // fits, tooLong, tooShort: the length of the code at `level` (the level the code was
  // made at), before it was coded less tightly to reach minPacked; packedSize when it was
  // not.
  int64_t naturalSize = 0;
  LzssLevel level = LzssLevel::standard;  // the level asked for, or best when it coded too long
  int64_t bytesOff = 0;  // tooLong, tooShort: by how many bytes the nearest code misses
};

// Codes `input` so that the code's length lies in [minPacked, maxPacked], without changing
// what it decodes to. First at `level`; a code too long is made again at the best level;
// a code too short is coded less tightly (literals in place of some back-references: the
// input's end as literals, and a stretch before that parsed to the exact length wanted),
// which takes about log2(input size) codings of the input. `out` holds the code when the
// result is fits and is cleared otherwise.
LzssFitResult lzssEncodeWithin(std::span<const uint8_t> input, LzssLevel level, int64_t minPacked,
                               int64_t maxPacked, std::vector<uint8_t>& out);

}  // namespace torvex
