/*
 * Decodes a BMP held wholly in memory: the header fields are copied out first and checked after,
 * each refusal leaves through one helper with its reason, and an accepted file comes back with its
 * rows in viewing order.
 */
#include "support/bmp_reader.h"

#include <cstdlib>

#include "support/le_fields.h"

namespace torvex::test {

namespace {

std::optional<BmpPicture> fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<BmpPicture> parseBmp(const std::string& file, std::string* error) {
  // 14 bytes of file header plus 40 of information header; this also keeps the fixed-offset reads
  // below inside the string.
  if (file.size() < 54) return fail(error, "shorter than the two headers");
  if (file[0] != 'B' || file[1] != 'M') return fail(error, "no BM signature");
  BmpPicture p;
  p.fileSizeField = le32At(file, 2);
  p.pixelOffset = le32At(file, 10);
  p.infoSize = le32At(file, 14);
  p.width = static_cast<int32_t>(le32At(file, 18));
  p.height = static_cast<int32_t>(le32At(file, 22));
  p.planes = le16At(file, 26);
  p.bitCount = le16At(file, 28);
  p.compression = le32At(file, 30);
  if (p.fileSizeField != file.size()) return fail(error, "file size field differs from the length");
  if (p.infoSize != 40) return fail(error, "information header is not 40 bytes");
  if (p.planes != 1) return fail(error, "planes is not 1");
  if (p.compression != 0) return fail(error, "compressed");
  if (p.width <= 0) return fail(error, "width not positive");
  if (p.pixelOffset < 54 || p.pixelOffset > file.size()) return fail(error, "bad pixel offset");
  p.colorTable = file.substr(54, p.pixelOffset - 54);
  const uint64_t rowBits = static_cast<uint64_t>(p.width) * p.bitCount;
  // Rounds up to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  p.stride = static_cast<uint32_t>((rowBits + 31) / 32 * 4);
  // Widened before taking the absolute value, since the lowest int32_t has no positive counterpart
  // in 32 bits.
  const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(p.height)));
  if (p.pixelOffset + rows * p.stride > file.size()) return fail(error, "pixel rows past the end");
  p.rowsTopDown.resize(rows);
  for (uint64_t stored = 0; stored < rows; ++stored) {
    const std::string row = file.substr(p.pixelOffset + stored * p.stride, p.stride);
    // Positive height: the first stored row is the bottom one.
    const uint64_t shown = p.height > 0 ? rows - 1 - stored : stored;
    // With height 4, stored row 0 lands at index 3; with height -4 it stays at 0.
    p.rowsTopDown[shown] = row;
  }
  return p;
}

}  // namespace torvex::test
