// The classic decoder of the archives' coded data in its plain form, the yardstick the
// benchmarks measure torvex against: getc for every coded byte, putc for every output byte,
// a 4096-byte ring with the zero fill and the position bias the format uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace torvex::bench {

// Decodes packedSize coded bytes from `in` to `out`; returns the bytes written.
uint64_t classicDecode(std::FILE* in, long packedSize, std::FILE* out);

// Every entry of the archive, decoded into directory/STEM_nn.BIN as torvex -X names them
// for an archive STEM.ARC. Returns the decoded bytes in all, or -1 when a file cannot be
// opened or written.
int64_t classicExtract(const std::string& archivePath, const std::string& directory,
                       const std::string& stem);

}  // namespace torvex::bench
