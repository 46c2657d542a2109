// Colour mapping of torvex-pack picture, in the process: ties, a new palette, rows taken
// under -A and -R, and members that take their colours directly.
#include "picture/replace_picture.h"

#include <array>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "picture/edited_picture.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/picture_files.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::EditedBmpLayout;

ByteView view(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

void setEntry(std::string& palette, std::size_t index, uint32_t colour, uint8_t fourth = 0x77) {
  palette[4 * index] = static_cast<char>(colour & 0xFF);
  palette[4 * index + 1] = static_cast<char>((colour >> 8) & 0xFF);
  palette[4 * index + 2] = static_cast<char>((colour >> 16) & 0xFF);
  palette[4 * index + 3] = static_cast<char>(fourth);
}

// A 4 x 1 raw picture over `palette`, its pixels `pixels`.
std::string rawOf(const std::string& palette, const std::string& pixels, int16_t width = 4, int16_t height = 1) {
  test::RawPicture picture;
  picture.width = width;
  picture.height = height;
  picture.palette = palette;
  picture.pixels = pixels;
  return test::rawImageFile({picture});
}

std::string run(const std::string& file, const std::string& edited, PictureOptions options = {},
                std::string* error = nullptr) {
  Bytes result;
  std::string message;
  const bool ok = replacePicture(view(file), view(edited), options, result, message);
  if (error != nullptr) *error = message;
  EXPECT_EQ(ok, error == nullptr) << message;
  return text(result);
}

std::string truecolour(int32_t width, int32_t height, std::vector<uint32_t> colours) {
  EditedBmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitCount = 24;
  layout.pixels = std::move(colours);
  return test::encodeEditedBmp(layout);
}

TEST(ReplacePicture, SharedColourKeepsThePixelsIndexElseTakesTheLowest) {
  std::string palette = test::rawPalette(1);
  const uint32_t shared = 0x445566;
  setEntry(palette, 5, shared);
  setEntry(palette, 9, shared);
  const std::string file = rawOf(palette, test::bytes({9, 2, 5, 3}));
  // Pixel 0 had 9, pixel 2 had 5: both keep theirs. Pixel 1 (index 2) becomes the shared
  // colour and takes 5, the lowest.
  const uint32_t third = (uint32_t{static_cast<uint8_t>(palette[14])} << 16) |
                         (uint32_t{static_cast<uint8_t>(palette[13])} << 8) | static_cast<uint8_t>(palette[12]);
  const std::string out = run(file, truecolour(4, 1, {shared, shared, shared, third}));
  EXPECT_EQ(out.substr(out.size() - 4), test::bytes({9, 5, 5, 3}));
  EXPECT_EQ(out.substr(0, out.size() - 4), file.substr(0, file.size() - 4));
}

uint32_t entryColour(const std::string& palette, int i) {
  return (uint32_t{static_cast<uint8_t>(palette[4 * i + 2])} << 16) |
         (uint32_t{static_cast<uint8_t>(palette[4 * i + 1])} << 8) | static_cast<uint8_t>(palette[4 * i]);
}

// An indexed picture over the raw picture's palette gives the indices drawn, even where
// another index holds the same colour; one over another palette (a palette shorter but
// otherwise the same counts as the same) is mapped by colour, and a pixel that shows the
// colour of its old index keeps it.
TEST(ReplacePicture, IndexedPictureOverThePicturesOwnPaletteGivesItsIndices) {
  std::string palette = test::rawPalette(1);
  const uint32_t shared = 0x445566;
  setEntry(palette, 5, shared);
  setEntry(palette, 9, shared);
  // Before: 5, 9, 2, 3. Drawn: 9, 5 (the two swapped, the same colours), 9 (over 2), 3.
  const std::string file = rawOf(palette, test::bytes({5, 9, 2, 3}));
  std::vector<uint32_t> own;
  for (int i = 0; i < 256; ++i) own.push_back(entryColour(palette, i));
  std::vector<uint32_t> reordered = own;
  std::swap(reordered[0], reordered[1]);
  struct Case {
    const char* name;
    std::vector<uint32_t> palette;
    bool png;
    std::string expected;
  };
  const Case cases[] = {
      {"OwnPaletteBmp", own, false, test::bytes({9, 5, 9, 3})},
      {"OwnPalettePng", own, true, test::bytes({9, 5, 9, 3})},
      {"OwnPaletteShortened", std::vector<uint32_t>(own.begin(), own.begin() + 16), true, test::bytes({9, 5, 9, 3})},
      // By colour: the untouched shared pixels keep 5 and 9, the one drawn takes the lowest.
      {"ReorderedPalette", reordered, true, test::bytes({5, 9, 5, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited;
    if (c.png) {
      edited = test::encodePng(4, 1, 3, 8, {test::bytes({9, 5, 9, 3})}, c.palette);
    } else {
      EditedBmpLayout layout{.width = 4, .height = 1, .bitCount = 8, .palette = c.palette, .pixels = {9, 5, 9, 3}};
      edited = test::encodeEditedBmp(layout);
    }
    Bytes result;
    ReplaceSummary summary;
    ASSERT_EQ(replacePicture(view(file), view(edited), {}, result, &summary).error, ReplaceError::none);
    const std::string out = text(result);
    EXPECT_EQ(out.substr(out.size() - 4), c.expected);
    EXPECT_EQ(out.substr(0, out.size() - 4), file.substr(0, file.size() - 4));
    uint64_t differing = 0;
    for (int i = 0; i < 4; ++i) differing += out[out.size() - 4 + i] != file[file.size() - 4 + i];
    EXPECT_EQ(summary.pixelsChanged, differing);
  }
}

// Under exactSize a picture of twice the height is refused too, and the text offers no
// other size.
TEST(ReplacePicture, ExactSizeRefusesADoubledPicture) {
  const std::string palette = test::rawPalette(1);
  const std::string file = rawOf(palette, test::bytes({0, 0, 0, 0}), 2, 2);
  const std::string doubled = truecolour(2, 4, std::vector<uint32_t>(8, entryColour(palette, 0)));
  std::string error;
  run(file, doubled, {.exactSize = true}, &error);
  EXPECT_EQ(error, "the edited picture is 2 x 4 pixels, but picture 0 is 2 x 2");
  EXPECT_EQ(run(file, truecolour(2, 2, std::vector<uint32_t>(4, entryColour(palette, 0))), {.exactSize = true}), file);
}

TEST(ReplacePicture, NewPaletteTakesColoursInTheOrderTheyAppear) {
  const std::string palette = test::rawPalette(1);
  const std::string file = rawOf(palette, test::bytes({0, 1, 2, 3}));
  PictureOptions options;
  options.newPalette = true;
  const std::string out = run(file, truecolour(4, 1, {0xAA0000, 0x00BB00, 0xAA0000, 0x0000CC}), options);
  std::string expected = palette;
  for (int i = 0; i < 3; ++i) {
    const uint32_t colour = i == 0 ? 0xAA0000 : i == 1 ? 0x00BB00 : 0x0000CC;
    setEntry(expected, i, colour, static_cast<uint8_t>(palette[4 * i + 3]));  // the fourth byte stays
  }
  EXPECT_EQ(out, rawOf(expected, test::bytes({0, 1, 0, 2})));
}

TEST(ReplacePicture, NewPaletteKeepsAnIndexedPicturesOrder) {
  const std::string file = rawOf(test::rawPalette(1), test::bytes({0, 1, 2, 3}));
  EditedBmpLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.bitCount = 8;
  layout.palette = {0x111111, 0x222222, 0x111111, 0x333333};
  layout.pixels = {3, 2, 0, 0};
  PictureOptions options;
  options.newPalette = true;
  const std::string out = run(file, test::encodeEditedBmp(layout), options);
  std::string expected = test::rawPalette(1);
  for (std::size_t i = 0; i < layout.palette.size(); ++i) {
    setEntry(expected, i, layout.palette[i], static_cast<uint8_t>(expected[4 * i + 3]));
  }
  EXPECT_EQ(out, rawOf(expected, test::bytes({3, 2, 0, 0})));
}

TEST(ReplacePicture, NewPaletteRefusesMoreColoursThanTheMemberHolds) {
  test::BmpMemberShape shape;
  shape.width = 17;
  shape.height = 1;
  shape.bitCount = 4;
  shape.blockSize = 64;
  const std::string file = test::buildBmpSequence({test::buildBmpMember(shape)});
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 17; ++i) colours.push_back(i * 0x010101);
  PictureOptions options;
  options.newPalette = true;
  std::string error;
  run(file, truecolour(17, 1, colours), options, &error);
  EXPECT_NE(error.find("more than 16 colours"), std::string::npos) << error;
}

// Rows (top first) of a 2 x 2 picture written under -A, under -R, or both: the result keeps
// the upper row of each pair, counted from the bottom under -R.
TEST(ReplacePicture, DoubledAndFlippedRowsMapBack) {
  const std::string palette = test::rawPalette(1);
  const auto colour = [&](int i) {
    return (uint32_t{static_cast<uint8_t>(palette[4 * i + 2])} << 16) |
           (uint32_t{static_cast<uint8_t>(palette[4 * i + 1])} << 8) | static_cast<uint8_t>(palette[4 * i]);
  };
  const std::string file = rawOf(palette, test::bytes({0, 0, 0, 0}), 2, 2);
  // Four rows, each of one index: 10, 11, 12, 13 from the top.
  std::vector<uint32_t> rows;
  for (int r = 0; r < 4; ++r) rows.insert(rows.end(), {colour(10 + r), colour(10 + r)});
  const std::string doubled = truecolour(2, 4, rows);
  PictureOptions options;
  std::string out = run(file, doubled, options);
  EXPECT_EQ(out.substr(out.size() - 4), test::bytes({10, 10, 12, 12}));
  options.flipped = true;
  out = run(file, doubled, options);
  EXPECT_EQ(out.substr(out.size() - 4), test::bytes({12, 12, 10, 10}));
  out = run(file, truecolour(2, 2, {colour(20), colour(20), colour(21), colour(21)}), options);
  EXPECT_EQ(out.substr(out.size() - 4), test::bytes({21, 21, 20, 20}));
}

// Members without a palette take the colours in their own depth; bits outside the colour
// fields (the fourth byte of a 32-bit pixel, the top bit of a 5-5-5 pixel) stay.
TEST(ReplacePicture, DirectColourMembersTakeColoursInTheirOwnDepth) {
  struct Case {
    uint16_t bits;
    bool bitFields;
    std::array<uint32_t, 3> masks;
    uint32_t original;
    uint32_t colour;
    uint32_t expected;
  };
  const Case cases[] = {
      {24, false, {}, 0x010203, 0x123456, 0x123456},
      {32, false, {}, 0xEE010203, 0x123456, 0xEE123456},
      {16, false, {}, 0x8000, 0xFF0000, 0xFC00},
      {16, true, {0xF800, 0x07E0, 0x001F}, 0x0000, 0x00FF00, 0x07E0},
      {32, true, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xC0000000, 0x0000FF, 0xC00003FC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    EditedBmpLayout member;
    member.width = 2;
    member.height = 1;
    member.bitCount = c.bits;
    member.bitFields = c.bitFields;
    for (int i = 0; i < 3; ++i) member.masks[i] = c.masks[i];
    member.pixels = {c.original, c.original};
    const std::string file = test::buildBmpSequence({test::encodeEditedBmp(member)});
    // Pixel 0 keeps its own colour (and so its bits), pixel 1 takes the new one.
    Bytes probe;
    std::string error;
    ASSERT_TRUE(replacePicture(view(file), view(file), {}, probe, error)) << error;
    EXPECT_TRUE(text(probe) == file);
    member.pixels = {c.original, c.expected};
    const std::string expected = test::buildBmpSequence({test::encodeEditedBmp(member)});
    EditedBmpLayout shown;
    shown.width = 2;
    shown.height = 1;
    shown.bitCount = 24;
    // The original pixel's colour as a viewer sees it, read from the file itself.
    EditedPicture picture;
    ASSERT_TRUE(readEditedPicture(view(file), 4, picture, error)) << error;
    shown.pixels = {picture.colours[0], c.colour};
    EXPECT_TRUE(run(file, test::encodeEditedBmp(shown)) == expected);
  }
}

TEST(ReplacePicture, OneBitMemberKeepsItsPaddingBits) {
  test::BmpMemberShape shape;
  shape.width = 3;
  shape.height = 1;
  shape.bitCount = 1;
  shape.blockSize = 8;
  shape.block = test::bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
  shape.pixel = [](uint32_t, uint32_t column) { return static_cast<uint8_t>(column == 0 ? 0x1F : 0xA5); };
  const std::string file = test::buildBmpSequence({test::buildBmpMember(shape)});
  const std::string out = run(file, truecolour(3, 1, {0xFFFFFF, 0xFFFFFF, 0x000000}));
  // Pixels 1 1 0 in the three high bits; the five padding bits and bytes stay.
  EXPECT_EQ(static_cast<uint8_t>(out[54 + 8]), 0xDF);
  EXPECT_EQ(out.substr(54 + 9), file.substr(54 + 9));
}

// A file member cut short anywhere: in its information header, its bit fields, its colour
// table or its rows. Each cut is refused with the part it ends in, reading nothing past the
// end (the cut lies in a buffer of exactly its size, so a sanitizer build sees any such read).
struct CutMemberCase {
  const char* name;
  uint16_t bitCount;
  uint32_t infoSize;
  bool bitFields;
};

class CutFileMember : public ::testing::TestWithParam<CutMemberCase> {};

TEST_P(CutFileMember, EveryCutIsRefusedWithThePartItEndsIn) {
  const CutMemberCase& c = GetParam();
  EditedBmpLayout layout;
  layout.width = 3;
  layout.height = 2;
  layout.bitCount = c.bitCount;
  layout.infoSize = c.infoSize;
  layout.bitFields = c.bitFields;
  if (c.bitCount <= 8) layout.palette = {0x000000, 0xFFFFFF};
  if (c.bitCount >= 4 && c.bitCount <= 8) layout.palette.insert(layout.palette.end(), {0x808080, 0x102030});
  layout.pixels = {1, 0, 1, 0, 1, 0};
  if (c.bitCount == 24) layout.pixels = {0x102030, 0, 0x102030, 0, 0x102030, 0};
  const std::string whole = test::encodeEditedBmp(layout);
  const std::string edited = truecolour(3, 2, {0, 0, 0, 0, 0, 0});
  const std::size_t tableAt = 14 + c.infoSize;
  const std::size_t pixelsAt = loadLe32(reinterpret_cast<const uint8_t*>(whole.data()) + 10);
  for (std::size_t cut = 54; cut < whole.size(); ++cut) {
    const std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes result;
    std::string error;
    ASSERT_FALSE(replacePicture({file.data(), file.size()}, view(edited), {}, result, error)) << cut;
    EXPECT_TRUE(result.empty());
    std::string part = "rows run past the end of the file";
    if (cut < tableAt) {
      part = "headers run past the end of the file";
    } else if (cut < pixelsAt && c.bitFields) {
      part = "bit fields run past the end of the file";
    } else if (cut < pixelsAt && c.bitCount <= 8) {
      part = "colour table runs past the end of the file";
    }
    EXPECT_NE(error.find("picture 0's " + part), std::string::npos) << "cut at " << cut << ": " << error;
  }
  Bytes result;
  std::string error;
  EXPECT_TRUE(replacePicture(view(whole), view(edited), {}, result, error)) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Members, CutFileMember,
    ::testing::Values(CutMemberCase{"BitFields16", 16, 40, true}, CutMemberCase{"BitFields32", 32, 40, true},
                      CutMemberCase{"BitFields16V4", 16, 108, true}, CutMemberCase{"BitFields32V5", 32, 124, true},
                      CutMemberCase{"Indexed8", 8, 40, false}, CutMemberCase{"Indexed4V4", 4, 108, false},
                      CutMemberCase{"Indexed1", 1, 40, false}, CutMemberCase{"Direct24", 24, 40, false},
                      CutMemberCase{"Direct16V5", 16, 124, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every fault gives its text from the one table, with the values it names; the texts are
// what the picture command and repack print after the file's name.
TEST(ReplaceFaultText, EveryFaultGivesItsText) {
  struct Case {
    ReplaceError error;
    void (*fill)(ReplaceFault&);
    const char* text;
  };
  const Case cases[] = {
      {ReplaceError::slot, [](ReplaceFault& f) { f.slot.error = SlotError::unknownKind; },
       "the file is neither a raw image file nor a BMP file"},
      {ReplaceError::paletteless, [](ReplaceFault& f) { f.bitCount = 24; },
       "picture 3 has 24 bits per pixel and no palette: --new-palette does not apply"},
      {ReplaceError::editedUnreadable, [](ReplaceFault& f) { f.editedReason = "it is neither a BMP nor a PNG file"; },
       "the edited picture cannot be read: it is neither a BMP nor a PNG file"},
      {ReplaceError::sizeMismatch,
       [](ReplaceFault& f) {
         f.editedWidth = 5;
         f.editedHeight = 7;
         f.width = 4;
         f.height = 2;
       },
       "the edited picture is 5 x 7 pixels, but picture 3 is 4 x 2 (or 4 x 4 as written under -A)"},
      {ReplaceError::noMemoryForFile, [](ReplaceFault&) {}, "not enough memory for the new file"},
      {ReplaceError::noMemoryForPalette, [](ReplaceFault&) {}, "not enough memory for the new palette"},
      {ReplaceError::indexBeyondPalette,
       [](ReplaceFault& f) {
         f.highestIndex = 200;
         f.paletteEntries = 16;
       },
       "the edited picture uses palette index 200, but picture 3's palette holds 16 colours"},
      {ReplaceError::tooManyColours, [](ReplaceFault& f) { f.paletteEntries = 16; },
       "the edited picture has more than 16 colours, but picture 3's palette holds 16"},
      {ReplaceError::coloursNotInPalette,
       [](ReplaceFault& f) {
         f.unmappedPixels = 1;
         f.firstX = 2;
         f.firstY = 1;
         f.colours[0] = 0x123456;
         f.coloursNamed = 1;
       },
       "1 pixel of the edited picture has colours that picture 3's palette does not hold: 123456 (the first at "
       "x 2, y 1, counted from the top left); --new-palette takes the edited colours as the palette"},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(ReplaceError::coloursNotInPalette));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    ReplaceFault fault;
    fault.error = c.error;
    fault.picture = 3;
    c.fill(fault);
    EXPECT_EQ(replaceFaultText(fault), c.text);
  }
  EXPECT_EQ(replaceFaultText(ReplaceFault{}), "");
  ReplaceFault unmapped;
  unmapped.error = ReplaceError::coloursNotInPalette;
  cases[std::size(cases) - 1].fill(unmapped);
  const std::string text = replaceFaultText(unmapped, "repack's hint");
  EXPECT_EQ(text.substr(text.size() - std::string("; repack's hint").size()), "; repack's hint") << text;
  // Several pixels, and more colours than are named.
  ReplaceFault many;
  many.error = ReplaceError::coloursNotInPalette;
  many.unmappedPixels = 12;
  many.coloursNamed = 2;
  many.colours[0] = 0xABCDEF;
  many.colours[1] = 0x000001;
  many.moreColours = true;
  EXPECT_EQ(replaceFaultText(many),
            "12 pixels of the edited picture have colours that picture 0's palette does not hold: ABCDEF, 000001 and "
            "more (the first at x 0, y 0, counted from the top left); --new-palette takes the edited colours as the "
            "palette");
}

// A fault comes back as the enum with its values, and the text overload gives its text.
TEST(ReplacePicture, GivesTheFaultAndItsText) {
  const std::string file = rawOf(test::rawPalette(1), test::bytes({0, 1, 2, 3}));
  Bytes result;
  PictureOptions options;
  options.picture = 0;
  const ReplaceFault fault = replacePicture(view(file), view(truecolour(3, 1, {0, 0, 0})), options, result);
  EXPECT_EQ(fault.error, ReplaceError::sizeMismatch);
  EXPECT_EQ(fault.editedWidth, 3u);
  EXPECT_EQ(fault.width, 4u);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(replacePicture(view(file), view("no picture"), options, result).error, ReplaceError::editedUnreadable);
  std::string error;
  EXPECT_FALSE(replacePicture(view(file), view(truecolour(3, 1, {0, 0, 0})), options, result, error));
  EXPECT_EQ(error, replaceFaultText(fault));
}

}  // namespace
}  // namespace torvex
