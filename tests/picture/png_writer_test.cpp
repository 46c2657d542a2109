// The PNG files unpack writes, read back by torvex-pack's own PNG reader (libspng, or on
// Windows the system's codec for both) and on Linux by ImageMagick too: an indexed file
// keeps the palette in its order and every index, an RGB file every colour, for pictures
// from one pixel to streams that take several IDAT chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "picture/edited_picture.h"
#include "picture/png_writer.h"

#ifndef _WIN32
#include "pack/image_magick.h"
#include "support/harness.h"
#endif

namespace torvex {
namespace {

// Builds pictures in memory, encodes them with encodePng and checks the bytes three ways: decoded
// by readEditedPicture, walked chunk by chunk, and outside Windows converted by ImageMagick where
// its program is found. Two tests use small handmade pictures. The parameterised ones take their
// cases from a table and have the picture generated, the same one each time for a given case. A
// last test hands encodePng pictures it must refuse. Colours are compared as 0xRRGGBB numbers
// throughout.
enum class Pixels { runs, noise, everyIndex };

// For an indexed case paletteSize must lie between 1 and 256: it is the divisor that draws the
// indices, and an index is stored in one byte. RGB cases give 0, which is not used.
struct PictureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  bool indexed;
  uint32_t paletteSize;  // when indexed
  Pixels pixels;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

// Rows of runs that mostly repeat the row above, as the game's pictures go, or noise.
PngImage pictureOf(const PictureCase& c) {
  PngImage image;
  image.width = c.width;
  image.height = c.height;
  image.indexed = c.indexed;
  // The seed depends on the size alone, so a failing case can be run again with identical pixels.
  uint32_t seed = c.width * 7919u + c.height;
  // The shift drops the low eight bits, which repeat after short periods in a generator of this
  // kind and would show up in the small remainders taken below.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (uint32_t i = 0; c.indexed && i < c.paletteSize; ++i) image.palette.push_back(next() & 0xFFFFFF);
  const uint32_t channels = c.indexed ? 1 : 3;
  const uint32_t levels = c.indexed ? c.paletteSize : 256;
  // EXPECT, as the ASSERT macros return without a value and do not compile in a function that
  // returns one.
  EXPECT_TRUE(image.pixels.allocate(std::size_t{c.width} * c.height * channels));
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::size_t row = std::size_t{c.width} * channels;
    uint32_t value = next() % levels;
    // Counts through the palette: 16 x 16 pixels over 256 colours use each index exactly once.
    if (c.pixels == Pixels::everyIndex) value = static_cast<uint32_t>(i % levels);
    if (c.pixels == Pixels::runs) {
      // Fifteen times in sixteen the sample above is copied. The rest, and the whole first row,
      // copy the pixel to the left seven times in eight, except in the first column. Stepping back
      // by `channels` stays within the same colour channel.
      if (i >= row && next() % 16 != 0) value = image.pixels[i - row];
      else if (i % row >= channels && next() % 8 != 0) value = image.pixels[i - channels];
    }
    image.pixels[i] = static_cast<uint8_t>(value);
  }
  return image;
}

// The index must lie within the palette; pictureOf ensures it by drawing indices modulo the
// palette's size.
uint32_t colourAt(const PngImage& image, std::size_t pixel) {
  if (image.indexed) return image.palette[image.pixels[pixel]];
  const uint8_t* p = image.pixels.data() + 3 * pixel;
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The chunk types of the file in order, or empty when it is not laid out as chunks that
// fill it exactly behind the signature.
std::vector<std::string> chunkTypes(const std::vector<uint8_t>& file) {
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, file.begin())) return {};
  std::vector<std::string> types;
  for (std::size_t at = 8; at < file.size();) {
    // A chunk takes at least 12 bytes: four each for the length, the type and the checksum. Fewer
    // left over means stray bytes at the end.
    if (file.size() - at < 12) return {};
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    // Compared by subtraction, which cannot wrap here since at least 12 bytes remain; adding a
    // huge length to `at` could overflow where size_t has 32 bits.
    if (file.size() - at - 12 < length) return {};
    types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    // An IHDR chunk with its 13 bytes of data moves `at` from 8 to 33. The checksum is stepped
    // over, not verified.
    at += 12 + length;
  }
  return types;
}

#ifndef _WIN32
std::string outputOf(const std::string& command) {
  std::string bytes;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  char block[65536];
  // Appended by count, so zero bytes in raw pixel output are kept.
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) bytes.append(block, n);
  pclose(pipe);
  return bytes;
}

// ImageMagick reads the file to the picture's size and colours.
void expectImageMagickReads(const PngImage& image, const std::vector<uint8_t>& file) {
  const std::string convert = test::convertProgram();
  // Without ImageMagick the check is passed over, not failed.
  if (convert.empty()) return;
  test::ScratchDir dir;
  const std::string path = dir / "p.png";
  test::writeFile(path, std::string(file.begin(), file.end()));
  std::string quoted = "'";
  quoted.append(path).append("'");
  EXPECT_EQ(outputOf(convert + " " + quoted + " -format '%w %h' info:"),
            std::to_string(image.width) + " " + std::to_string(image.height));
  // Raw output, three bytes per pixel from the top left with no header, so the size follows from
  // the picture's dimensions.
  const std::string rgb = outputOf(convert + " " + quoted + " -depth 8 rgb:-");
  ASSERT_EQ(rgb.size(), std::size_t{3} * image.width * image.height);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    // Through uint8_t first: where char is signed, a byte such as 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the other channels.
    const uint32_t colour = (uint32_t{static_cast<uint8_t>(rgb[3 * i])} << 16) |
                            (uint32_t{static_cast<uint8_t>(rgb[3 * i + 1])} << 8) | static_cast<uint8_t>(rgb[3 * i + 2]);
    ASSERT_EQ(colour, colourAt(image, i)) << "pixel " << i;
  }
}
#endif

TEST(PngWriter, IndexedFileKeepsPaletteOrderAndIndices) {
  PngImage image;
  image.width = 7;
  image.height = 3;
  // A palette out of colour order, with one colour twice.
  image.palette = {0xFF0000, 0x000000, 0x00FF00, 0x000000, 0x123456};
  ASSERT_TRUE(image.pixels.allocate(21));
  // Gives 0, 3, 1, 4, 2 and repeats, so all five entries are used. Entries 1 and 3 are both black;
  // only comparing the indices tells them apart.
  for (std::size_t i = 0; i < 21; ++i) image.pixels[i] = static_cast<uint8_t>((i * 3) % 5);
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(encodePng(image, file, error)) << error;
  EditedPicture read;
  ASSERT_TRUE(readEditedPicture({file.data(), file.size()}, 1000, read, error)) << error;
  ASSERT_TRUE(read.indexed);
  EXPECT_EQ(read.width, 7u);
  EXPECT_EQ(read.height, 3u);
  ASSERT_EQ(read.paletteSize, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(read.palette[i], image.palette[i]) << i;
  for (std::size_t i = 0; i < 21; ++i) {
    EXPECT_EQ(read.indices[i], image.pixels[i]) << i;
    EXPECT_EQ(read.colours[i], image.palette[image.pixels[i]]) << i;
  }
}

TEST(PngWriter, RgbFileKeepsEveryColour) {
  PngImage image;
  image.width = 5;
  image.height = 2;
  image.indexed = false;
  ASSERT_TRUE(image.pixels.allocate(30));
  // The bytes wrap past 255 (sample 7 is 260, stored as 4), yet all 30 differ because 37 is odd,
  // so swapped channels or pixels show.
  for (std::size_t i = 0; i < 30; ++i) image.pixels[i] = static_cast<uint8_t>(i * 37 + 1);
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(encodePng(image, file, error)) << error;
  EditedPicture read;
  ASSERT_TRUE(readEditedPicture({file.data(), file.size()}, 1000, read, error)) << error;
  EXPECT_FALSE(read.indexed);
  ASSERT_EQ(read.width * read.height, 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const uint32_t colour = (uint32_t{image.pixels[3 * i]} << 16) | (uint32_t{image.pixels[3 * i + 1]} << 8) |
                            image.pixels[3 * i + 2];
    EXPECT_EQ(read.colours[i], colour) << i;
  }
}

class PngWriterPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PngWriterPicture, ReadsBackAsThePicture) {
  const PngImage image = pictureOf(GetParam());
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(encodePng(image, file, error)) << error;

  EditedPicture read;
  ASSERT_TRUE(readEditedPicture({file.data(), file.size()}, uint64_t{1} << 24, read, error)) << error;
  // The kind, size and palette size are asserted before the loops, which index the decoded arrays
  // by them.
  ASSERT_EQ(read.indexed, image.indexed);
  ASSERT_EQ(read.width, image.width);
  ASSERT_EQ(read.height, image.height);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.indexed) {
    ASSERT_EQ(read.paletteSize, image.palette.size());
    for (uint32_t i = 0; i < read.paletteSize; ++i) ASSERT_EQ(read.palette[i], image.palette[i]) << "entry " << i;
    // Indices are compared besides colours, since a generated palette may hold a colour twice.
    for (std::size_t i = 0; i < pixels; ++i) ASSERT_EQ(read.indices[i], image.pixels[i]) << "pixel " << i;
  }
  for (std::size_t i = 0; i < pixels; ++i) ASSERT_EQ(read.colours[i], colourAt(image, i)) << "pixel " << i;
#ifndef _WIN32
  expectImageMagickReads(image, file);
#endif
}

// The chunks: the header, the palette only for an indexed picture, the coded rows in as
// many IDAT chunks as they take, the end.
TEST_P(PngWriterPicture, IsLaidOutInTheChunksOfItsKind) {
  const PngImage image = pictureOf(GetParam());
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(encodePng(image, file, error)) << error;
  std::vector<std::string> types = chunkTypes(file);
  // Also catches a broken layout, for which chunkTypes returns an empty list, before front() and
  // back() are used.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  std::size_t k = 1;
  if (image.indexed) {
    EXPECT_EQ(types[k++], "PLTE");
  }
  const std::size_t firstData = k;
  while (k + 1 < types.size()) EXPECT_EQ(types[k++], "IDAT") << "chunk " << k - 1;
  // The loop stops at the last chunk, so k - firstData is the number of chunks between the header
  // part and IEND.
  EXPECT_GE(k - firstData, 1u);
  // Noise does not compress: more than one chunk's worth of it must be spread over several.
  if (GetParam().pixels == Pixels::noise && image.pixels.size() > (std::size_t{1} << 19)) {
    // Applies to the two large noise cases: 1024 x 640 indices are 655360 bytes and 400 x 500 RGB
    // pixels 600000, both above 524288.
    EXPECT_GT(k - firstData, 1u);
  }
}

const PictureCase PICTURES[] = {
    {"OnePixelOneColour", 1, 1, true, 1, Pixels::runs},
    {"OneColumn", 1, 9, true, 4, Pixels::noise},
    {"OddWidthSevenPalette", 7, 3, true, 5, Pixels::noise},
    {"OddWidth33", 33, 17, true, 200, Pixels::runs},
    {"Picture320x224", 320, 224, true, 256, Pixels::runs},
    {"All256Indices", 16, 16, true, 256, Pixels::everyIndex},
    {"NoiseOverSeveralChunks", 1024, 640, true, 256, Pixels::noise},
    {"RgbOnePixel", 1, 1, false, 0, Pixels::noise},
    {"RgbOddWidth", 5, 2, false, 0, Pixels::noise},
    {"Rgb320x224", 320, 224, false, 0, Pixels::runs},
    {"RgbNoiseOverSeveralChunks", 400, 500, false, 0, Pixels::noise},
};

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sizes, PngWriterPicture, ::testing::ValuesIn(PICTURES),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A picture no PNG file can hold is refused with the reason, and no bytes.
TEST(PngWriter, RefusesPicturesAPngCannotHold) {
  struct Refused {
    const char* name;
    uint32_t width;
    uint32_t height;
    bool indexed;
    std::size_t paletteSize;
    std::size_t pixelBytes;
    const char* error;
  };
  // Each case is expected to fail for one reason. The size mismatches are off by one: 15 bytes
  // where 4 x 4 indices need 16, and 49 where 4 x 4 RGB pixels need 48. The too wide picture has
  // no pixels either, so its text also fixes that the width is judged before the buffer.
  const Refused cases[] = {
      {"no columns", 0, 4, true, 4, 0, "cannot write a PNG file: invalid image width"},
      {"no rows", 4, 0, true, 4, 0, "cannot write a PNG file: invalid image height"},
      {"RGB without columns", 0, 1, false, 0, 0, "cannot write a PNG file: invalid image width"},
      {"wider than PNG allows", 0x80000000u, 1, true, 2, 0, "cannot write a PNG file: invalid image width"},
      {"no palette", 4, 4, true, 0, 16, "cannot write a PNG file: invalid argument"},
      {"257 colours", 4, 4, true, 257, 16, "cannot write a PNG file: invalid argument"},
      {"a pixel short", 4, 4, true, 2, 15, "cannot write a PNG file: invalid buffer size"},
      {"a sample over", 4, 4, false, 0, 49, "cannot write a PNG file: invalid buffer size"},
  };
  for (const Refused& c : cases) {
    PngImage image;
    image.width = c.width;
    image.height = c.height;
    image.indexed = c.indexed;
    image.palette.assign(c.paletteSize, 0x808080);
    ASSERT_TRUE(image.pixels.allocate(c.pixelBytes));
    // Starts with old bytes in it, so the check for an empty file proves that a refusal clears
    // them.
    std::vector<uint8_t> file{1, 2, 3};
    std::string error;
    EXPECT_FALSE(encodePng(image, file, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(file.empty()) << c.name;
  }
}
#endif

}  // namespace
}  // namespace torvex
