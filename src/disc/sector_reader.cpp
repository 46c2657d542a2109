/*
 * Serves 2048-byte blocks of user data from an image held in memory. A cooked image is copied from
 * directly, while a raw one goes through copyUserData, which works out the sector's form first.
 */
#include "disc/sector_reader.h"

#include <cstring>

namespace torvex {

bool copyUserData(ConstRawSector sector, std::span<uint8_t, USER_DATA_SIZE> out) {
  const SectorForm form = sectorForm(sector);
  if (form != SectorForm::mode1 && form != SectorForm::mode2Form1) return false;
  std::memcpy(out.data(), sectorUserData(sector, form).data(), USER_DATA_SIZE);
  return true;
}

int64_t SpanSectorReader::sectorCount() const {
  // The division drops a trailing partial sector: a cooked image of 5000 bytes counts 2.
  return static_cast<int64_t>(image_.size()) / (mode_ == ImageMode::cooked ? USER_DATA_SIZE : RAW_SECTOR_SIZE);
}

bool SpanSectorReader::readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) {
  if (lba < 0 || lba >= sectorCount()) return false;
  const auto at = static_cast<std::size_t>(lba);
  if (mode_ == ImageMode::cooked) {
    std::memcpy(out.data(), image_.data() + at * USER_DATA_SIZE, USER_DATA_SIZE);
    return true;
  }
  return copyUserData(image_.subspan(at * RAW_SECTOR_SIZE).first<RAW_SECTOR_SIZE>(), out);
}

}  // namespace torvex
