// Edited pictures, rewritten by ImageMagick as picture editors write them (24-bit BMP, a
// BMP with a palette of its own order, a newer BMP header, top-down rows, RGB and indexed
// PNG), put back with torvex-pack picture: torvex then shows exactly the edited colours,
// with the picture's palette as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/bytes.h"
#include "pack/image_magick.h"
#include "pack/picture_sources.h"
#include "support/archive_builder.h"
#include "support/bmp_reader.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

uint32_t le32(const std::string& file, std::size_t at) {
  return loadLe32(reinterpret_cast<const uint8_t*>(file.data() + at));
}

// The first three columns of every row take the palette index five further on: rows of a
// pair written under -A stay equal.
std::string editPixels(std::string bmp) {
  const uint32_t pixelOffset = le32(bmp, 10);
  const uint32_t width = le32(bmp, 18);
  const uint32_t height = le32(bmp, 22);
  const uint32_t bits = static_cast<uint8_t>(bmp[28]);
  const uint32_t entries = (pixelOffset - 54) / 4;
  const uint32_t stride = (width * bits + 31) / 32 * 4;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t x = 0; x < 3 && x < width; ++x) {
      char& byte = bmp[pixelOffset + r * stride + (bits == 8 ? x : x / 2)];
      const auto value = static_cast<uint8_t>(byte);
      if (bits == 8) {
        byte = static_cast<char>((value + 5) % entries);
      } else if ((x & 1) == 0) {
        byte = static_cast<char>(((((value >> 4) + 5) % entries) << 4) | (value & 0x0F));
      } else {
        byte = static_cast<char>((value & 0xF0) | (((value & 0x0F) + 5) % entries));
      }
    }
  }
  return bmp;
}

// The same picture with a negative height and its rows stored top row first.
std::string topDown(const std::string& bmp) {
  std::string error;
  const std::optional<BmpPicture> picture = parseBmp(bmp, &error);
  if (!picture) throw std::runtime_error("ImageMagick's BMP: " + error);
  std::string out = bmp.substr(0, picture->pixelOffset);
  const uint32_t negative = static_cast<uint32_t>(-picture->height);
  for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<char>((negative >> (8 * i)) & 0xFF);
  for (const std::string& row : picture->rowsTopDown) out += row;
  return out;
}

struct EditVariant {
  const char* name;
  std::vector<std::string> convertArguments;  // between the input and the output
  const char* output;                         // with ImageMagick's format prefix
  bool makeTopDown;
};

const EditVariant VARIANTS[] = {
    {"Bmp24", {"-type", "TrueColor"}, "BMP3:edited.bmp", false},
    {"BmpOwnPalette", {"-type", "Palette"}, "BMP3:edited.bmp", false},
    {"BmpNewerHeader", {}, "BMP:edited.bmp", false},
    {"BmpTopDown", {"-type", "TrueColor"}, "BMP3:edited.bmp", true},
    {"PngRgb", {"-type", "TrueColor"}, "PNG24:edited.png", false},
    {"PngIndexed", {}, "PNG8:edited.png", false},
};

struct EditSource {
  const char* source;  // a name from pictureSources()
  int picture;
  bool doubled;
  bool flipped;
};

const EditSource SOURCES[] = {
    {"Raw", 0, false, false},
    {"RawSeveral", 1, true, true},
    {"Bmp8Several", 1, false, true},
    {"Bmp4Several", 1, true, false},
};

struct EditCase {
  EditSource source;
  EditVariant variant;
};

std::vector<EditCase> editCases() {
  std::vector<EditCase> cases;
  for (const EditSource& source : SOURCES) {
    for (const EditVariant& variant : VARIANTS) cases.push_back({source, variant});
  }
  return cases;
}

PictureSource sourceNamed(const std::string& name) {
  for (const PictureSource& source : pictureSources()) {
    if (name == source.name) return source;
  }
  throw std::runtime_error("no source " + name);
}

class PictureEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(PictureEdit, TorvexShowsTheEditedColoursWithThePaletteKept) {
  const EditCase& c = GetParam();
  const std::string convert = convertProgram();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const PictureSource source = sourceNamed(c.source.source);
  std::vector<std::string> options;
  if (c.source.doubled) options.push_back("-A");
  if (c.source.flipped) options.push_back("-R");

  ScratchDir dir;
  writeFile(dir / "GAME.ARC", archiveOf({source.entry}));
  ASSERT_EQ(runTorvex({"GAME.ARC", "-X"}, inDirectory(dir)).exitStatus, 0);
  std::vector<std::string> arguments = {"GAME.ARC"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  ASSERT_EQ(runTorvex(arguments, inDirectory(dir)).exitStatus, 0);

  const std::string edited = editPixels(readFile(dir / pictureName(c.source.picture)));
  writeFile(dir / "painted.bmp", edited);
  std::vector<std::string> rewrite = {"painted.bmp"};
  rewrite.insert(rewrite.end(), c.variant.convertArguments.begin(), c.variant.convertArguments.end());
  rewrite.push_back(c.variant.output);
  RunOptions run = inDirectory(dir);
  run.binary = convert;
  ASSERT_EQ(runTorvex(rewrite, run).exitStatus, 0);
  const std::string editedName = std::string(c.variant.output).substr(std::string(c.variant.output).find(':') + 1);
  if (c.variant.makeTopDown) writeFile(dir / editedName, topDown(readFile(dir / editedName)));

  std::vector<std::string> pack = {"picture", editedName, "--into", "GAME_00.BIN", "--picture",
                                   std::to_string(c.source.picture)};
  if (c.source.flipped) pack.push_back("--flipped");
  const RunResult packed = runTorvexPack(pack, inDirectory(dir));
  ASSERT_EQ(packed.exitStatus, 0) << packed.errors;
  const std::string bin = readFile(dir / "GAME_00.BIN");
  EXPECT_EQ(bin.size(), source.entry.size());
  EXPECT_NE(bin, source.entry);

  // The new entry in an archive of its own, converted as before.
  makeDirectories(dir / "again");
  writeFile(dir / "again/GAME.ARC", archiveOf({bin}));
  RunOptions again = inDirectory(dir);
  again.workingDirectory = dir / "again";
  ASSERT_EQ(runTorvex(arguments, again).exitStatus, 0);
  EXPECT_TRUE(readFile(dir / ("again/" + pictureName(c.source.picture))) == edited);
  // Every other picture is as it was.
  for (int k = 0; k < source.pictures; ++k) {
    if (k == c.source.picture || (source.isBmp && options.empty())) continue;
    EXPECT_TRUE(readFile(dir / ("again/" + pictureName(k))) == readFile(dir / pictureName(k))) << pictureName(k);
  }
}

INSTANTIATE_TEST_SUITE_P(Editors, PictureEdit, ::testing::ValuesIn(editCases()), [](const auto& info) {
  return std::string(info.param.source.source) + "_" + info.param.variant.name;
});

}  // namespace
}  // namespace torvex::test
