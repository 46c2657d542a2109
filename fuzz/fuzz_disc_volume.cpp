// The ISO 9660 volume reader over any bytes, as torvex-pack meets a disc image; and the raw
// sector functions over the input's first 2352 bytes.
//
// Input: the volume from sector 16 on (the sectors below it read as zeros; past the input's
// end a sector cannot be read). The reader must refuse it with a fault and a text, or give a
// tree that keeps every rule it promises: every extent inside the volume, no directory
// deeper than its bound, every record where the walk says it lies and written back by an
// edit of the same extent and size to the same bytes. A raw sector rewritten with new data
// checks afresh, and one not rewritten keeps every byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"
#include "fuzz_check.h"

namespace torvex::fuzz {
namespace {

class FuzzReader final : public SectorReader {
 public:
  explicit FuzzReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t sectorCount() const override {
    return FIRST_VOLUME_DESCRIPTOR + static_cast<int64_t>((bytes_.size() + USER_DATA_SIZE - 1) / USER_DATA_SIZE);
  }
  bool readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) override {
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (lba < 0 || lba >= sectorCount()) return false;
    if (lba < FIRST_VOLUME_DESCRIPTOR) return true;
    const auto at = static_cast<std::size_t>(lba - FIRST_VOLUME_DESCRIPTOR) * USER_DATA_SIZE;
    std::memcpy(out.data(), bytes_.data() + at, std::min<std::size_t>(USER_DATA_SIZE, bytes_.size() - at));
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

void checkTree(FuzzReader& reader, const Volume& volume) {
  std::array<uint8_t, USER_DATA_SIZE> sector{};
  for (const VolumeFile& f : volume.files) {
    FUZZ_CHECK(!f.path.empty() && std::count(f.path.begin(), f.path.end(), '/') <= MAX_DIRECTORY_DEPTH);
    if (f.record.size > 0 || f.record.isDirectory()) {
      FUZZ_CHECK(f.firstSector() + (int64_t{f.record.size} + USER_DATA_SIZE - 1) / USER_DATA_SIZE <= volume.primary.volumeSpaceSize);
    }
    FUZZ_CHECK(reader.readSector(f.recordSector, sector));
    const std::array<uint8_t, USER_DATA_SIZE> before = sector;
    FUZZ_CHECK(updateDirectoryRecord(sector, static_cast<std::size_t>(f.recordOffset), f.record.extent, f.record.size));
    FUZZ_CHECK(sector == before);
  }
}

void checkRawSector(std::span<const uint8_t> bytes) {
  if (bytes.size() < static_cast<std::size_t>(RAW_SECTOR_SIZE)) return;
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  std::memcpy(sector.data(), bytes.data(), sector.size());
  const std::array<uint8_t, RAW_SECTOR_SIZE> before = sector;
  (void)checkSector(sector);
  std::array<uint8_t, USER_DATA_SIZE> data{};
  std::memcpy(data.data(), bytes.data() + bytes.size() - USER_DATA_SIZE, USER_DATA_SIZE);
  if (!rewriteSectorData(sector, data)) {
    FUZZ_CHECK(sector == before);
    return;
  }
  const SectorCheck check = checkSector(sector);
  FUZZ_CHECK(check.edcMatches && check.eccMatches && check.paddingZero && check.form == sectorForm(before));
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  const std::span<const uint8_t> bytes(data, size);
  fuzz::checkRawSector(bytes);
  fuzz::FuzzReader reader(bytes);
  Volume volume;
  VolumeProblem problem;
  if (!readVolume(reader, volume, problem)) {
    FUZZ_CHECK(problem.fault != VolumeFault::none && !volumeProblemText(problem).empty());
    return 0;
  }
  fuzz::checkTree(reader, volume);
  return 0;
}
