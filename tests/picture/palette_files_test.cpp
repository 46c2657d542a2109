// Palette files: each format's bytes as its documented form has them, the limits of a
// palette, and GIMP palettes as Pillow's reader of them reads them back.
#include "picture/palette_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/harness.h"

namespace torvex {
namespace {

const std::vector<uint32_t> THREE = {0x000000, 0xFF8000, 0x0A141E};

std::vector<uint32_t> fullPalette() {
  std::vector<uint32_t> colours(256);
  for (uint32_t i = 0; i < 256; ++i) colours[i] = (i << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF);
  return colours;
}

std::string encoded(PaletteFormat format, const Palette& palette) {
  std::vector<uint8_t> file;
  EXPECT_TRUE(encodePalette(format, palette, file));
  return std::string(file.begin(), file.end());
}

// Red, green, blue of each colour, black past them up to 256 colours.
std::string actColours(const std::vector<uint32_t>& colours) {
  std::string bytes(768, '\0');
  for (std::size_t i = 0; i < colours.size(); ++i) {
    bytes[i * 3] = static_cast<char>(colours[i] >> 16);
    bytes[i * 3 + 1] = static_cast<char>(colours[i] >> 8);
    bytes[i * 3 + 2] = static_cast<char>(colours[i]);
  }
  return bytes;
}

TEST(PaletteFiles, TextFormatsAsTheirEditorsWriteThem) {
  EXPECT_EQ(encoded(PaletteFormat::gimp, {.colours = THREE}),
            "GIMP Palette\n"
            "  0   0   0\tIndex 0\n"
            "255 128   0\tIndex 1\n"
            " 10  20  30\tIndex 2\n");
  EXPECT_EQ(encoded(PaletteFormat::jasc, {.colours = THREE}),
            "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n255 128 0\r\n10 20 30\r\n");
}

// 768 bytes hold 256 colours; a shorter palette or a transparent index needs the 4 bytes
// after them, or a reader takes the black past the palette for colours.
TEST(PaletteFiles, AdobeTableCarriesTheCountWhereItIsNeeded) {
  EXPECT_EQ(encoded(PaletteFormat::adobe, {.colours = THREE}), actColours(THREE) + std::string("\x00\x03\xFF\xFF", 4));
  const std::vector<uint32_t> full = fullPalette();
  EXPECT_EQ(encoded(PaletteFormat::adobe, {.colours = full}), actColours(full));
  EXPECT_EQ(encoded(PaletteFormat::adobe, {.colours = full, .transparent = 7}),
            actColours(full) + std::string("\x01\x00\x00\x07", 4));
  EXPECT_EQ(encoded(PaletteFormat::adobe, {.colours = THREE, .transparent = 0}),
            actColours(THREE) + std::string("\x00\x03\x00\x00", 4));
}

TEST(PaletteFiles, NoFileForAnEmptyPaletteOrMoreThan256Colours) {
  const std::vector<uint32_t> tooMany(257, 0x123456);
  for (const PaletteFormat format : {PaletteFormat::gimp, PaletteFormat::jasc, PaletteFormat::adobe}) {
    for (const std::span<const uint32_t> colours : {std::span<const uint32_t>(), std::span<const uint32_t>(tooMany)}) {
      std::vector<uint8_t> file = {1, 2, 3};
      EXPECT_FALSE(encodePalette(format, {.colours = colours}, file));
      EXPECT_TRUE(file.empty());
    }
  }
  EXPECT_EQ(paletteFilesOf({.colours = tooMany}, "GAME_00"), std::nullopt);
  EXPECT_EQ(paletteFilesOf({}, "GAME_00"), std::nullopt);
}

TEST(PaletteFiles, EveryFormatNamedAfterTheStem) {
  const std::optional<std::vector<PaletteFile>> files = paletteFilesOf({.colours = THREE}, "OUT/GAME_00");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  const PaletteFormat formats[] = {PaletteFormat::gimp, PaletteFormat::jasc, PaletteFormat::adobe};
  const char* names[] = {"OUT/GAME_00.gpl", "OUT/GAME_00.pal", "OUT/GAME_00.act"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*files)[i].name, names[i]);
    const std::string bytes((*files)[i].bytes.begin(), (*files)[i].bytes.end());
    EXPECT_EQ(bytes, encoded(formats[i], {.colours = THREE}));
  }
}

// The colours Pillow's GimpPaletteFile reads from the file, as hex; empty when Pillow cannot
// be run. Pillow reads at most 256 lines after the first and counts a header line (Name:,
// Columns:, a comment) among them, putting every colour after it one index further.
std::string pillowReads(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys; from PIL.GimpPaletteFile import GimpPaletteFile; "
      "sys.stdout.write(GimpPaletteFile(open(sys.argv[1], \"rb\")).getpalette()[0].hex())' '" +
      path + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string hex;
  char block[4096];
  while (const std::size_t got = std::fread(block, 1, sizeof block, pipe)) hex.append(block, got);
  return pclose(pipe) == 0 ? hex : std::string();
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

TEST(PaletteFiles, PillowReadsTheGimpPaletteBack) {
  test::ScratchDir dir;
  for (const std::vector<uint32_t>& colours : {fullPalette(), THREE}) {
    test::writeFile(dir / "P.gpl", encoded(PaletteFormat::gimp, {.colours = colours}));
    const std::string hex = pillowReads(dir / "P.gpl");
    if (hex.empty()) GTEST_SKIP() << "Pillow (python3-pil) cannot be run";
    // Pillow fills the entries past the file's colours with grey.
    EXPECT_EQ(hex.substr(0, colours.size() * 6), hexOf(actColours(colours).substr(0, colours.size() * 3)));
  }
}

}  // namespace
}  // namespace torvex
