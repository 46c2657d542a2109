// Makes the demo disc: a raw image of two tracks with its CUE sheet, as a game's disc is
// dumped. Track 1 is a Mode 2 Form 1 data track holding an ISO 9660 volume (README.TXT and
// DATA/DEMO.ARC, both with CD-ROM XA attributes); track 2 is one second of a quiet tone
// (audio, after a two-second pregap that the image does not hold).
// Usage: make_demo_disc DEMO.ARC OUTPUT_FOLDER   (writes DEMO-DISC.bin and DEMO-DISC.cue)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"
#include "support/iso_builder.h"

namespace {

using namespace torvex;

constexpr int AUDIO_SECTORS = 75;  // one second

const char* const README_TEXT =
    "torvex demo disc\r\n"
    "\r\n"
    "DATA/DEMO.ARC is the demo archive. torvex-pack unpack DEMO-DISC.cue lays this disc out\r\n"
    "as a folder; repack puts it back, writing only the sectors of the files that changed.\r\n";

std::string dataTrack(const std::string& archive) {
  const std::string form1 = test::xaRecord(XA_FORM1);
  const std::string iso = test::buildIsoImage(test::isoDirectory(
      "", {test::isoFile("README.TXT;1", README_TEXT, form1),
           test::isoDirectory("DATA", {test::isoFile("DEMO.ARC;1", archive, form1)})}));
  std::string raw;
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  const std::array<uint8_t, 4> subheader{0, 0, 0x08, 0};  // file 0, channel 0, data
  for (std::size_t at = 0; at + USER_DATA_SIZE <= iso.size(); at += USER_DATA_SIZE) {
    const UserData data(reinterpret_cast<const uint8_t*>(iso.data()) + at, USER_DATA_SIZE);
    makeMode2Form1Sector(sector, static_cast<int32_t>(at / USER_DATA_SIZE), subheader, data);
    raw.append(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  return raw;
}

// 16-bit stereo samples, little-endian, of a 440 Hz tone at a tenth of full scale.
std::string audioTrack() {
  std::string pcm;
  const int samples = AUDIO_SECTORS * RAW_SECTOR_SIZE / 4;
  for (int k = 0; k < samples; ++k) {
    const auto value = static_cast<int16_t>(std::lround(3276.0 * std::sin(2.0 * std::numbers::pi * 440.0 * k / 44100.0)));
    const auto bits = static_cast<uint16_t>(value);
    for (int channel = 0; channel < 2; ++channel) {
      pcm += static_cast<char>(bits & 0xFF);
      pcm += static_cast<char>(bits >> 8);
    }
  }
  return pcm;
}

std::string msf(std::size_t sectors) {
  char text[40];
  std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_demo_disc DEMO.ARC OUTPUT_FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in || archive.empty()) {
    std::fprintf(stderr, "make_demo_disc: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string data = dataTrack(archive);
  const std::string folder = argv[2];
  std::ofstream image(folder + "/DEMO-DISC.bin", std::ios::binary);
  image << data << audioTrack();
  std::ofstream sheet(folder + "/DEMO-DISC.cue", std::ios::binary);
  sheet << "FILE \"DEMO-DISC.bin\" BINARY\r\n"
           "  TRACK 01 MODE2/2352\r\n"
           "    INDEX 01 00:00:00\r\n"
           "  TRACK 02 AUDIO\r\n"
           "    PREGAP 00:02:00\r\n"
           "    INDEX 01 "
        << msf(data.size() / RAW_SECTOR_SIZE) << "\r\n";
  image.close();
  sheet.close();
  if (!image || !sheet) {
    std::fprintf(stderr, "make_demo_disc: cannot write into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
