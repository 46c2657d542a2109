#include "picture/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace torvex {

namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Speed before size: the folder is a place to edit in, and its pictures are small beside
// the entries' data. libdeflate's level 1, its fastest, codes the game's pictures in
// little more than half the time of zlib's level 1, and some 6 % smaller.
constexpr int DEFLATE_LEVEL = 1;
// The zlib stream goes into IDAT chunks of at most this many bytes; a chunk's length field
// holds at most 2^31 - 1.
constexpr std::size_t IDAT_BYTES = std::size_t{1} << 18;
constexpr std::size_t CHUNK_FRAME = 12;  // length, type and CRC around a chunk's data
constexpr std::size_t IHDR_BYTES = 13;
constexpr uint32_t PNG_DIMENSION_LIMIT = 0x7FFFFFFF;
constexpr const char* NO_MEMORY = "not enough memory to write a PNG file";

struct CompressorRelease {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

void storeBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Frames the `size` bytes already at chunk + 8 as a chunk of `type`: its length in front,
// its CRC behind. Returns the chunk's whole size.
std::size_t frameChunk(uint8_t* chunk, const char* type, std::size_t size) {
  storeBe32(chunk, static_cast<uint32_t>(size));
  std::memcpy(chunk + 4, type, 4);
  storeBe32(chunk + 8 + size, libdeflate_crc32(0, chunk + 4, 4 + size));
  return CHUNK_FRAME + size;
}

// The reason the image cannot be a PNG file, or null.
const char* refusal(const PngImage& image) {
  if (image.width == 0 || image.width > PNG_DIMENSION_LIMIT) return "invalid image width";
  if (image.height == 0 || image.height > PNG_DIMENSION_LIMIT) return "invalid image height";
  if (image.indexed && (image.palette.empty() || image.palette.size() > 256)) return "invalid argument";
  const uint64_t samples = uint64_t{image.width} * image.height * (image.indexed ? 1 : 3);
  if (image.pixels.size() != samples) return "invalid buffer size";
  return nullptr;
}

uint8_t paeth(uint8_t left, uint8_t up, uint8_t upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Row `row` of an RGB picture under `filter` into out (1 + size bytes).
void filterRow(int filter, const uint8_t* row, const uint8_t* above, std::size_t size, uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  uint8_t* to = out + 1;
  const std::size_t first = std::min<std::size_t>(3, size);
  switch (filter) {
    case 0: std::memcpy(to, row, size); break;
    case 1:
      std::memcpy(to, row, first);
      for (std::size_t i = 3; i < size; ++i) to[i] = static_cast<uint8_t>(row[i] - row[i - 3]);
      break;
    case 2:
      for (std::size_t i = 0; i < size; ++i) to[i] = static_cast<uint8_t>(row[i] - above[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < first; ++i) to[i] = static_cast<uint8_t>(row[i] - above[i] / 2);
      for (std::size_t i = 3; i < size; ++i) to[i] = static_cast<uint8_t>(row[i] - (row[i - 3] + above[i]) / 2);
      break;
    default:
      for (std::size_t i = 0; i < first; ++i) to[i] = static_cast<uint8_t>(row[i] - above[i]);
      for (std::size_t i = 3; i < size; ++i) {
        to[i] = static_cast<uint8_t>(row[i] - paeth(row[i - 3], above[i], above[i - 3]));
      }
      break;
  }
}

// Row `row` of an RGB picture under each filter that applies (only none and left on the top
// row, which has nothing above it), into `candidates` (five rows of 1 + size bytes); the
// index of the one whose bytes, read as signed, add up to the least in size, the usual guess
// at what deflate codes smallest.
int filterRgbRow(const uint8_t* row, const uint8_t* above, std::size_t size, uint8_t* candidates) {
  int best = 0;
  uint64_t bestSum = UINT64_MAX;
  for (int filter = 0; filter < (above != nullptr ? 5 : 2); ++filter) {
    uint8_t* out = candidates + filter * (size + 1);
    filterRow(filter, row, above, size, out);
    uint64_t sum = 0;
    for (std::size_t i = 1; i <= size; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(out[i])));
    if (sum < bestSum) {
      bestSum = sum;
      best = filter;
    }
  }
  return best;
}

// The rows as the zlib stream holds them, each behind its filter byte: indexed rows
// unfiltered (neighbouring indices say little about each other), RGB rows each under the
// filter that suits it. False when the memory cannot be had.
bool filteredRows(const PngImage& image, Bytes& rows) {
  const std::size_t size = std::size_t{image.width} * (image.indexed ? 1 : 3);
  if (!rows.allocate((size + 1) * image.height)) return false;
  Bytes candidates;
  if (!image.indexed && !candidates.allocate(5 * (size + 1))) return false;
  for (std::size_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels.data() + y * size;
    uint8_t* out = rows.data() + y * (size + 1);
    if (image.indexed) {
      std::memcpy(out + 1, row, size);  // filter byte 0: none
      continue;
    }
    const int filter = filterRgbRow(row, y > 0 ? row - size : nullptr, size, candidates.data());
    std::memcpy(out, candidates.data() + filter * (size + 1), size + 1);
  }
  return true;
}

// Signature, IHDR and PLTE at the start of file.
void writeHeaders(const PngImage& image, uint8_t* file) {
  std::memcpy(file, SIGNATURE, sizeof SIGNATURE);
  std::size_t at = sizeof SIGNATURE;
  uint8_t* header = file + at + 8;
  storeBe32(header, image.width);
  storeBe32(header + 4, image.height);
  header[8] = 8;                             // bits a sample
  header[9] = image.indexed ? 3 : 2;         // indexed or RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlacing
  at += frameChunk(file + at, "IHDR", IHDR_BYTES);
  if (!image.indexed) return;
  uint8_t* colour = file + at + 8;
  for (const uint32_t entry : image.palette) {
    *colour++ = static_cast<uint8_t>(entry >> 16);
    *colour++ = static_cast<uint8_t>(entry >> 8);
    *colour++ = static_cast<uint8_t>(entry);
  }
  frameChunk(file + at, "PLTE", 3 * image.palette.size());
}

// The stream of `size` bytes at file + at + 8 framed as IDAT chunks, with IEND behind them;
// file has room for it all. Each chunk's bytes move 12 bytes further than the one before
// it, so the last moves first, before the bytes it lands on have moved.
void frameStream(std::vector<uint8_t>& file, std::size_t at, std::size_t size) {
  const std::size_t chunks = (size + IDAT_BYTES - 1) / IDAT_BYTES;
  for (std::size_t k = chunks; k-- > 1;) {
    std::memmove(file.data() + at + k * (IDAT_BYTES + CHUNK_FRAME) + 8, file.data() + at + 8 + k * IDAT_BYTES,
                 std::min(IDAT_BYTES, size - k * IDAT_BYTES));
  }
  for (std::size_t k = 0; k < chunks; ++k) {
    at += frameChunk(file.data() + at, "IDAT", std::min(IDAT_BYTES, size - k * IDAT_BYTES));
  }
  frameChunk(file.data() + at, "IEND", 0);
}

// The whole file from the filtered rows (freed once coded). Throws std::bad_alloc or
// std::length_error when the file's memory cannot be had; false when the stream does not
// fit libdeflate's own bound, which it always does.
bool layOut(const PngImage& image, Bytes& rows, libdeflate_compressor* compressor, std::vector<uint8_t>& file) {
  const std::size_t headers =
      sizeof SIGNATURE + CHUNK_FRAME + IHDR_BYTES + (image.indexed ? CHUNK_FRAME + 3 * image.palette.size() : 0);
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rows.size());
  // The stream is coded where the first IDAT's data begins, then spread into its chunks.
  file.resize(headers + 8 + bound);
  const std::size_t size =
      libdeflate_zlib_compress(compressor, rows.data(), rows.size(), file.data() + headers + 8, bound);
  rows = Bytes{};
  if (size == 0) return false;
  const std::size_t chunks = (size + IDAT_BYTES - 1) / IDAT_BYTES;
  file.resize(headers + size + chunks * CHUNK_FRAME + CHUNK_FRAME);
  writeHeaders(image, file.data());
  frameStream(file, headers, size);
  return true;
}

}  // namespace

bool encodePng(const PngImage& image, std::vector<uint8_t>& file, std::string& error) {
  file.clear();
  if (const char* reason = refusal(image)) {
    error = std::string("cannot write a PNG file: ") + reason;
    return false;
  }
  Bytes rows;
  const std::unique_ptr<libdeflate_compressor, CompressorRelease> compressor(
      libdeflate_alloc_compressor(DEFLATE_LEVEL));
  bool laidOut = false;
  try {
    laidOut = compressor && filteredRows(image, rows) && layOut(image, rows, compressor.get(), file);
  } catch (const std::bad_alloc&) {
    // A shortage of memory, told below as any other.
  } catch (const std::length_error&) {
    // A file larger than memory can hold.
  }
  if (!laidOut) {
    file.clear();
    error = NO_MEMORY;
  }
  return laidOut;
}

}  // namespace torvex
