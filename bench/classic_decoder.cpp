/*
 * Decodes LZSS data one byte at a time through a 4096-byte ring, and walks an archive entry by
 * entry, writing each to its own file. classicExtract reads a header, leaves the stream at the
 * coded bytes for classicDecode, then seeks to the next entry by its own count.
 */
#include "classic_decoder.h"

#include <cstring>

namespace torvex::bench {

uint64_t classicDecode(std::FILE* in, long packedSize, std::FILE* out) {
  unsigned char ring[4096] = {};
  unsigned r = 0;
  long remaining = packedSize;
  uint64_t produced = 0;
  while (remaining > 0) {
    int flags = getc(in);
    --remaining;
    for (int item = 0; item < 8 && remaining > 0; ++item, flags >>= 1) {
      if (flags & 1) {
        int c = getc(in);
        --remaining;
        // At end of file a literal becomes 0xFF. A missing flag byte is EOF, all ones, so the
        // remaining count still runs down and the loop ends.
        if (c == EOF) c = 0xFF;
        putc(c, out);
        ring[r] = static_cast<unsigned char>(c);
        r = (r + 1) & 0xFFF;
        ++produced;
      } else {
        const int i = getc(in);
        if (i == EOF) break;
        const int j = getc(in);
        if (j == EOF) break;
        remaining -= 2;
        // The bytes EE F0 hold position 0xFEE = 4078; adding 18 gives 4096, which the mask turns
        // into 0, where r starts.
        const unsigned source = static_cast<unsigned>(i | ((j & 0xF0) << 4)) + 18;
        const int length = (j & 0x0F) + 3;
        // Each byte is stored before the next is read, so a copy may overlap its own output: from
        // one byte back it repeats that byte.
        for (int k = 0; k < length; ++k) {
          const unsigned char c = ring[(source + static_cast<unsigned>(k)) & 0xFFF];
          putc(c, out);
          ring[r] = c;
          r = (r + 1) & 0xFFF;
        }
        produced += static_cast<uint64_t>(length);
      }
    }
  }
  return produced;
}

int64_t classicExtract(const std::string& archivePath, const std::string& directory,
                       const std::string& stem) {
  std::FILE* in = std::fopen(archivePath.c_str(), "rb");
  if (in == nullptr) return -1;
  int64_t total = 0;
  long start = 0;
  for (int index = 0;; ++index) {
    unsigned char header[12];
    // A short read or another mark ends the archive normally, and the total so far is returned.
    if (std::fread(header, 1, sizeof header, in) != sizeof header ||
        std::memcmp(header, "elfpak\x1A", 7) != 0) {
      break;
    }
    const uint32_t field = static_cast<uint32_t>(header[8]) | (static_cast<uint32_t>(header[9]) << 8) |
                           (static_cast<uint32_t>(header[10]) << 16) | (static_cast<uint32_t>(header[11]) << 24);
    const auto packedSize = static_cast<int32_t>(field);
    if (packedSize < 0) break;
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%02d.BIN", stem.c_str(), index);
    std::FILE* out = std::fopen((directory + name).c_str(), "wb");
    if (out == nullptr) {
      std::fclose(in);
      return -1;
    }
    total += static_cast<int64_t>(classicDecode(in, packedSize, out));
    if (std::fclose(out) != 0) {
      std::fclose(in);
      return -1;
    }
    // With the 12-byte header, 100 coded bytes advance 2048. An exact fit still adds a sector:
    // 2036 + 12 = 2048 advances 4096.
    start += (static_cast<long>(packedSize) + 12) / 2048 * 2048 + 2048;
    std::fseek(in, start, SEEK_SET);
  }
  std::fclose(in);
  return total;
}

}  // namespace torvex::bench
