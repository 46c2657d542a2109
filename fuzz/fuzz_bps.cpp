// The BPS reader and applier over any patch.
//
// Input: the original's size (bytes 0-1, little-endian) and seed (byte 2) for
// patchOriginal, then the patch. The patch is applied as it is, and once more with its
// footer's CRC-32 of the original and its own CRC-32 made right, so that the commands are
// reached whatever a mutation did. Each run is compared with an applier written here from
// the format alone, a byte at a time: both succeed or both refuse, a success gives the same
// bytes, a refusal has a text, and nothing is read or written outside the buffers (the
// target is exactly the patched size; AddressSanitizer watches).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "patch/bps.h"
#include "patch/crc32.h"
#include "patch_input.h"

namespace torvex::fuzz {
namespace {

// Patched files larger than this are not made here (the applier still reads the header).
constexpr uint64_t LARGEST_TARGET = 1 << 20;

uint32_t le32(const std::vector<uint8_t>& p, std::size_t at) {
  return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
}

void putLe32(std::vector<uint8_t>& p, std::size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

bool number(const std::vector<uint8_t>& p, std::size_t end, std::size_t& pos, uint64_t& value) {
  uint64_t data = 0;
  uint64_t shift = 1;
  for (;;) {
    if (pos >= end) return false;
    const uint8_t x = p[pos++];
    uint64_t add = 0;
    if (__builtin_mul_overflow(uint64_t{x & 0x7Fu}, shift, &add) || __builtin_add_overflow(data, add, &data)) {
      return false;
    }
    if ((x & 0x80) != 0) break;
    if (__builtin_mul_overflow(shift, uint64_t{128}, &shift) || __builtin_add_overflow(data, shift, &data)) {
      return false;
    }
  }
  value = data;
  return true;
}

// The format, plainly: true with the patched bytes in out.
bool reference(const std::vector<uint8_t>& p, const std::vector<uint8_t>& source, std::vector<uint8_t>& out) {
  if (p.size() < 19 || std::memcmp(p.data(), "BPS1", 4) != 0) return false;
  const std::size_t end = p.size() - 12;
  if (crc32({p.data(), p.size() - 4}) != le32(p, p.size() - 4)) return false;
  std::size_t pos = 4;
  uint64_t sourceSize = 0, targetSize = 0, metadata = 0;
  if (!number(p, end, pos, sourceSize) || !number(p, end, pos, targetSize) || !number(p, end, pos, metadata)) {
    return false;
  }
  if (sourceSize > MAX_PATCHED_SIZE || targetSize > MAX_PATCHED_SIZE || metadata > end - pos) return false;
  pos += metadata;
  if (sourceSize != source.size() || crc32(source) != le32(p, end)) return false;
  out.clear();
  int64_t sourceRelative = 0;
  int64_t targetRelative = 0;
  while (pos < end) {
    uint64_t data = 0;
    if (!number(p, end, pos, data)) return false;
    const uint64_t length = (data >> 2) + 1;
    if (length > targetSize - out.size()) return false;
    const int command = static_cast<int>(data & 3);
    int64_t* relative = command == 2 ? &sourceRelative : &targetRelative;
    if (command >= 2) {
      uint64_t coded = 0;
      if (!number(p, end, pos, coded) || (coded >> 1) > MAX_PATCHED_SIZE) return false;
      *relative += (coded & 1) != 0 ? -static_cast<int64_t>(coded >> 1) : static_cast<int64_t>(coded >> 1);
    }
    for (uint64_t k = 0; k < length; ++k) {
      const int64_t at = command >= 2 ? (*relative)++ : 0;
      if (command == 0) {
        if (out.size() >= source.size()) return false;
        out.push_back(source[out.size()]);
      } else if (command == 1) {
        if (pos >= end) return false;
        out.push_back(p[pos++]);
      } else if (command == 2) {
        if (at < 0 || static_cast<uint64_t>(at) >= source.size()) return false;
        out.push_back(source[static_cast<std::size_t>(at)]);
      } else {
        if (at < 0 || static_cast<uint64_t>(at) >= out.size()) return false;
        out.push_back(out[static_cast<std::size_t>(at)]);
      }
    }
  }
  return out.size() == targetSize && crc32(out) == le32(p, end + 4);
}

void applyAndCompare(const std::vector<uint8_t>& patch, const std::vector<uint8_t>& source) {
  BpsHeader header;
  const PatchFault read = readBpsHeader(patch, header);
  const bool made = read.ok() && header.targetSize <= LARGEST_TARGET;
  std::vector<uint8_t> out(made ? header.targetSize : 0, 0xA5);
  const PatchFault fault = applyBps(patch, sourceOver(source), targetOver(out));
  FUZZ_CHECK(fault.ok() == patchFaultText(fault).empty());
  if (!read.ok()) FUZZ_CHECK(fault.error == read.error);
  if (!made) return;
  std::vector<uint8_t> expected;
  const bool good = reference(patch, source, expected);
  FUZZ_CHECK(fault.ok() == good);
  if (good) FUZZ_CHECK(out == expected);
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  if (size < fuzz::PATCH_INPUT_HEAD) return 0;
  const std::vector<uint8_t> source = fuzz::patchOriginal(data[0] | std::size_t{data[1]} << 8, data[2]);
  std::vector<uint8_t> patch(data + fuzz::PATCH_INPUT_HEAD, data + size);
  fuzz::applyAndCompare(patch, source);
  if (patch.size() >= 16) {
    fuzz::putLe32(patch, patch.size() - 12, crc32(source));
    fuzz::putLe32(patch, patch.size() - 4, crc32({patch.data(), patch.size() - 4}));
    fuzz::applyAndCompare(patch, source);
  }
  return 0;
}
