// A raw disc image of a volume: each 2048-byte sector of IMAGE.iso made into a 2352-byte
// Mode 1 sector (sync, header, data, EDC, ECC) in OUT.bin, and the sheet OUT.cue beside it
// naming one data track. The disc pair of patch_diff.sh. Usage: torvex_make_raw_disc IMAGE.iso OUT.bin
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disc/raw_sector.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE.iso OUT.bin\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  std::ifstream iso(argv[1], std::ios::binary);
  std::ofstream bin(out, std::ios::binary);
  std::vector<uint8_t> data(torvex::USER_DATA_SIZE);
  std::vector<uint8_t> sector(torvex::RAW_SECTOR_SIZE);
  int32_t lba = 0;
  while (iso.read(reinterpret_cast<char*>(data.data()), torvex::USER_DATA_SIZE)) {
    torvex::makeMode1Sector(torvex::RawSector(sector.data(), sector.size()), lba++,
                            torvex::UserData(data.data(), data.size()));
    bin.write(reinterpret_cast<const char*>(sector.data()), torvex::RAW_SECTOR_SIZE);
  }
  const std::size_t slash = out.find_last_of('/');
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  const std::string sheet = out.substr(0, out.size() - 4) + ".cue";
  std::ofstream cue(sheet);
  cue << "FILE \"" << name << "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  if (!bin || !cue) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %d sectors, and %s\n", out.c_str(), lba, sheet.c_str());
  return 0;
}
