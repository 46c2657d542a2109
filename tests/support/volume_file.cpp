/*
 * Parses the image's volume, finds the file whose path matches exactly and joins its sectors;
 * problems are recorded as non-fatal gtest failures, so the calling test runs on.
 */
#include "support/volume_file.h"

#include <gtest/gtest.h>

#include <array>
#include <span>

#include "disc/iso_volume.h"

namespace torvex::test {

std::string volumeFileOf(const std::string& image, ImageMode mode, const std::string& path) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  SpanSectorReader reader(bytes, mode);
  Volume read;
  VolumeProblem problem;
  EXPECT_TRUE(readVolume(reader, read, problem)) << volumeProblemText(problem);
  for (const VolumeFile& file : read.files) {
    if (file.path != path) continue;
    std::string data;
    std::array<uint8_t, USER_DATA_SIZE> sector{};
    // Counts whole sectors: a size of USER_DATA_SIZE + 1 takes two rounds, an empty file none.
    for (int64_t k = 0; k * USER_DATA_SIZE < file.record.size; ++k) {
      EXPECT_TRUE(reader.readSector(file.firstSector() + k, sector));
      data.append(reinterpret_cast<const char*>(sector.data()), sector.size());
    }
    // Drops the bytes of the last sector beyond the recorded size.
    return data.substr(0, file.record.size);
  }
  ADD_FAILURE() << path << " not on the volume";
  return {};
}

}  // namespace torvex::test
