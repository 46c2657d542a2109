// One archive entry moved as repack --relayout moves an unchanged one, decoded again.
//
// Input: bytes 0-3 the entry's packedSize (little-endian; its low 16 bits, so that a round
// decodes quickly), byte 4 bit 0 the level code made afresh is coded at (1: best), the rest
// the archive's bytes from the entry's first coded byte to the end of the file: fewer than
// the count is an entry cut short, more holds the byte after the count and padding. The
// entry is decoded from its archive as torvex decodes it, checkCopiedCode is asked, and the
// entry is written as repack writes it on that answer (its header and code, or the byte
// after them too, followed by zeros to the end of its sectors; or code made afresh from
// what it decoded to). The new entry must decode to the same bytes, and an answer of cut
// must be needed: the code followed by zeros decodes otherwise.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/copied_code.h"
#include "archive/decoded_entry.h"
#include "archive/lzss_encoder.h"
#include "common/bytes.h"
#include "fuzz_check.h"
#include "platform/file.h"
#include "support/memory_host.h"

namespace torvex::fuzz {
namespace {

constexpr int32_t PACKED_MASK = (1 << 16) - 1;

std::string headerFor(int32_t packedSize) {
  std::string header(ENTRY_HEADER_SIZE, '\0');
  storeEntryHeader(reinterpret_cast<uint8_t*>(header.data()), 0, packedSize);
  return header;
}

// The entry at the start of the archive image, decoded as unpack decodes it.
std::string decodedOf(const std::string& archive, int32_t packedSize) {
  MemoryHost host;
  host.addFile("A.ARC", archive);
  InputFile file;
  FUZZ_CHECK(file.open(host, "A.ARC"));
  DecodedEntry entry;
  FUZZ_CHECK(entry.open(file, 0, packedSize));
  std::string bytes(static_cast<std::size_t>(entry.size()), '\0');
  FUZZ_CHECK(entry.readAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) == bytes.size());
  return bytes;
}

CopiedCode askedOfTheFile(const std::string& archive, int32_t packedSize) {
  MemoryHost host;
  host.addFile("A.ARC", archive);
  InputFile file;
  FUZZ_CHECK(file.open(host, "A.ARC"));
  return checkCopiedEntry(file, 0, packedSize, static_cast<int64_t>(archive.size()));
}

// The entry as --relayout writes it: header, the first `copied` bytes of code, zeros to the
// end of its sectors.
std::string relaid(const std::string& code, std::size_t copied, int32_t packedSize) {
  std::string entry = headerFor(packedSize) + code.substr(0, copied);
  entry.resize(static_cast<std::size_t>(entrySpan(packedSize)), '\0');
  return entry;
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  using namespace torvex::fuzz;
  if (size < 5) return 0;
  const int32_t packedSize = loadLeS32(data) & PACKED_MASK;
  const LzssLevel level = (data[4] & 1) != 0 ? LzssLevel::best : LzssLevel::standard;
  const std::string inFile(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::string archive = headerFor(packedSize) + inFile;
  const std::string original = decodedOf(archive, packedSize);

  const auto packed = static_cast<std::size_t>(packedSize);
  const std::string asked = inFile.substr(0, packed + 1);
  const CopiedCode answer =
      checkCopiedCode({reinterpret_cast<const uint8_t*>(asked.data()), asked.size()}, packedSize);
  FUZZ_CHECK(askedOfTheFile(archive, packedSize) == answer);
  switch (answer) {
    case CopiedCode::copies:
      FUZZ_CHECK(decodedOf(relaid(inFile, packed, packedSize), packedSize) == original);
      break;
    case CopiedCode::copiesWithNext:
      FUZZ_CHECK(inFile.size() > packed);
      FUZZ_CHECK(decodedOf(relaid(inFile, packed + 1, packedSize), packedSize) == original);
      break;
    case CopiedCode::cut: {
      FUZZ_CHECK(inFile.size() <= packed);
      FUZZ_CHECK(decodedOf(relaid(inFile, packed, packedSize), packedSize) != original);
      std::vector<uint8_t> code;
      FUZZ_CHECK(lzssEncode({reinterpret_cast<const uint8_t*>(original.data()), original.size()}, level, code) ==
                 LzssStatus::ok);
      const std::string fresh(code.begin(), code.end());
      const auto freshSize = static_cast<int32_t>(fresh.size());
      FUZZ_CHECK(decodedOf(relaid(fresh, fresh.size(), freshSize), freshSize) == original);
      break;
    }
    case CopiedCode::noMemory:
    case CopiedCode::readFailed:
      FUZZ_CHECK(false);
  }
  return 0;
}
