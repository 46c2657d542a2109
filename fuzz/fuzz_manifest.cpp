// The manifest's reader and checker over any text, as repack meets torvex-pack.json.
//
// Input: the text of the manifest. The reader must refuse it with a fault and a text, or
// take it into records that keep every rule the checks promise: entries in their places and
// in order on their sectors, every name one that leads from the folder down, the end where
// the entries end and the trailing bytes what the input has from there. A manifest taken
// is written again and read back to the same records, and to the same text again.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/container.h"
#include "common/sector.h"
#include "folder/manifest.h"
#include "folder/manifest_check.h"
#include "fuzz_check.h"

namespace torvex::fuzz {
namespace {

using pack::InputKind;
using pack::Manifest;
using pack::ManifestEntry;
using pack::ManifestFault;
using pack::ManifestPicture;

bool isName(const std::string& name, bool plainFile) { return pack::nameFault(name, plainFile) == ManifestFault::none; }

void checkEntries(const Manifest& m) {
  int64_t next = 0;
  for (std::size_t k = 0; k < m.entries.size(); ++k) {
    const ManifestEntry& e = m.entries[k];
    FUZZ_CHECK(e.index == static_cast<int>(k));
    FUZZ_CHECK(isName(e.data, false) && e.dataHash.size() == 16);
    FUZZ_CHECK(e.packedSize >= 0 && entrySpan(e.packedSize) > 0 && e.decodedSize >= 0);
    if (m.kind == InputKind::archive) {
      FUZZ_CHECK(e.offset % SECTOR_SIZE == 0 && e.offset >= next && e.offset + ENTRY_HEADER_SIZE <= m.inputSize);
      next = e.offset + entrySpan(e.packedSize);
    } else {
      FUZZ_CHECK(m.entries.size() == 1 && e.offset == 0 && e.decodedSize == m.inputSize);
    }
    for (std::size_t p = 0; p < e.pictures.size(); ++p) {
      const ManifestPicture& picture = e.pictures[p];
      FUZZ_CHECK(picture.picture == static_cast<int>(p));
      FUZZ_CHECK(picture.file.empty() || (isName(picture.file, false) && picture.hash.size() == 16));
    }
  }
  FUZZ_CHECK(m.endOffset == (m.kind == InputKind::archive ? next : m.inputSize));
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pack::Manifest manifest;
  pack::ManifestProblem problem;
  if (!pack::parseManifest(text, manifest, problem)) {
    FUZZ_CHECK(problem.fault != pack::ManifestFault::none && !pack::manifestProblemText(problem).empty());
    return 0;
  }
  FUZZ_CHECK(fuzz::isName(manifest.inputName, true) && manifest.inputHash.size() == 16);
  fuzz::checkEntries(manifest);
  const int64_t left = manifest.inputSize > manifest.endOffset ? manifest.inputSize - manifest.endOffset : 0;
  FUZZ_CHECK(manifest.trailingSize == left && manifest.trailingFile.empty() == (left == 0));

  const std::string written = pack::manifestJson(manifest);
  pack::Manifest again;
  FUZZ_CHECK(pack::parseManifest(written, again, problem));
  FUZZ_CHECK(pack::manifestJson(again) == written);
  return 0;
}
