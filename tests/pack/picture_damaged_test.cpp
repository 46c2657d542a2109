// Damaged or unfitting input to torvex-pack picture: each case ends with its own clear
// message on standard error, exit status 1, and nothing written.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/picture_files.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

// The picture the edits are put into: 4 x 2 pixels of a raw image file.
std::string rawFile() { return rawImageFile({rawPicture(4, 2, 1)}); }

// Turns the raw picture's palette, four bytes an entry, into one number per entry with the entry's
// first byte lowest: bytes 10 20 30 (hex) give 0x302010. The fourth byte is dropped. An edited
// picture built from these colours therefore matches the palette it is put back into.
std::vector<uint32_t> rawColours() {
  const std::string palette = rawPalette(1);
  std::vector<uint32_t> colours;
  for (std::size_t i = 0; i < palette.size(); i += 4) {
    // The casts to uint8_t come first because char may be signed: a byte of 0x80 or more would
    // otherwise widen with its upper bits set and spoil the colours beside it.
    colours.push_back((uint32_t{static_cast<uint8_t>(palette[i + 2])} << 16) |
                      (uint32_t{static_cast<uint8_t>(palette[i + 1])} << 8) | static_cast<uint8_t>(palette[i]));
  }
  return colours;
}

// A sound edited picture of the right size, in the picture's own palette.
EditedBmpLayout soundLayout() {
  EditedBmpLayout layout;
  layout.palette = rawColours();
  // Top row first. The bottom row holds index 1 throughout, so with the table cut to two entries
  // the first index out of range is 2, which IndexBeyondShortTable expects in its message.
  layout.pixels = {2, 3, 2, 0, 1, 1, 1, 1};
  return layout;
}
std::string soundBmp() { return encodeEditedBmp(soundLayout()); }

// Overwrites four bytes at the offset, lowest byte first as BMP headers store them: 60000 (0xEA60)
// becomes 60 EA 00 00. The file must reach at least four bytes past the offset. It works on a
// copy, so calls can be nested to damage two fields at once.
std::string with32(std::string file, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return file;
}
std::string with16(std::string file, std::size_t at, uint16_t value) {
  file[at] = static_cast<char>(value & 0xFF);
  file[at + 1] = static_cast<char>(value >> 8);
  return file;
}

// A compressed BMP of 4 x 2 pixels around the given code bytes. In 8-bit BMP run coding a pair is
// a count and an index; 0 0 ends a row, 0 1 ends the picture, 0 2 moves by the next two bytes, and
// 0 with 3 or more starts a literal run. So 9 1 is a run of nine in a row of four.
std::string rle(std::initializer_list<int> code) { return rleBmp(4, 2, 8, rawColours(), bytes(code)); }

// Colour type 2 is RGB, hence three bytes a pixel. The rows keep the length for 8 bits a sample
// whatever depth is passed, and PngBadDepth passes 3, which PNG does not define.
std::string png(uint32_t width, uint32_t height, uint8_t depth = 8) {
  return encodePng(width, height, 2, depth, std::vector<std::string>(height, std::string(width * 3, '\x10')));
}

struct DamagedCase {
  const char* name;
  std::string edited;
  std::string expected;  // a part of the message
  // By default the file to edit is sound, so a row that gives three values tests damage to the
  // edited picture alone.
  std::string file = rawFile();
  std::vector<std::string> extra = {};
};

// Starts from one sound BMP and spoils one thing a case, so each message can be traced to its
// cause. The offsets are those of the BMP headers: 10 pixel offset, 14 information header size, 18
// width, 22 height, 26 planes, 28 bits per pixel, 30 compression, 46 colours used.
std::vector<DamagedCase> damagedCases() {
  const std::string bmp = soundBmp();
  EditedBmpLayout taller = soundLayout();
  taller.height = 3;
  // Four more pixels make the 12 that 4 x 3 needs. The file is then well formed, and its size is
  // the sole reason to refuse it.
  taller.pixels.resize(12, 1);
  EditedBmpLayout foreign;
  foreign.bitCount = 24;
  const uint32_t known = rawColours()[1];
  // Two foreign colours on three pixels: 0x123456 at positions 1 and 5, 0xABCDEF at position 3.
  // The message has to count pixels but list a repeated colour once, and position 1 is x 1, y 0.
  foreign.pixels = {known, 0x123456, known, 0xABCDEF, known, 0x123456, known, known};
  const std::string goodPng = png(4, 2);
  std::string cutRaw = rawFile();
  // The pixels are the file's last eight bytes, so this leaves the second row two bytes short.
  cutRaw.resize(cutRaw.size() - 2);
  // RowsCut takes 3 of 8 pixel bytes: the 5 left hold one row of 4 whole. ColourTableCut sets the
  // colours used to 0, which means all 256 at 8 bits, or 1,024 bytes, and leaves 100.
  return {
      {"NotAPicture", "hello, this is text", "neither a BMP nor a PNG"},
      {"FileHeaderShort", bmp.substr(0, 12), "too short for its headers"},
      {"InfoSizeUnknown", with32(bmp, 14, 41), "information header is 41 bytes long"},
      {"InfoHeaderCut", bmp.substr(0, 40), "ends inside its 40-byte information header"},
      {"WidthZero", with32(bmp, 18, 0), "width is 0"},
      {"HeightZero", with32(bmp, 22, 0), "height is 0"},
      {"HugeDimensions", with32(with32(bmp, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF), "larger than torvex-pack reads"},
      {"HugeArea", with32(with32(bmp, 18, 60000), 22, 60000), "larger than torvex-pack reads"},
      {"PlanesTwo", with16(bmp, 26, 2), "2 colour planes"},
      {"BitCountSeven", with16(bmp, 28, 7), "7 bits per pixel"},
      {"CompressionUnknown", with32(bmp, 30, 5), "compression 5 is not read"},
      {"Rle4On8Bits", with32(bmp, 30, 2), "compression 2 does not go with 8 bits per pixel"},
      {"ColoursUsedTooMany", with32(bmp, 46, 300), "uses 300 colours"},
      {"ColourTableCut", with32(bmp, 46, 0).substr(0, 54 + 100), "colour table of"},
      {"PixelOffsetInsideTable", with32(bmp, 10, 60), "inside its headers or colour table"},
      {"PixelOffsetPastEnd", with32(bmp, 10, static_cast<uint32_t>(bmp.size() + 10)), "at or past the end"},
      {"RowsCut", bmp.substr(0, bmp.size() - 3), "rows are cut short: the file holds 1 of 2 rows whole"},
      {"IndexBeyondShortTable", with32(bmp, 46, 2), "has the index 2, beyond its colour table of 2 entries"},
      {"RleRunPastRow", rle({9, 1, 0, 1}), "runs past the end of a row"},
      {"RleLiteralPastRow", rle({0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}), "runs past the end of a row"},
      {"RlePastLastRow", rle({4, 1, 0, 0, 4, 1, 0, 0, 0, 0}), "runs past the last row"},
      {"RleWithoutEnd", rle({4, 1, 0, 0}), "ends before its end-of-picture mark"},
      {"RleLiteralCut", rle({0, 4, 1, 2}), "ends inside a literal run"},
      {"RleMovePast", rle({0, 2, 1, 5, 0, 1}), "moves past the picture"},
      {"PngCut", goodPng.substr(0, goodPng.size() - 20), "the PNG picture cannot be decoded"},
      {"PngSignatureOnly", goodPng.substr(0, 8), "the PNG header cannot be read"},
      {"PngBadDepth", png(4, 2, 3), "the PNG header cannot be read"},
      {"PngHuge", png(1, 1).substr(0, 8) + pngChunk("IHDR", bytes({0, 1, 0, 0, 0, 1, 0, 0, 8, 2, 0, 0, 0})),
       "PNG picture is 65536 x 65536 pixels, larger than torvex-pack reads"},
      {"WrongSize", encodeEditedBmp(taller), "the edited picture is 4 x 3 pixels, but picture 0 is 4 x 2 (or 4 x 4"},
      {"ColoursNotInPalette", encodeEditedBmp(foreign),
       "3 pixels of the edited picture have colours that picture 0's palette does not hold: 123456, ABCDEF "
       "(the first at x 1, y 0"},
      {"PictureOutOfRange", bmp, "picture 3 is not in the file, which holds picture 0 only", rawFile(), {"--picture", "3"}},
      {"FileOfNeitherKind", bmp, "neither a raw image file nor a BMP file", std::string(40, 'x')},
      {"FileIsAnArchive", bmp, "is an archive", archiveOf({"abc"})},
      {"FilePixelsCut", bmp, "pixels run past the end of the file", cutRaw},
      {"NewPaletteOfDirectMember", bmp, "no palette: --new-palette does not apply",
       encodeEditedBmp([] {
         EditedBmpLayout s;
         // At 24 bits the pixels hold their colours directly, so --new-palette has nothing to
         // replace.
         s.bitCount = 24;
         s.pixels = std::vector<uint32_t>(8, 0);
         return s;
       }()),
       {"--new-palette"}},
  };
}

// The instantiated suite is named Inputs/PictureDamaged, so the plain TEST further down can use
// the same suite name with another fixture.
class PictureDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(PictureDamaged, FailsWithItsMessageAndWritesNothing) {
  const DamagedCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "EDITED.BMP", c.edited);
  writeFile(dir / "GAME_00.BIN", c.file);
  const auto before = snapshotTree(dir.path());
  std::vector<std::string> arguments = {"picture", "EDITED.BMP", "--into", "GAME_00.BIN"};
  arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  // Status 1 is a failure of the work itself; a bad command line gives 2, as the PackUsage cases
  // show.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(result.errors.rfind("torvex-pack: ", 0), 0u) << result.errors;
  EXPECT_EQ(result.output, "");
  // Names and contents are compared, which catches a changed input as well as a backup or work
  // file left behind.
  EXPECT_TRUE(snapshotTree(dir.path()) == before);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, PictureDamaged, ::testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The sound picture itself goes in, so the failures above are the damage's own.
TEST(PictureDamaged, SoundPictureIsAccepted) {
  ScratchDir dir;
  writeFile(dir / "EDITED.BMP", soundBmp());
  writeFile(dir / "GAME_00.BIN", rawFile());
  const RunResult result = runTorvexPack({"picture", "EDITED.BMP", "--into", "GAME_00.BIN", "-o", "NEW.BIN"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  const std::string written = readFile(dir / "NEW.BIN");
  std::string expected = rawFile();
  // The edited picture shares the raw palette, so its indices go in unchanged, a byte each and top
  // row first; everything before the last eight bytes must stay as it was.
  const std::size_t pixels = expected.size() - 8;
  for (std::size_t i = 0; i < 8; ++i) expected[pixels + i] = static_cast<char>(soundLayout().pixels[i]);
  EXPECT_TRUE(written == expected);
  EXPECT_TRUE(readFile(dir / "GAME_00.BIN") == rawFile());
  // NEW.BIN did not exist before, so there was no old file to keep.
  EXPECT_FALSE(pathExists(dir / "NEW.BAK"));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  bool toStandardOutput;
  std::string expected;
};

class PackUsage : public ::testing::TestWithParam<UsageCase> {};

// The folder starts empty, so every file the cases name is absent, and it must still be empty
// afterwards.
TEST_P(PackUsage, ExitStatusAndStream) {
  const UsageCase& c = GetParam();
  ScratchDir dir;
  const RunResult result = runTorvexPack(c.arguments, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, c.status);
  const std::string& shown = c.toStandardOutput ? result.output : result.errors;
  const std::string& silent = c.toStandardOutput ? result.errors : result.output;
  EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
  EXPECT_EQ(silent, "");
  EXPECT_TRUE(snapshotTree(dir.path()).empty());
}

// The last two cases parse well and fail later, hence status 1. OutputOverEdited names an absent
// file twice and still expects the clash to be reported, so that check has to come before the
// edited picture is opened.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, PackUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, true, "picture"},
        UsageCase{"PictureHelp", {"picture", "--help"}, 0, true, "first (upper) row of each\npair is kept"},
        UsageCase{"Version", {"--version"}, 0, true, "torvex-pack "},
        UsageCase{"NoSubcommand", {}, 2, false, "torvex-pack: "},
        UsageCase{"UnknownSubcommand", {"paint"}, 2, false, "torvex-pack: "},
        UsageCase{"NoInto", {"picture", "A.BMP"}, 2, false, "--into"},
        UsageCase{"NegativePicture", {"picture", "A.BMP", "--into", "B.BIN", "--picture", "-1"}, 2, false, "--picture"},
        UsageCase{"PictureNotANumber", {"picture", "A.BMP", "--into", "B.BIN", "--picture", "x"}, 2, false, "--picture"},
        UsageCase{"UnknownOption", {"picture", "A.BMP", "--into", "B.BIN", "--frobnicate"}, 2, false, "--frobnicate"},
        UsageCase{"MissingEdited", {"picture", "A.BMP", "--into", "B.BIN"}, 1, false, "cannot open"},
        UsageCase{"OutputOverEdited", {"picture", "A.BMP", "--into", "B.BIN", "-o", "A.BMP"}, 1, false,
                  "would replace the edited picture"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
