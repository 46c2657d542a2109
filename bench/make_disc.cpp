// Makes disc_bench.sh's image from a 2048-byte ISO volume: every sector as a raw Mode 1
// sector (EDC and ECC made afresh) in BIN, then an audio track of AUDIO_SECTORS sectors of
// noise (none for 0), and the sheet naming its tracks (disc_bench.sh's image, patch_diff.sh's
// disc pair):
//   torvex_make_disc ISO BIN CUE AUDIO_SECTORS
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "disc/raw_sector.h"

namespace {

// "MM:SS:FF" of a sector count, 75 sectors a second.
std::string msf(long long sectors) {
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ISO BIN CUE AUDIO_SECTORS\n", argv[0]);
    return 2;
  }
  std::FILE* iso = std::fopen(argv[1], "rb");
  std::FILE* bin = std::fopen(argv[2], "wb");
  std::FILE* cue = std::fopen(argv[3], "wb");
  if (iso == nullptr || bin == nullptr || cue == nullptr) {
    std::perror("torvex_make_disc");
    return 1;
  }
  std::array<uint8_t, torvex::USER_DATA_SIZE> data{};
  std::array<uint8_t, torvex::RAW_SECTOR_SIZE> sector{};
  long long sectors = 0;
  while (std::fread(data.data(), 1, data.size(), iso) == data.size()) {
    torvex::makeMode1Sector(sector, static_cast<int32_t>(sectors), data);
    if (std::fwrite(sector.data(), 1, sector.size(), bin) != sector.size()) return 1;
    ++sectors;
  }
  std::mt19937 noise(7);
  for (long long k = 0; k < std::atoll(argv[4]); ++k) {
    for (uint8_t& byte : sector) byte = static_cast<uint8_t>(noise());
    if (std::fwrite(sector.data(), 1, sector.size(), bin) != sector.size()) return 1;
  }
  const std::string name = [&] {
    const std::string path = argv[2];
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }();
  std::fprintf(cue, "FILE \"%s\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", name.c_str());
  if (std::atoll(argv[4]) > 0) std::fprintf(cue, "  TRACK 02 AUDIO\r\n    INDEX 01 %s\r\n", msf(sectors).c_str());
  std::printf("data_sectors=%lld\n", sectors);
  return std::fclose(bin) == 0 && std::fclose(cue) == 0 ? 0 : 1;
}
