// Whether an entry's code still decodes to the same bytes once copied to another place, as
// repack --relayout moves an entry: its header and coded bytes, then zeros to the end of
// the sectors it takes.
//
// What an entry decodes to depends on more than its counted bytes: the decoder reads one
// byte past them when the last item is a back-reference begun on the last counted byte, and
// where the file ends inside what it reads it takes bytes of 0xFF (a back-reference cut
// there ends its group instead). Such code, copied and followed by zeros, may decode
// otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file.h"

namespace torvex {

enum class CopiedCode {
  copies,          // the counted bytes followed by zeros decode the same
  copiesWithNext,  // the counted bytes and the one after them (which the last back-reference
                   // reads, and which is not zero) followed by zeros decode the same
  cut,             // the file ends inside what the decoder reads, and the bytes it holds
                   // followed by zeros decode otherwise: only code made afresh from the
                   // decoded bytes decodes the same
  noMemory,        // the memory to tell could not be had
  readFailed,      // (checkCopiedEntry) the archive's bytes could not be read
};

// `inFile`: the file's bytes from the entry's first coded byte on, packedSize + 1 of them, or
// fewer where the file ends before. Decodes only where the file cuts the code short; code
// whole in the file is told from the byte after its count and, that not zero, a walk over
// its flag bytes. A negative packedSize counts as 0.
CopiedCode checkCopiedCode(std::span<const uint8_t> inFile, int32_t packedSize);

// checkCopiedCode for the entry whose header begins at entryOffset of the archive, a file of
// fileSize bytes. Reads the byte after the counted bytes, and the code, a chunk at a time,
// only when that byte is not zero or not there; takes fixed memory, whatever the entry's
// size; moves the archive's position.
CopiedCode checkCopiedEntry(InputFile& archive, int64_t entryOffset, int32_t packedSize, int64_t fileSize);

}  // namespace torvex
