// Reading a disc image's 2048-byte user data sectors by logical sector number, whatever
// the image stores them in, so that a volume is read a sector at a time.
#pragma once

#include <cstdint>
#include <span>

#include "disc/raw_sector.h"

namespace torvex {

class SectorReader {
 public:
  virtual ~SectorReader() = default;
  // The sectors the image holds.
  virtual int64_t sectorCount() const = 0;
  // The user data of sector `lba` into `out`; false when it lies past the end, cannot be
  // read, or holds no 2048 bytes of user data (audio, Form 2).
  virtual bool readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) = 0;
};

// A reader over an image held in memory (cooked, or raw sectors of Mode 1 or Mode 2 Form 1).
class SpanSectorReader final : public SectorReader {
 public:
  SpanSectorReader(std::span<const uint8_t> image, ImageMode mode) : image_(image), mode_(mode) {}
  int64_t sectorCount() const override;
  bool readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) override;

 private:
  std::span<const uint8_t> image_;
  ImageMode mode_;
};

// The 2048 bytes of user data of a raw sector of Mode 1 or Mode 2 Form 1; false for any other form.
bool copyUserData(ConstRawSector sector, std::span<uint8_t, USER_DATA_SIZE> out);

}  // namespace torvex
