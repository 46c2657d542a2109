/*
 * Checks raw image conversion by building input bytes, running the converter and comparing console
 * text, status and files left byte for byte with expectations worked out independently. A table of
 * whole command lines runs through the program in scratch directories, and a separate test reads
 * the BMP back through a parser to check what a viewer would show. The remaining tests call the
 * converter in-process over a host that can refuse chosen system calls. They all lean on one model
 * of the result: padded rows are computed first, then laid out as the BMP file.
 */
#include "convert/raw_image.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/bmp_reader.h"
#include "support/fault_host.h"
#include "support/console_text.h"
#include "support/harness.h"
#include "support/le_fields.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::appendLe32;
using test::FaultHost;
using test::HostCall;
using test::RawPicture;
using test::ScratchDir;

using test::announced;
using test::opened;
using test::text;
// An announced output whose file was written: the line ends.
std::string converted(const std::string& path) { return test::line(path); }

// The picture's rows as the converter holds them: width indices (255 where the file
// ended early) and zero fill up to a multiple of 4.
std::vector<std::string> paddedRows(const RawPicture& p) {
  const std::size_t width = static_cast<std::size_t>(p.width);
  // Rounds the width up to a multiple of 4, as BMP rows require: width 5 gives (5 + 3) / 4 * 4 =
  // 8, width 4 stays 4.
  const std::size_t stride = (width + 3) / 4 * 4;
  std::vector<std::string> rows;
  for (std::size_t row = 0; row < static_cast<std::size_t>(p.height); ++row) {
    // The guard matters because substr throws when its start lies past the end. A 6 by 4 picture
    // cut to 14 pixels gets two bytes for row 2, and row 3 would start at 18, so it begins empty.
    std::string bytes = row * width < p.pixels.size() ? p.pixels.substr(row * width, width) : "";
    // The order of the two resizes keeps the fills apart: missing pixels become 255 up to the
    // width, and only the bytes beyond the width become 0. Row 2 of that cut picture is two
    // pixels, four 255s and two zeros.
    bytes.resize(width, '\xFF');
    bytes.resize(stride, '\0');
    rows.push_back(bytes);
  }
  return rows;
}

// The BMP file a picture must give, laid out field by field: bottom row stored first,
// every row twice when doubled, the picture upside down when flipped.
std::string expectedBmp(const RawPicture& p, bool doubleLines = false, bool flip = false) {
  // Meant for pictures with positive dimensions: the sizes are cast to unsigned, so a negative
  // width or height would turn into a huge count. Cases with such dimensions expect no file and
  // never call this.
  const std::vector<std::string> rows = paddedRows(p);
  const uint32_t stride = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
  const uint32_t factor = doubleLines ? 2 : 1;
  const uint32_t storedRows = static_cast<uint32_t>(rows.size()) * factor;
  std::string file = "BM";
  // 1078 is the 14-byte file header, the 40-byte information header and 256 palette entries of 4
  // bytes. A 5 by 3 picture has a stride of 8 and totals 1078 + 24 = 1102 bytes, or 1126 when
  // doubled.
  appendLe32(file, 1078 + stride * storedRows);
  appendLe32(file, 0);
  appendLe32(file, 1078);
  appendLe32(file, 40);
  appendLe32(file, static_cast<uint32_t>(p.width));
  // The height counts stored rows, so doubling shows here as well as in the data. A positive
  // height means the bottom row comes first.
  appendLe32(file, storedRows);
  // One plane and 8 bits per pixel, as two 16-bit fields. The 24 zero bytes after them fill the
  // six remaining 32-bit fields: compression, image size, both resolutions and both colour counts.
  file += test::bytes({1, 0, 8, 0});
  file.append(24, '\0');
  file += p.palette;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Storage runs bottom up, so an unflipped picture is written from its last raw row to its
    // first. Writing the raw rows in their own order puts row 0 at the bottom, which is the flip.
    const std::string& row = flip ? rows[i] : rows[rows.size() - 1 - i];
    for (uint32_t copy = 0; copy < factor; ++copy) file += row;
  }
  return file;
}

// Drops pixels from the end but leaves width and height alone, so the picture still claims more
// pixels than it has. The number missing must not exceed the pixels present, or the unsigned
// subtraction wraps.
RawPicture withPixelsShort(RawPicture p, std::size_t missing) {
  p.pixels.resize(p.pixels.size() - missing);
  return p;
}

struct EndToEndCase {
  // Also becomes the test's name in the runner, so it must be unique and made of letters and
  // digits.
  std::string name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> inputs;  // path below the working directory: bytes
  std::string expectedOutput;
  int expectedStatus;
  // Laid over the inputs when compared, so a path in both maps expects the new bytes, and an input
  // not named here must survive unchanged.
  std::map<std::string, std::string> expectedFiles;  // files written, beside the inputs
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const EndToEndCase& c, std::ostream* out) { *out << c.name; }

std::vector<EndToEndCase> endToEndCases() {
  std::vector<EndToEndCase> cases;
  const RawPicture screen = test::rawPicture(5, 3, 1);

  cases.push_back({"SinglePictureIntoOutputDirectory",
                   {"SCREEN.BIN", "out/"},
                   {{"SCREEN.BIN", test::rawImageFile({screen})}},
                   opened("SCREEN.BIN") + converted("OUT/SCREEN.BMP"),
                   0,
                   {{"out/SCREEN.BMP", expectedBmp(screen)}}});

  // The echoed input name keeps its typed case while the output name is upper-cased. With no
  // output word the picture lands in the current directory.
  cases.push_back({"LowerCaseInputToCurrentDirectory",
                   {"screen.bin"},
                   {{"screen.bin", test::rawImageFile({screen})}},
                   opened("screen.bin") + converted("SCREEN.BMP"),
                   0,
                   {{"SCREEN.BMP", expectedBmp(screen)}}});

  {
    RawPicture second = test::rawPicture(7, 3, 2);
    second.gap = 10;  // bytes before the information are passed over
    second.infoLead = "ABCD";
    const RawPicture third = test::rawPicture(1, 1, 3);
    // Twelve zero bytes after the last picture: no header, the file ends.
    const std::string file = test::rawImageFile({screen, second, third}) + std::string(12, '\0');
    // The first picture takes the plain stem and later ones append their index, from _01. Widths
    // 5, 7 and 1 give strides 8, 8 and 4, so each picture needs padding.
    cases.push_back({"ThreePicturesEachUnderItsOwnName",
                     {"MULTI.BIN", "out/"},
                     {{"MULTI.BIN", file}},
                     opened("MULTI.BIN") + converted("OUT/MULTI.BMP") +
                         converted("OUT/MULTI_01.BMP") + converted("OUT/MULTI_02.BMP"),
                     0,
                     {{"out/MULTI.BMP", expectedBmp(screen)},
                      {"out/MULTI_01.BMP", expectedBmp(second)},
                      {"out/MULTI_02.BMP", expectedBmp(third)}}});
  }

  // The cut leaves the 12-byte header and 1000 of the 1024 palette bytes. A picture that
  // incomplete counts as the end of the file: no output is announced and the status stays 0.
  cases.push_back({"ShortPaletteEndsQuietly",
                   {"SHORT.BIN", "out/"},
                   {{"SHORT.BIN", test::rawImageFile({screen}).substr(0, 12 + 1000)}},
                   opened("SHORT.BIN"),
                   0,
                   {}});

  {
    RawPicture past = screen;
    past.withInfo = false;
    past.infoOffset = 12 + 1024;  // the end of the file
    cases.push_back({"InfoOffsetAtEndOfFileEndsQuietly",
                     {"PAST.BIN", "out/"},
                     {{"PAST.BIN", test::rawImageFile({past})}},
                     opened("PAST.BIN"),
                     0,
                     {}});
  }

  {
    // The first picture stays when the second one's palette is cut short.
    const std::string file = test::rawImageFile({screen, screen});
    // Takes away the second picture's 15 pixels, its 8 information bytes and 600 palette bytes,
    // leaving 424 of the 1024 the palette needs.
    cases.push_back({"LaterShortPaletteKeepsEarlierPictures",
                     {"TWO.BIN", "out/"},
                     {{"TWO.BIN", file.substr(0, file.size() - 15 - 8 - 600)}},
                     opened("TWO.BIN") + converted("OUT/TWO.BMP"),
                     0,
                     {{"out/TWO.BMP", expectedBmp(screen)}}});
  }

  {
    // Of 24 pixels 14 remain, so row 2 is partly filled and row 3 is index 255 throughout. Unlike
    // a short palette, short pixels still give a picture and status 0.
    const RawPicture cut = withPixelsShort(test::rawPicture(6, 4, 4), 10);
    cases.push_back({"PixelsTenShortTakeIndex255",
                     {"CUT.BIN", "out/"},
                     {{"CUT.BIN", test::rawImageFile({cut})}},
                     opened("CUT.BIN") + converted("OUT/CUT.BMP"),
                     0,
                     {{"out/CUT.BMP", expectedBmp(cut)}}});
  }

  // A zero or negative dimension ends the run with status 1 after the output has been announced.
  // BothNegative is listed separately because -4 times -2 is a positive 8, which a test of the
  // product alone would let through.
  for (const auto& [name, width, height] :
       {std::tuple<const char*, int16_t, int16_t>{"WidthZero", 0, 3},
        {"HeightZero", 4, 0},
        {"HeightNegative", 4, -2},
        {"BothNegative", -4, -2}}) {
    RawPicture empty = test::rawPicture(4, 2, 5);
    empty.width = width;
    empty.height = height;
    // The picture's work file goes again: no output is left, and none is emptied.
    cases.push_back({std::string(name) + "GivesNoMemoryAndNoFile",
                     {"EMPTY.BIN", "out/"},
                     {{"EMPTY.BIN", test::rawImageFile({empty})}},
                     opened("EMPTY.BIN") + announced("OUT/EMPTY.BMP") + text(MSG_NO_MEMORY),
                     1,
                     {}});
  }

  {
    // The second header sends the reader back to the first picture, whose pixels end
    // where the second header lies: met again, it ends the file.
    std::vector<RawPicture> pictures{screen, test::rawPicture(9, 9, 6)};
    // The second picture brings only its header and palette. Its size and pixels come from the
    // first picture's information, so the expected second output is the first picture in the
    // second palette.
    pictures[1].withInfo = false;
    pictures[1].infoOffset = test::rawInfoPosition(pictures, 0);
    RawPicture again = screen;
    again.palette = pictures[1].palette;
    cases.push_back({"HeaderChainLoopingBackEnds",
                     {"LOOP.BIN", "out/"},
                     {{"LOOP.BIN", test::rawImageFile(pictures)}},
                     opened("LOOP.BIN") + converted("OUT/LOOP.BMP") + converted("OUT/LOOP_01.BMP"),
                     0,
                     {{"out/LOOP.BMP", expectedBmp(screen)},
                      {"out/LOOP_01.BMP", expectedBmp(again)}}});
  }

  {
    // A negative infoOffset cannot be reached; the information is read behind the palette.
    RawPicture negative = screen;
    // The expected file equals that of the untouched picture, because its information lies
    // directly behind the palette anyway.
    negative.infoOffset = -5;
    cases.push_back({"NegativeInfoOffsetReadsBehindPalette",
                     {"NEG.BIN", "out/"},
                     {{"NEG.BIN", test::rawImageFile({negative})}},
                     opened("NEG.BIN") + converted("OUT/NEG.BMP"),
                     0,
                     {{"out/NEG.BMP", expectedBmp(screen)}}});
  }

  {
    const RawPicture second = test::rawPicture(3, 2, 7);
    // An .arc name is numbered even at index 0: TITLEPIC is cut to five characters and becomes
    // TITLE_00. The second picture's number is then appended to that whole stem, giving
    // TITLE_00_01.
    cases.push_back({"ArcExtensionNumbersFromZero",
                     {"TITLEPIC.arc", "out/"},
                     {{"TITLEPIC.arc", test::rawImageFile({screen, second})}},
                     opened("TITLEPIC.arc") + converted("OUT/TITLE_00.BMP") +
                         converted("OUT/TITLE_00_01.BMP"),
                     0,
                     {{"out/TITLE_00.BMP", expectedBmp(screen)},
                      {"out/TITLE_00_01.BMP", expectedBmp(second)}}});
  }

  {
    // Widths 4, 318 and 2 cover a row without padding and two that need two bytes each. D.BIN
    // shows that a file ending after its header neither stops the batch nor changes the status.
    const RawPicture a = test::rawPicture(4, 2, 8);
    const RawPicture b = test::rawPicture(318, 3, 9);
    const RawPicture c = test::rawPicture(2, 5, 10);
    cases.push_back({"PatternOverSeveralFilesDoubledAndFlipped",
                     {"-A", "-R", "*.BIN", "out/"},
                     {{"A.BIN", test::rawImageFile({a})},
                      {"B.BIN", test::rawImageFile({b})},
                      {"C.BIN", test::rawImageFile({c})},
                      {"D.BIN", test::rawImageHeader(1036)}},  // a header and nothing else
                     opened("A.BIN") + converted("OUT/A.BMP") + opened("B.BIN") +
                         converted("OUT/B.BMP") + opened("C.BIN") + converted("OUT/C.BMP") +
                         opened("D.BIN"),
                     0,
                     {{"out/A.BMP", expectedBmp(a, true, true)},
                      {"out/B.BMP", expectedBmp(b, true, true)},
                      {"out/C.BMP", expectedBmp(c, true, true)}}});
  }

  {
    const RawPicture a = test::rawPicture(4, 2, 8);
    RawPicture empty = a;
    empty.width = 0;
    // C.BIN is convertible, yet its name must not appear on the console: the failure in B.BIN ends
    // the batch, while the output already made from A.BIN stays.
    cases.push_back({"FailedPictureStopsTheBatch",
                     {"*.BIN", "out/"},
                     {{"A.BIN", test::rawImageFile({a})},
                      {"B.BIN", test::rawImageFile({empty})},
                      {"C.BIN", test::rawImageFile({a})}},
                     opened("A.BIN") + converted("OUT/A.BMP") + opened("B.BIN") +
                         announced("OUT/B.BMP") + text(MSG_NO_MEMORY),
                     1,
                     {{"out/A.BMP", expectedBmp(a)}}});
  }

  // The old file's 5000 bytes exceed the new 1102, so writing over it in place without shortening
  // it would leave a visible tail. A backup would show up as an extra file in the tree.
  cases.push_back({"ExistingOutputReplacedWithoutBackup",
                   {"SCREEN.BIN", "out/"},
                   {{"SCREEN.BIN", test::rawImageFile({screen})},
                    {"out/SCREEN.BMP", std::string(5000, 'o')}},
                   opened("SCREEN.BIN") + converted("OUT/SCREEN.BMP"),
                   0,
                   {{"out/SCREEN.BMP", expectedBmp(screen)}}});

  // The output's name is announced before its creation fails, so a newline has to end that line
  // before the error message.
  cases.push_back({"MissingOutputDirectory",
                   {"SCREEN.BIN", "nowhere/"},
                   {{"SCREEN.BIN", test::rawImageFile({screen})}},
                   opened("SCREEN.BIN") + announced("NOWHERE/SCREEN.BMP") +
                       text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR),
                   1,
                   {}});
  return cases;
}

class RawImageEndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(RawImageEndToEnd, ConsoleStatusAndFilesLeft) {
  const EndToEndCase& c = GetParam();
  ScratchDir dir;
  test::makeDirectories(dir / "out");
  for (const auto& [path, bytes] : c.inputs) test::writeFile(dir / path, bytes);

  const test::RunResult run = test::runTorvex(c.arguments, test::inDirectory(dir));
  EXPECT_EQ(run.output, c.expectedOutput);
  EXPECT_EQ(run.exitStatus, c.expectedStatus);

  std::map<std::string, std::string> expected = c.inputs;
  for (const auto& [path, bytes] : c.expectedFiles) expected[path] = bytes;
  // Compares the whole tree, so a leftover work file fails the test just as a missing or altered
  // output does.
  test::expectTree(test::snapshotTree(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RawImageEndToEnd, ::testing::ValuesIn(endToEndCases()),
                         [](const ::testing::TestParamInfo<EndToEndCase>& info) {
                           return info.param.name;
                         });

// What a viewer shows of a converted picture, for every option pair: the raw rows top
// down (bottom up when flipped), each twice when doubled, and the palette as colour table.
TEST(RawImageViewer, ShowsTheRawPicture) {
  // Width 321 pads to 324. The last row keeps 311 pixels, followed by ten of index 255 and three
  // zero bytes, so both fills are seen under each option pair.
  const RawPicture picture = withPixelsShort(test::rawPicture(321, 5, 11), 10);
  const std::vector<std::string> rows = paddedRows(picture);
  for (const bool doubleLines : {false, true}) {
    for (const bool flip : {false, true}) {
      SCOPED_TRACE(testing::Message() << "doubleLines " << doubleLines << " flip " << flip);
      // A new directory for each pair, so that an output from an earlier pair cannot stand in for
      // one that was not written.
      ScratchDir dir;
      test::writeFile(dir / "PIC.BIN", test::rawImageFile({picture}));
      std::vector<std::string> arguments;
      if (doubleLines) arguments.push_back("-A");
      if (flip) arguments.push_back("-R");
      arguments.push_back("PIC.BIN");
      ASSERT_EQ(test::runTorvex(arguments, test::inDirectory(dir)).exitStatus, 0);

      std::string error;
      const auto shown = test::parseBmp(test::readFile(dir / "PIC.BMP"), &error);
      ASSERT_TRUE(shown) << error;
      EXPECT_EQ(shown->width, 321);
      EXPECT_EQ(shown->bitCount, 8);
      EXPECT_EQ(shown->colorTable, picture.palette);
      const std::size_t factor = doubleLines ? 2 : 1;
      ASSERT_EQ(shown->rowsTopDown.size(), rows.size() * factor);
      for (std::size_t t = 0; t < shown->rowsTopDown.size(); ++t) {
        // Halving t maps both copies to one raw row. With five rows doubled, shown row 3 is raw
        // row 1, or raw row 5 - 1 - 1 = 3 when flipped.
        const std::size_t row = flip ? rows.size() - 1 - t / factor : t / factor;
        EXPECT_EQ(shown->rowsTopDown[t], rows[row]) << "shown row " << t;
      }
    }
  }
}

// In-process runs over a FaultHost rooted in a scratch directory.
struct InProcess {
  // Members are built in declaration order, and the host needs the directory's path and the
  // console needs the host, so these three must keep their order.
  ScratchDir dir;
  FaultHost host{dir.path()};
  Console console{host};
  CommandLine commandLine;
  explicit InProcess(const std::vector<std::string>& words) : commandLine(parseCommandLine(words)) {
    test::makeDirectories(dir / "out");
  }
  // Only the options and the output location come from the command line. The file to convert is
  // the path given here, which lets a test pass an extracted work file while the words name the
  // archive.
  Outcome convert(const std::string& path, AnnouncedLine line) {
    RunContext run{commandLine.options, commandLine.output, console, host};
    return convertRawImage(run, path, line);
  }
};

TEST(RawImageFromArchive, WorkFileAnnouncesOnlyLaterPictures) {
  InProcess p({"OPENING.ARC", "out/"});
  test::makeDirectories(p.dir / "tmp");
  const RawPicture first = test::rawPicture(8, 2, 12);
  const RawPicture second = test::rawPicture(3, 3, 13);
  test::writeFile(p.dir / "tmp/OPENI_03.$$$", test::rawImageFile({first, second}));

  // An open line means the caller has already announced the first output, so the converter only
  // ends that line. The second picture is announced in full. The stem OPENI_03 is kept as it is,
  // because .$$$ at index 0 adds no number.
  EXPECT_EQ(p.convert("tmp/OPENI_03.$$$", AnnouncedLine::open), Outcome::goOn);
  EXPECT_EQ(p.host.console, text(MSG_NEWLINE) + converted("OUT/OPENI_03_01.BMP"));
  EXPECT_EQ(test::readFile(p.dir / "out/OPENI_03.BMP"), expectedBmp(first));
  EXPECT_EQ(test::readFile(p.dir / "out/OPENI_03_01.BMP"), expectedBmp(second));
  EXPECT_TRUE(test::pathExists(p.dir / "tmp/OPENI_03.$$$"));  // the extraction removes it
  EXPECT_EQ(p.host.openDescriptors(), 0);
  EXPECT_FALSE(p.console.failureReported);
}

TEST(RawImageFromArchive, OutputNotCreatedEndsTheAnnouncedLine) {
  InProcess p({"OPENING.ARC", "missing/"});
  test::writeFile(p.dir / "OPENI_03.$$$", test::rawImageFile({test::rawPicture(8, 2, 12)}));
  // The same failure as with a missing output directory on the command line, but no name is
  // printed here because the caller's line is already open.
  EXPECT_EQ(p.convert("OPENI_03.$$$", AnnouncedLine::open), Outcome::stop);
  EXPECT_EQ(p.host.console, text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR));
  EXPECT_EQ(p.host.openDescriptors(), 0);
}

TEST(RawImageHeaderChain, LoopBackToAnEarlierPictureEnds) {
  InProcess p({"LOOP.BIN", "out/"});
  // Picture 2's header sends the reader back to picture 1, whose pixels end where
  // picture 2's header lies.
  std::vector<RawPicture> pictures{test::rawPicture(4, 1, 1), test::rawPicture(3, 2, 2),
                                   test::rawPicture(2, 2, 3)};
  pictures[2].withInfo = false;
  // Picture 2 therefore shows picture 1's 3 by 2 pixels in its own palette. Reading them ends at
  // picture 2's header again, and that repeat must stop the chain.
  pictures[2].infoOffset = test::rawInfoPosition(pictures, 1);
  test::writeFile(p.dir / "LOOP.BIN", test::rawImageFile(pictures));
  // Should the loop go on, the outputs after the fourth cannot be created and the run
  // stops instead of writing without end.
  p.host.failFrom(HostCall::createUniqueWork, 5);

  EXPECT_EQ(p.convert("LOOP.BIN", AnnouncedLine::none), Outcome::goOn);
  EXPECT_EQ(p.host.console, converted("OUT/LOOP.BMP") + converted("OUT/LOOP_01.BMP") +
                                converted("OUT/LOOP_02.BMP"));
  RawPicture again = pictures[1];
  again.palette = pictures[2].palette;
  EXPECT_EQ(test::readFile(p.dir / "out/LOOP_02.BMP"), expectedBmp(again));
  // One work file for each output, three in all, so the refusal set for the fifth was never
  // reached and the loop ended by itself.
  EXPECT_EQ(p.host.calls(HostCall::createUniqueWork), 3);
}

TEST(RawImageInput, CannotBeOpened) {
  InProcess p({"SCREEN.BIN", "out/"});
  test::writeFile(p.dir / "SCREEN.BIN", test::rawImageFile({test::rawPicture(4, 4, 1)}));
  // The file exists and is readable, so the refusal comes from the host alone. The message stands
  // by itself, with no output announced.
  p.host.failCall(HostCall::openRead, 1);
  EXPECT_EQ(p.convert("SCREEN.BIN", AnnouncedLine::none), Outcome::stop);
  EXPECT_EQ(p.host.console, text(MSG_INPUT_OPEN_ERROR));
  EXPECT_FALSE(test::pathExists(p.dir / "out/SCREEN.BMP"));
}

TEST(RawImageInput, ReadErrorInsidePixelsTakesIndex255) {
  InProcess p({"BIG.BIN", "out/"});
  // Larger than the input's buffer: the second transfer from the file fails, and so does
  // every later one.
  RawPicture big = test::rawPicture(1024, 200, 14);
  test::writeFile(p.dir / "BIG.BIN", test::rawImageFile({big}));
  p.host.failFrom(HostCall::read, 2);
  // A failed read is treated like the end of the file: the picture is completed with index 255,
  // the run goes on and no error is printed.
  EXPECT_EQ(p.convert("BIG.BIN", AnnouncedLine::none), Outcome::goOn);
  EXPECT_EQ(p.host.console, converted("OUT/BIG.BMP"));
  // One full buffer arrives before the failure. What remains after the 12-byte header, the
  // 1024-byte palette and 8 bytes of information is the number of pixels delivered.
  const std::size_t delivered = InputFile::BUFFER_SIZE - 12 - 1024 - 8;
  const RawPicture cut = withPixelsShort(big, big.pixels.size() - delivered);
  EXPECT_EQ(test::readFile(p.dir / "out/BIG.BMP"), expectedBmp(cut));
}

struct WriteFailureCase {
  const char* name;
  int16_t width;
  int16_t height;
  HostCall call;
  // Counts calls of the chosen kind from 1.
  int n;
  bool from;  // every call from the n-th on
  bool doubleLines;
  bool flip;
};

class RawImageWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// The picture is written beside its name: a failed write removes that work file, and the
// earlier file of the name stays as it was.
TEST_P(RawImageWriteFailure, ReportedOnceEarlierFileStaysBatchStops) {
  const WriteFailureCase& c = GetParam();
  std::vector<std::string> words;
  if (c.doubleLines) words.push_back("-A");
  if (c.flip) words.push_back("-R");
  words.push_back("PIC.BIN");
  words.push_back("out/");
  InProcess p(words);
  const RawPicture picture = test::rawPicture(c.width, c.height, 15);
  // Two pictures in the input show that a failure ends the file as well as the batch: a second
  // announcement would break the console comparison.
  test::writeFile(p.dir / "PIC.BIN", test::rawImageFile({picture, picture}));
  test::writeFile(p.dir / "out/PIC.BMP", "earlier");
  if (c.from) {
    p.host.failFrom(c.call, c.n);
  } else {
    p.host.failCall(c.call, c.n);
  }

  EXPECT_EQ(p.convert("PIC.BIN", AnnouncedLine::none), Outcome::stop);
  // The error text comes straight after the announced name and the newline follows it, the reverse
  // of a failed creation. A single message is expected even when the write and the later close
  // both fail.
  EXPECT_EQ(p.host.console,
            announced("OUT/PIC.BMP") + text(MSG_WRITE_ERROR) + text(MSG_NEWLINE));
  EXPECT_TRUE(p.console.failureReported);
  EXPECT_EQ(test::snapshotTree(p.dir / "out"), (std::map<std::string, std::string>{{"PIC.BMP", "earlier"}}));
  // Neither the input nor the work file may stay open on the failure path.
  EXPECT_EQ(p.host.openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RawImageWriteFailure,
    ::testing::Values(
        // Larger than the output's buffer: the refusal comes while rows are written.
        WriteFailureCase{"RowRefusedMidPicture", 1024, 600, HostCall::write, 2, false, false, false},
        WriteFailureCase{"RowRefusedFlippedDoubled", 1024, 600, HostCall::write, 2, false, true, true},
        WriteFailureCase{"FirstTransferRefused", 1024, 600, HostCall::write, 1, false, false, true},
        // Small: every row waits in the buffer, and the refusal shows at the close.
        WriteFailureCase{"RefusedWhenWrittenOutAtClose", 8, 4, HostCall::write, 1, true, false, false},
        WriteFailureCase{"CloseReportsLoss", 8, 4, HostCall::close, 1, false, true, false}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace torvex
