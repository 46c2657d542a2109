// The CUE sheet's reader, layout and writer over any text, as torvex-pack meets a .cue.
//
// Input: the sheet's text. The reader must refuse it with a fault and a text naming its line,
// or take it into records that keep every rule it promises: tracks numbered up by one from
// 1, each with INDEX 01, indices numbered up by one and their points going forward in a file.
// A sheet taken is written back to the same bytes; with every index moved one sector on
// (below 9999:59:74), it is written to a text that reads back to the moved points. Laid out against file sizes, its
// tracks lie inside their files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/cue_sheet.h"
#include "fuzz_check.h"

namespace torvex::fuzz {
namespace {

void checkRecords(const CueSheet& sheet) {
  FUZZ_CHECK(!sheet.tracks.empty() && !sheet.files.empty());
  int32_t last = -1;
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    const CueTrack& t = sheet.tracks[k];
    FUZZ_CHECK(t.number == static_cast<int>(k) + 1 && t.file >= 0 && static_cast<std::size_t>(t.file) < sheet.files.size());
    FUZZ_CHECK(!t.indices.empty() && t.indices.front().number <= 1 && t.start() >= t.firstSector());
    if (k > 0 && sheet.tracks[k - 1].file != t.file) last = -1;
    for (std::size_t i = 0; i < t.indices.size(); ++i) {
      FUZZ_CHECK(t.indices[i].number == t.indices.front().number + static_cast<int>(i) && t.indices[i].sector > last);
      last = t.indices[i].sector;
    }
  }
}

void checkMoved(CueSheet sheet) {
  // Minutes have at most four digits.
  if (sheet.tracks.back().indices.back().sector >= 9999 * 60 * 75 + 59 * 75 + 74) return;
  for (CueTrack& t : sheet.tracks) {
    for (CueIndex& i : t.indices) ++i.sector;
  }
  CueSheet again;
  CueProblem problem;
  FUZZ_CHECK(parseCueSheet(cueSheetText(sheet), again, problem));
  FUZZ_CHECK(again.tracks.size() == sheet.tracks.size());
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    FUZZ_CHECK(again.tracks[k].indices.size() == sheet.tracks[k].indices.size());
    for (std::size_t i = 0; i < sheet.tracks[k].indices.size(); ++i) {
      FUZZ_CHECK(again.tracks[k].indices[i].sector == sheet.tracks[k].indices[i].sector);
    }
  }
}

// Sizes that end each file a few sectors behind its last point, whole raw sectors or not.
void checkLayout(const CueSheet& sheet, std::size_t inputSize) {
  std::vector<int64_t> sizes(sheet.files.size(), 0);
  for (const CueTrack& t : sheet.tracks) {
    sizes[static_cast<std::size_t>(t.file)] = (int64_t{t.indices.back().sector} + 3) * sectorBytes(t.mode) + int64_t(inputSize % 3);
  }
  std::vector<TrackExtent> extents;
  CueProblem problem;
  if (!layOutCueSheet(sheet, sizes, extents, problem)) {
    FUZZ_CHECK(problem.fault != CueFault::none && problem.track > 0 && !cueProblemText(problem).empty());
    return;
  }
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    const CueTrack& t = sheet.tracks[k];
    FUZZ_CHECK(extents[k].byteOffset >= 0 && extents[k].sectors > t.start() - t.firstSector());
    FUZZ_CHECK(extents[k].byteOffset + int64_t{extents[k].sectors} * sectorBytes(t.mode) <= sizes[static_cast<std::size_t>(t.file)]);
  }
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CueSheet sheet;
  CueProblem problem;
  if (!parseCueSheet(text, sheet, problem)) {
    FUZZ_CHECK(problem.fault != CueFault::none && problem.line > 0 && !cueProblemText(problem).empty());
    return 0;
  }
  fuzz::checkRecords(sheet);
  FUZZ_CHECK(cueSheetText(sheet) == text);
  fuzz::checkMoved(sheet);
  fuzz::checkLayout(sheet, size);
  return 0;
}
