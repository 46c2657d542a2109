// The disc format code at a command line, for the comparison with other programs that
// disc_tools_check.py runs (ctest DiscTools.*):
//   disc_tool raw mode1|form1 IMAGE.iso OUT.bin   every 2048-byte sector made afresh raw
//   disc_tool walk IMAGE                          the volume's files, one a line:
//                                                 path, first sector, size, d or f, XA attributes
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"

namespace {

using namespace torvex;

std::vector<uint8_t> readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int makeRaw(const std::string& form, const char* input, const char* output) {
  const std::vector<uint8_t> iso = readWhole(input);
  std::ofstream out(output, std::ios::binary);
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  const std::array<uint8_t, 4> subheader{0, 0, 0x08, 0};
  for (std::size_t at = 0; at + USER_DATA_SIZE <= iso.size(); at += USER_DATA_SIZE) {
    const UserData data(iso.data() + at, USER_DATA_SIZE);
    const auto lba = static_cast<int32_t>(at / USER_DATA_SIZE);
    if (form == "mode1") {
      makeMode1Sector(sector, lba, data);
    } else {
      makeMode2Form1Sector(sector, lba, subheader, data);
    }
    out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  return out ? 0 : 1;
}

int walk(const char* path) {
  const std::vector<uint8_t> image = readWhole(path);
  const auto mode = detectImageMode(image, static_cast<int64_t>(image.size()));
  if (!mode) {
    std::cerr << "not a disc image\n";
    return 1;
  }
  SpanSectorReader reader(image, *mode);
  Volume volume;
  VolumeProblem problem;
  if (!readVolume(reader, volume, problem)) {
    std::cerr << volumeProblemText(problem) << "\n";
    return 1;
  }
  for (const VolumeFile& f : volume.files) {
    std::printf("%s\t%lld\t%u\t%c\t%04x\n", f.path.c_str(), static_cast<long long>(f.firstSector()), f.record.size,
                f.record.isDirectory() ? 'd' : 'f', static_cast<unsigned>(f.xa.attributes));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "raw" && (args[1] == "mode1" || args[1] == "form1")) return makeRaw(args[1], argv[3], argv[4]);
  if (args.size() == 2 && args[0] == "walk") return walk(argv[2]);
  std::cerr << "usage: disc_tool raw mode1|form1 IMAGE.iso OUT.bin | disc_tool walk IMAGE\n";
  return 2;
}
