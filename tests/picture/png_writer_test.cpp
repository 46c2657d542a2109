// The PNG files unpack writes, read back by torvex-pack's own PNG reader (libspng, or on
// Windows the system's codec for both): an indexed file keeps the palette in its order and
// every index, an RGB file every colour.
#include <gtest/gtest.h>

#include "picture/edited_picture.h"
#include "picture/png_writer.h"

namespace torvex {
namespace {

TEST(PngWriter, IndexedFileKeepsPaletteOrderAndIndices) {
  PngImage image;
  image.width = 7;
  image.height = 3;
  // A palette out of colour order, with one colour twice.
  image.palette = {0xFF0000, 0x000000, 0x00FF00, 0x000000, 0x123456};
  ASSERT_TRUE(image.pixels.allocate(21));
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

}  // namespace
}  // namespace torvex
