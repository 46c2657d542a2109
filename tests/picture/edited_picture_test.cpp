// The edited-picture readers: every BMP and PNG variant that editors write gives the same
// colours, top row first, and an indexed file its palette and indices.
#include "picture/edited_picture.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/picture_files.h"

namespace torvex {
namespace {

using test::EditedBmpLayout;
using test::encodeEditedBmp;

// Colours are 0xRRGGBB. The four differ from one another, so a wrong index shows as a wrong colour
// and a list of colours stands for exactly one list of indices.
const std::vector<uint32_t> PALETTE = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
// A 4 x 2 picture in palette indices, top row first.
const std::vector<uint32_t> INDICES = {2, 3, 2, 0, 1, 1, 1, 1};

// There is no range check: indices must be below 4, the size of PALETTE.
std::vector<uint32_t> coloursOf(const std::vector<uint32_t>& indices) {
  std::vector<uint32_t> colours;
  for (uint32_t i : indices) colours.push_back(PALETTE[i]);
  return colours;
}

// Width and height stay at the layout's defaults, which have to be 4 x 2 for INDICES to fit. The
// pixels are passed top row first whatever topDown says; putting the rows in file order is the
// encoder's work.
EditedBmpLayout indexed(uint16_t bits, uint32_t infoSize, bool topDown) {
  EditedBmpLayout layout;
  layout.bitCount = bits;
  layout.infoSize = infoSize;
  layout.topDown = topDown;
  layout.palette = PALETTE;
  layout.pixels = INDICES;
  return layout;
}

// Takes four raw pixel values as they stand in the file at that depth, not colours: 0x7C00 at 16
// bits is full red. The masks go in the order red, green, blue and stay zero for files without bit
// fields.
EditedBmpLayout direct(uint16_t bits, std::vector<uint32_t> values, bool bitFields = false,
                     std::array<uint32_t, 3> masks = {}) {
  EditedBmpLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.bitCount = bits;
  layout.bitFields = bitFields;
  for (int i = 0; i < 3; ++i) layout.masks[i] = masks[i];
  layout.pixels = std::move(values);
  return layout;
}

// A file in memory and what reading it must give: the colours as 0xRRGGBB, top row first, and
// whether the picture counts as indexed.
struct ReadCase {
  const char* name;
  std::string file;
  uint32_t width;
  uint32_t height;
  std::vector<uint32_t> colours;
  bool indexed;
};

std::string str(std::initializer_list<int> values) { return test::bytes(values); }

// Narrow samples widen to the full range: 0x7C00 holds 31 in its five red bits and reads as FF.
// Masks decide which bits are which colour, so with red at 0xFF the value 0x0000FF reads as
// 0xFF0000. Alpha is dropped, not blended: the RGBA pixel 12 34 56 with alpha 0 still gives
// 0x123456. In Rle8Move the bytes 0 2 0 1 move up one row, and the run 4 3 then fills the top row
// with index 3.
std::vector<ReadCase> readCases() {
  // PNG packs the leftmost pixel into the highest bits. 0xB8 is 10 11 10 00, the indices 2 3 2 0,
  // and 0x55 is 01 four times, which together are INDICES; 0x1B is 00 01 10 11, the four greys in
  // rising order; 0xA5 at one bit is 1 0 1 0 0 1 0 1.
  const std::vector<uint32_t> pictureColours = coloursOf(INDICES);
  // One row of four pixels, each packed for PNG depth 2.
  return {
      {"Bmp8BottomUp", encodeEditedBmp(indexed(8, 40, false)), 4, 2, pictureColours, true},
      {"Bmp8TopDownV5", encodeEditedBmp(indexed(8, 124, true)), 4, 2, pictureColours, true},
      {"Bmp4V4", encodeEditedBmp(indexed(4, 108, false)), 4, 2, pictureColours, true},
      {"Bmp1", encodeEditedBmp([] {
         // One bit reaches just two colours, so the shared palette and indices, which go up to 3,
         // are replaced by a black and white picture of the same size.
         EditedBmpLayout s = indexed(1, 40, false);
         s.palette = {0x000000, 0xFFFFFF};
         s.pixels = {1, 0, 1, 0, 0, 0, 1, 1};
         return s;
       }()),
       4, 2, {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0xFFFFFF, 0xFFFFFF}, true},
      {"Bmp24", encodeEditedBmp(direct(24, {0x123456, 0xFF0000, 0x00FF00, 0x0000FF})), 4, 1,
       {0x123456, 0xFF0000, 0x00FF00, 0x0000FF}, false},
      {"Bmp32", encodeEditedBmp(direct(32, {0xFF123456, 0xFF0000, 0x00FF00, 0x0000FF})), 4, 1,
       {0x123456, 0xFF0000, 0x00FF00, 0x0000FF}, false},
      {"Bmp16Plain555", encodeEditedBmp(direct(16, {0x7C00, 0x03E0, 0x001F, 0x7FFF})), 4, 1,
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, false},
      {"Bmp16BitFields565", encodeEditedBmp(direct(16, {0xF800, 0x07E0, 0x001F, 0x0000}, true, {0xF800, 0x07E0, 0x001F})),
       4, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0}, false},
      {"Bmp32BitFieldsSwapped", encodeEditedBmp(direct(32, {0x0000FF, 0xFF0000, 0x00FF00, 0}, true, {0xFF, 0xFF00, 0xFF0000})),
       4, 1, {0xFF0000, 0x0000FF, 0x00FF00, 0}, false},
      // Bottom row: a run of four 1s; top row: literal 2, 3, 2 (padded), a run of one 0.
      {"Rle8", test::rleBmp(4, 2, 8, PALETTE, str({4, 1, 0, 0, 0, 3, 2, 3, 2, 0, 1, 0, 0, 1})), 4, 2,
       pictureColours, true},
      // Bottom row: a run of four 1s (the nibbles 1 and 1); top row: literal nibbles 2 3 2 0.
      {"Rle4", test::rleBmp(4, 2, 4, PALETTE, str({4, 0x11, 0, 0, 0, 4, 0x23, 0x20, 0, 1})), 4, 2,
       pictureColours, true},
      // A move over the bottom row leaves its pixels at index 0.
      {"Rle8Move", test::rleBmp(4, 2, 8, PALETTE, str({0, 2, 0, 1, 4, 3, 0, 1})), 4, 2,
       coloursOf({3, 3, 3, 3, 0, 0, 0, 0}), true},
      {"PngRgb8", test::encodePng(2, 1, 2, 8, {str({0x12, 0x34, 0x56, 0xFF, 0, 0})}), 2, 1, {0x123456, 0xFF0000}, false},
      {"PngRgba16", test::encodePng(1, 1, 6, 16, {str({0x12, 0x99, 0x34, 0x99, 0x56, 0x99, 0, 0})}), 1, 1, {0x123456}, false},
      {"PngGrey8", test::encodePng(2, 1, 0, 8, {str({0x00, 0x80})}), 2, 1, {0x000000, 0x808080}, false},
      // Grey of 2 bits scaled to 8 (0, 55, AA, FF); grey and alpha; 16-bit grey and RGB keep
      // their samples' high bytes.
      {"PngGrey2", test::encodePng(4, 1, 0, 2, {str({0x1B})}), 4, 1, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}, false},
      {"PngGreyAlpha8", test::encodePng(2, 1, 4, 8, {str({0x40, 0x00, 0xC0, 0xFF})}), 2, 1, {0x404040, 0xC0C0C0}, false},
      {"PngGrey16", test::encodePng(2, 1, 0, 16, {str({0x12, 0xFF, 0xAB, 0x01})}), 2, 1, {0x121212, 0xABABAB}, false},
      {"PngRgb16", test::encodePng(1, 1, 2, 16, {str({0x12, 0xFF, 0x34, 0x00, 0x56, 0x80})}), 1, 1, {0x123456}, false},
      {"PngRgba8", test::encodePng(2, 1, 6, 8, {str({0x12, 0x34, 0x56, 0x00, 0xAB, 0xCD, 0xEF, 0x80})}), 2, 1,
       {0x123456, 0xABCDEF}, false},
      {"PngIndexed1", test::encodePng(8, 1, 3, 1, {str({0xA5})}, {0x102030, 0x405060}), 8, 1,
       {0x405060, 0x102030, 0x405060, 0x102030, 0x102030, 0x405060, 0x102030, 0x405060}, true},
      {"PngIndexed2", test::encodePng(4, 2, 3, 2, {str({0xB8}), str({0x55})}, PALETTE), 4, 2, pictureColours, true},
      {"PngIndexed8", test::encodePng(4, 2, 3, 8, {str({2, 3, 2, 0}), str({1, 1, 1, 1})}, PALETTE), 4, 2,
       pictureColours, true},
  };
}

class ReadEdited : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadEdited, GivesTheColoursTopRowFirst) {
  const ReadCase& c = GetParam();
  const ByteView file{reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()};
  EditedPicture picture;
  std::string error;
  // Stops the test on failure, as the checks below would otherwise compare a picture that was
  // never filled in; the reader's error text is printed.
  ASSERT_TRUE(readEditedPicture(file, MAX_EDITED_PIXELS, picture, error)) << error;
  EXPECT_EQ(picture.width, c.width);
  EXPECT_EQ(picture.height, c.height);
  EXPECT_EQ(std::vector<uint32_t>(picture.colours.begin(), picture.colours.end()), c.colours);
  EXPECT_EQ(picture.indexed, c.indexed);
  // Indices and palette are compared just for files that hold the shared picture. Bmp1, Rle8Move
  // and PngIndexed1 have other pixels, so for them the colours and the indexed flag are what is
  // checked.
  if (c.indexed && c.colours.size() == INDICES.size() && c.colours == coloursOf(INDICES)) {
    EXPECT_EQ(std::vector<uint32_t>(picture.indices.begin(), picture.indices.end()), INDICES);
    // The size counts as well: paletteSize has to be 4 even at 8 bits, where an index could go up
    // to 255.
    EXPECT_EQ(std::vector<uint32_t>(picture.palette, picture.palette + picture.paletteSize), PALETTE);
  }
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Variants, ReadEdited, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex
