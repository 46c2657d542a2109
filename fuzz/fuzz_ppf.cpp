// The PPF 3 reader and applier over any patch.
//
// Input: the original's size (bytes 0-1, little-endian) and seed (byte 2) for
// patchOriginal, a byte of flags (3), then the patch. Flag 1 puts the patch's block check
// into the original where the header says it lies, flag 2 each record's undo bytes, so that
// a mutated patch still finds an original it fits. The result is compared with an applier
// written here from the format alone: both succeed or both refuse, a success gives the
// same bytes, a refusal has a text, and nothing is read or written outside the buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "patch/ppf.h"
#include "patch_input.h"

namespace torvex::fuzz {
namespace {

uint64_t le64(const std::vector<uint8_t>& p, std::size_t at) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = value << 8 | p[at + static_cast<std::size_t>(k)];
  return value;
}

// Where the records end: before a FILE_ID.DIZ whose marks and 16-bit length agree.
std::size_t recordsEnd(const std::vector<uint8_t>& p, std::size_t start) {
  const std::size_t n = p.size();
  if (n < start + 36 || std::memcmp(p.data() + n - 18, "@END_FILE_ID.DIZ", 16) != 0) return n;
  const std::size_t length = p[n - 2] | std::size_t{p[n - 1]} << 8;
  if (length > n - start - 36) return n;
  const std::size_t begin = n - 36 - length;
  return std::memcmp(p.data() + begin, "@BEGIN_FILE_ID.DIZ", 18) == 0 ? begin : n;
}

struct Layout {
  bool ok = false;
  bool undo = false;
  std::size_t blockAt = 0;  // 0: no block check
  std::size_t start = 0;
  std::size_t end = 0;
};

Layout layoutOf(const std::vector<uint8_t>& p) {
  Layout l;
  if (p.size() < 60 || std::memcmp(p.data(), "PPF30", 5) != 0 || p[5] != 2 || p[56] > 1 || p[57] > 1 || p[58] > 1) {
    return l;
  }
  l.undo = p[58] == 1;
  l.start = 60;
  if (p[57] == 1) {
    if (p.size() < 60 + 1024) return l;
    l.blockAt = p[56] == 1 ? 0x80A0 : 0x9320;
    l.start += 1024;
  }
  l.end = recordsEnd(p, l.start);
  l.ok = true;
  return l;
}

// The format, plainly: true with the patched bytes in out.
bool reference(const std::vector<uint8_t>& p, const std::vector<uint8_t>& source, std::vector<uint8_t>& out) {
  const Layout l = layoutOf(p);
  if (!l.ok) return false;
  if (l.blockAt != 0 && (source.size() < l.blockAt + 1024 || std::memcmp(source.data() + l.blockAt, p.data() + 60, 1024) != 0)) {
    return false;
  }
  out = source;
  for (std::size_t pos = l.start; pos < l.end;) {
    if (l.end - pos < 9) return false;
    const uint64_t offset = le64(p, pos);
    const std::size_t count = p[pos + 8];
    pos += 9;
    if (count == 0 || l.end - pos < (l.undo ? 2 : 1) * count) return false;
    if (offset > source.size() || count > source.size() - offset) return false;
    for (std::size_t k = 0; k < count; ++k) {
      out[offset + k] = p[pos + k];
      if (l.undo && p[pos + count + k] != source[offset + k]) return false;
    }
    pos += (l.undo ? 2 : 1) * count;
  }
  return true;
}

// The original made to fit the patch as the flags ask.
void fitOriginal(const std::vector<uint8_t>& p, uint8_t flags, std::vector<uint8_t>& source) {
  const Layout l = layoutOf(p);
  if (!l.ok) return;
  if ((flags & 1) != 0 && l.blockAt != 0 && source.size() >= l.blockAt + 1024) {
    std::memcpy(source.data() + l.blockAt, p.data() + 60, 1024);
  }
  if ((flags & 2) == 0 || !l.undo) return;
  for (std::size_t pos = l.start; pos + 9 <= l.end;) {
    const uint64_t offset = le64(p, pos);
    const std::size_t count = p[pos + 8];
    pos += 9;
    if (l.end - pos < 2 * count) return;
    if (count != 0 && offset <= source.size() && count <= source.size() - offset) {
      std::memcpy(source.data() + offset, p.data() + pos + count, count);
    }
    pos += 2 * count;
  }
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  if (size < fuzz::PATCH_INPUT_HEAD + 1) return 0;
  std::vector<uint8_t> source = fuzz::patchOriginal(data[0] | std::size_t{data[1]} << 8, data[2]);
  const std::vector<uint8_t> patch(data + fuzz::PATCH_INPUT_HEAD + 1, data + size);
  fuzz::fitOriginal(patch, data[fuzz::PATCH_INPUT_HEAD], source);
  std::vector<uint8_t> out(source.size(), 0xA5);
  const PatchFault fault = applyPpf(patch, sourceOver(source), targetOver(out));
  FUZZ_CHECK(fault.ok() == patchFaultText(fault).empty());
  std::vector<uint8_t> expected;
  const bool good = fuzz::reference(patch, source, expected);
  FUZZ_CHECK(fault.ok() == good);
  if (good) FUZZ_CHECK(out == expected);
  return 0;
}
