// repack's pictures with the real binaries, edited by ImageMagick and Pillow: a picture
// saved again without a change leaves its entry as it was, a picture of another size is
// refused, --new-palette and --new-palette-for take the edited colours as the palette, and
// an indexed picture over its own palette gives the indices drawn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pack/image_magick.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

// repack's report without its table of every entry's room (the lines before the first
// entry line or the summary): what these tests look at.
std::string afterRoomTable(const std::string& output) {
  std::size_t at = 0;
  while (at < output.size() && (output.compare(at, 14, "entry  sectors") == 0 || output[at] == ' ')) {
    at = output.find('\n', at) + 1;
  }
  return output.substr(at);
}

constexpr const char* PYTHON = "/usr/bin/python3";

bool havePillow() {
  RunOptions run;
  run.binary = PYTHON;
  return pathExists(PYTHON) && runTorvex({"-c", "import PIL"}, run).exitStatus == 0;
}

// A program run in dir: ImageMagick's convert, or a Python script (with Pillow).
RunResult convertIn(const std::string& dir, const std::vector<std::string>& arguments) {
  RunOptions run;
  run.workingDirectory = dir;
  run.binary = convertProgram();
  return runTorvex(arguments, run);
}

RunResult pythonIn(const std::string& dir, const std::string& script) {
  RunOptions run;
  run.workingDirectory = dir;
  run.binary = PYTHON;
  return runTorvex({"-c", "from PIL import Image\n" + script}, run);
}

// The run's exit status was 0; else what it wrote to standard error.
::testing::AssertionResult ran(const RunResult& result) {
  if (result.exitStatus == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit status " << result.exitStatus << ": " << result.errors;
}

#define NEED_EDITORS()                                                                          \
  if (convertProgram().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";       \
  if (!havePillow()) GTEST_SKIP() << "Python's Pillow is not installed for " << PYTHON

// examples/DEMO.ARC unpacked as DEMO/ in a fresh folder.
struct Demo {
  ScratchDir dir;
  std::string original = readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC");
  Demo() {
    writeFile(dir / "DEMO.ARC", original);
    EXPECT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  }
  std::string folder() const { return dir / "DEMO"; }
  RunResult repack(std::vector<std::string> options) const {
    options.insert(options.begin(), {"repack", "DEMO"});
    return runTorvexPack(options, inDirectory(dir));
  }
};

const char* const DEMO_PICS[] = {"DEMO_00.png", "DEMO_01.png", "DEMO_01_01.png"};

// Editors that save a picture again as it was: an indexed PNG of their own palette, an RGB
// one, a BMP of 24 bits.
struct Resave {
  const char* name;
  const char* convertFormat;  // ImageMagick's output prefix, or null for the Pillow script
  const char* pillowScript;   // with {} for the file's name
};

std::string withName(std::string script, const std::string& name) {
  for (std::size_t at; (at = script.find("{}")) != std::string::npos;) script.replace(at, 2, name);
  return script;
}

bool resave(const std::string& dir, const Resave& editor, const std::string& file) {
  if (editor.convertFormat != nullptr) {
    return convertIn(dir, {file, std::string(editor.convertFormat) + file}).exitStatus == 0;
  }
  return pythonIn(dir, withName(editor.pillowScript, file)).exitStatus == 0;
}

class RepackResaved : public ::testing::TestWithParam<Resave> {};

TEST_P(RepackResaved, ArchiveIsCopiedAsItWas) {
  NEED_EDITORS();
  Demo demo;
  for (const char* file : DEMO_PICS) ASSERT_TRUE(resave(demo.folder(), GetParam(), file)) << file;
  const RunResult result = demo.repack({"-o", "NEW.ARC"});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(afterRoomTable(result.output), "NEW.ARC: 3 entries, 0 changed, 3 copied; written\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(readFile(demo.dir / "NEW.ARC") == demo.original);

  const RunResult json = demo.repack({"-o", "NEW.ARC", "--json", "--dry-run"});
  ASSERT_EQ(json.exitStatus, 0) << json.errors;
  const nlohmann::json report = nlohmann::json::parse(json.output);
  EXPECT_EQ(report["changed"].size(), 0u) << json.output;
  EXPECT_EQ(report["copied"], 3);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, RepackResaved,
    ::testing::Values(Resave{"ImageMagickPng8", "PNG8:", nullptr}, Resave{"ImageMagickPng24", "PNG24:", nullptr},
                      Resave{"PillowRgbThroughBmp", nullptr,
                             "import os\n"
                             "Image.open('{}').convert('RGB').save('{}.bmp')\n"
                             "Image.open('{}.bmp').save('{}')\n"
                             "os.remove('{}.bmp')\n"},
                      Resave{"PillowIndexed", nullptr, "Image.open('{}').save('{}')"},
                      Resave{"PillowPaletteReversed", nullptr,
                             "im = Image.open('{}')\n"
                             "p = im.getpalette()\n"
                             "n = len(p) // 3\n"
                             "lut = [n - 1 - i for i in range(256)]\n"
                             "out = im.point(lut)\n"
                             "out.putpalette(sum([p[3 * (n - 1 - i):3 * (n - i)] for i in range(n)], []))\n"
                             "out.save('{}')\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A BMP sequence whose pictures were saved again: nothing changed, and the file is
// written byte for byte as it was.
TEST(RepackResavedPictureFile, SaysNothingChangedAndKeepsTheBytes) {
  NEED_EDITORS();
  ScratchDir dir;
  const std::string original = buildBmpSequence({buildBmpMember({.width = 20, .height = 10, .seed = 1}),
                                                 buildBmpMember({.width = 7, .height = 5, .bitCount = 4,
                                                                 .blockSize = 64, .seed = 2})});
  writeFile(dir / "PICS.BMP", original);
  ASSERT_EQ(runTorvexPack({"unpack", "PICS.BMP"}, inDirectory(dir)).exitStatus, 0);
  for (const char* file : {"PICS.png", "PICS_01.png"}) {
    ASSERT_TRUE(ran(convertIn(dir / "PICS", {file, std::string("PNG24:") + file}))) << file;
  }
  const RunResult result = runTorvexPack({"repack", "PICS", "-o", "NEW.BMP"}, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, "NEW.BMP: 2 pictures, 0 changed; written\n");
  EXPECT_TRUE(readFile(dir / "NEW.BMP") == original);
}

// One picture edited for real, another saved again: only the edited one is reported.
TEST(RepackResavedAmongEdits, OnlyThePictureThatChangedIsReported) {
  NEED_EDITORS();
  Demo demo;
  ASSERT_TRUE(ran(convertIn(demo.folder(), {"DEMO_01.png", "PNG8:DEMO_01.png"})));
  ASSERT_TRUE(ran(pythonIn(demo.folder(),
                     "im = Image.open('DEMO_01_01.png')\n"
                     "im.putpixel((3, 4), (im.getpixel((3, 4)) + 1) % 256)\n"
                     "im.save('DEMO_01_01.png')\n")));
  const RunResult result = demo.repack({"--dry-run"});
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(afterRoomTable(result.output).substr(0, afterRoomTable(result.output).find(';')), "entry 1 DEMO_01_01.png: picture 1, 1 pixel changed")
      << result.output;
  EXPECT_NE(result.output.find("DEMO.ARC: 3 entries, 1 changed, 2 copied; nothing written (--dry-run)"),
            std::string::npos)
      << result.output;
}

struct OtherSize {
  const char* name;
  const char* geometry;  // for convert -extent
  const char* size;      // as the refusal names it
};

class RepackOtherSize : public ::testing::TestWithParam<OtherSize> {};

// Twice the height (what `picture` takes as written under -A), a row less, a column more:
// each refused with both sizes, and nothing written.
TEST_P(RepackOtherSize, IsRefusedWithBothSizes) {
  NEED_EDITORS();
  Demo demo;
  ASSERT_TRUE(ran(convertIn(demo.folder(), {"DEMO_00.png", "-background", "black", "-extent", GetParam().geometry,
                                      "DEMO_00.png"})));
  const auto before = snapshotTree(demo.dir.path());
  const RunResult result = demo.repack({});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, std::string("torvex-pack: entry 0: DEMO/DEMO_00.png: the picture is ") + GetParam().size +
                               " pixels, but was unpacked at 64 x 48; save it at 64 x 48\n"
                               "torvex-pack: DEMO.ARC was not written\n");
  expectTree(snapshotTree(demo.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RepackOtherSize,
                         ::testing::Values(OtherSize{"TwiceTheHeight", "64x96", "64 x 96"},
                                           OtherSize{"ARowLess", "64x47", "64 x 47"},
                                           OtherSize{"AColumnMore", "65x48", "65 x 48"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepackOtherSizeOfPictureFile, IsRefusedAndTheFileKept) {
  NEED_EDITORS();
  ScratchDir dir;
  const std::string original = rawImageFile({rawPicture(30, 20, 1), rawPicture(9, 4, 2)});
  writeFile(dir / "SCREEN.BIN", original);
  ASSERT_EQ(runTorvexPack({"unpack", "SCREEN.BIN"}, inDirectory(dir)).exitStatus, 0);
  ASSERT_TRUE(ran(convertIn(dir / "SCREEN", {"SCREEN_01.png", "-sample", "100%x200%", "SCREEN_01.png"})));
  const auto before = snapshotTree(dir.path());
  const RunResult result = runTorvexPack({"repack", "SCREEN"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors,
            "torvex-pack: SCREEN/SCREEN_01.png: the picture is 9 x 8 pixels, but was unpacked at 9 x 4; save it at "
            "9 x 4\ntorvex-pack: SCREEN.BIN was not written\n");
  expectTree(snapshotTree(dir.path()), before);
}

// The palette entry of a picture's top left pixel given another colour: the refusal's hint names the option
// that takes it, and that option (or --new-palette) does.
std::string recolourTopLeft(const std::string& file) {
  return "im = Image.open('" + file +
         "')\n"
         "p = im.getpalette()\n"
         "i = im.getpixel((0, 0))\n"
         "p[3 * i:3 * i + 3] = [1, 2, 3]\n"
         "im.putpalette(p)\n"
         "im.save('" + file + "')\n";
}

TEST(RepackNewPalette, HintNamesTheOptionThatTakesTheColours) {
  NEED_EDITORS();
  Demo demo;
  ASSERT_TRUE(ran(pythonIn(demo.folder(), recolourTopLeft("DEMO_00.png"))));
  const auto before = snapshotTree(demo.dir.path());
  const RunResult refused = demo.repack({});
  EXPECT_EQ(refused.exitStatus, 1);
  const std::string hint = "; --new-palette-for DEMO_00.png takes the edited colours as its palette\n";
  EXPECT_NE(refused.errors.find("torvex-pack: entry 0: DEMO/DEMO_00.png: "), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("010203" + std::string(" (the first at x 0, y 0, counted from the top left)") + hint),
            std::string::npos)
      << refused.errors;
  expectTree(snapshotTree(demo.dir.path()), before);

  int run = 0;
  for (const std::vector<std::string>& option : {std::vector<std::string>{"--new-palette-for", "DEMO_00.png"},
                                                 {"--new-palette-for", "DEMO/DEMO_00.png"},
                                                 {"--new-palette"}}) {
    SCOPED_TRACE(option.back());
    const std::string again = "AGAIN" + std::to_string(run++);
    std::vector<std::string> words = option;
    words.insert(words.end(), {"-o", "NEW.ARC"});
    const RunResult taken = demo.repack(words);
    ASSERT_EQ(taken.exitStatus, 0) << taken.errors;
    EXPECT_EQ(afterRoomTable(taken.output).substr(0, afterRoomTable(taken.output).find(';')),
              "entry 0 DEMO_00.png: picture 0, 0 pixels changed, 1 palette entry changed");
    EXPECT_NE(taken.output.find("NEW.ARC: 3 entries, 1 changed, 2 copied; written"), std::string::npos)
        << taken.output;
    // Unpacked again, the picture shows the new colour at entry 0, every other file as it was.
    ASSERT_EQ(runTorvexPack({"unpack", "NEW.ARC", "-o", again}, inDirectory(demo.dir)).exitStatus, 0);
    const RunResult shown = pythonIn(demo.dir / again, "print(Image.open('NEW_00.png').getpalette()[0:6])");
    EXPECT_EQ(shown.output, "[1, 2, 3, 255, 8, 0]\n");  // its top left pixel has index 0
    EXPECT_TRUE(readFile(demo.dir / (again + "/NEW_01.BIN")) == readFile(demo.folder() + "/DEMO_01.BIN"));
    EXPECT_TRUE(readFile(demo.dir / (again + "/NEW_02.BIN")) == readFile(demo.folder() + "/DEMO_02.BIN"));
  }

  const RunResult json = demo.repack({"--new-palette-for", "DEMO_00.png", "--json", "--dry-run"});
  ASSERT_EQ(json.exitStatus, 0) << json.errors;
  const nlohmann::json report = nlohmann::json::parse(json.output);
  ASSERT_EQ(report["changed"].size(), 1u) << json.output;
  const nlohmann::json& picture = report["changed"][0]["pictures"][0];
  EXPECT_EQ(picture["file"], "DEMO_00.png");
  EXPECT_EQ(picture["newPalette"], true);
  EXPECT_EQ(picture["paletteEntriesChanged"], 1);
  EXPECT_EQ(picture["pixelsChanged"], 0);
}

// --new-palette-for takes the pictures named only: another picture's new colour is still
// refused, with the hint for that picture.
TEST(RepackNewPalette, ForTakesOnlyThePicturesNamed) {
  NEED_EDITORS();
  Demo demo;
  ASSERT_TRUE(ran(pythonIn(demo.folder(), recolourTopLeft("DEMO_00.png") + recolourTopLeft("DEMO_01.png"))));
  const auto before = snapshotTree(demo.dir.path());
  const RunResult one = demo.repack({"--new-palette-for", "DEMO_00.png"});
  EXPECT_EQ(one.exitStatus, 1);
  EXPECT_EQ(one.errors.find("entry 0"), std::string::npos) << one.errors;
  EXPECT_NE(one.errors.find("torvex-pack: entry 1: DEMO/DEMO_01.png: "), std::string::npos) << one.errors;
  EXPECT_NE(one.errors.find("--new-palette-for DEMO_01.png takes the edited colours as its palette\n"),
            std::string::npos)
      << one.errors;
  expectTree(snapshotTree(demo.dir.path()), before);

  const RunResult both = demo.repack({"--new-palette-for", "DEMO_00.png", "--new-palette-for", "DEMO_01.png"});
  ASSERT_EQ(both.exitStatus, 0) << both.errors;
  EXPECT_NE(both.output.find("entry 0 DEMO_00.png: picture 0, 0 pixels changed, 1 palette entry changed; "),
            std::string::npos)
      << both.output;
  EXPECT_NE(both.output.find("entry 1 DEMO_01.png: picture 0, 0 pixels changed, 1 palette entry changed; "),
            std::string::npos)
      << both.output;
}

// --new-palette leaves a member of 24 bits, which has no palette, its colours; named, such
// a picture is refused.
TEST(RepackNewPalette, EveryTakesOnlyPicturesThatHaveAPalette) {
  NEED_EDITORS();
  ScratchDir dir;
  const std::string members = buildBmpSequence(
      {buildBmpMember({.width = 9, .height = 5, .seed = 8}),
       buildBmpMember({.width = 6, .height = 4, .bitCount = 24, .blockSize = 0, .seed = 10})});
  writeFile(dir / "MIX.ARC", buildArchive({codedEntry(lzssEncode(members))}));
  ASSERT_EQ(runTorvexPack({"unpack", "MIX.ARC"}, inDirectory(dir)).exitStatus, 0);
  const std::string unpacked = readFile(dir / "MIX/MIX_00.png");
  for (const char* file : {"MIX_00.png", "MIX_00_01.png"}) {
    ASSERT_TRUE(ran(convertIn(dir / "MIX", {file, "-fill", "#123457", "-draw", "point 1,1", file}))) << file;
  }
  const RunResult every = runTorvexPack({"repack", "MIX", "--new-palette", "--dry-run"}, inDirectory(dir));
  ASSERT_EQ(every.exitStatus, 0) << every.errors;
  // Picture 0 takes ImageMagick's palette, in its order.
  EXPECT_NE(every.output.find("entry 0 MIX_00.png, MIX_00_01.png: picture 0, "), std::string::npos) << every.output;
  EXPECT_NE(every.output.find(" palette entries changed, picture 1, 1 pixel changed; "), std::string::npos)
      << every.output;

  writeFile(dir / "MIX/MIX_00.png", unpacked);
  const RunResult named = runTorvexPack({"repack", "MIX", "--new-palette-for", "MIX_00_01.png"}, inDirectory(dir));
  EXPECT_EQ(named.exitStatus, 1);
  EXPECT_NE(named.errors.find("MIX/MIX_00_01.png: picture 1 has 24 bits per pixel and no palette"), std::string::npos)
      << named.errors;
}

TEST(RepackNewPalette, NameThatIsNoPictureFileIsRefused) {
  Demo demo;
  const auto before = snapshotTree(demo.dir.path());
  for (const char* name : {"DEMO_09.png", "DEMO_00.BIN", "torvex-pack.json", "OTHER/DEMO_00.png"}) {
    SCOPED_TRACE(name);
    const RunResult result = demo.repack({"--new-palette-for", name});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, std::string("torvex-pack: --new-palette-for ") + name +
                                 ": DEMO has no such picture file (name one as in the folder, e.g. DEMO_00.png, or "
                                 "by its path); nothing was written\n");
    expectTree(snapshotTree(demo.dir.path()), before);
  }
}

// A raw picture whose palette holds one colour at 200 and at 201, the pixels using both.
struct SharedColour {
  ScratchDir dir;
  std::string decoded;
  static constexpr int WIDTH = 8;
  static constexpr int HEIGHT = 4;
  SharedColour() {
    RawPicture picture = rawPicture(WIDTH, HEIGHT, 3);
    for (int i : {200, 201}) picture.palette.replace(4 * i, 4, bytes({0x11, 0x22, 0x33, 0}));
    for (int k = 0; k < WIDTH * HEIGHT; ++k) picture.pixels[k] = static_cast<char>(k % 3 == 0 ? 200 : k % 3 == 1 ? 201 : k);
    decoded = rawImageFile({picture});
    writeFile(dir / "SAME.ARC", buildArchive({codedEntry(lzssEncode(decoded)), codedEntry(lzssEncode("data"))}));
    EXPECT_EQ(runTorvexPack({"unpack", "SAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  }
  // The indices of entry 0 as the archive now holds them, top row first.
  std::string indices(const std::string& archive) const {
    ScratchDir check;
    writeFile(check / "X.ARC", readFile(dir / archive));
    EXPECT_EQ(runTorvexPack({"unpack", "X.ARC"}, inDirectory(check)).exitStatus, 0);
    const std::string data = readFile(check / "X/X_00.BIN");
    return data.substr(data.size() - WIDTH * HEIGHT);
  }
};

// Index 201 drawn where 200 holds the same colour stays 201 in a PNG over the entry's
// palette; an RGB save of the picture, mapped by colour, leaves every pixel its index.
TEST(RepackIndexedPicture, IndicesDrawnAreTheIndicesStored) {
  NEED_EDITORS();
  SharedColour s;
  const std::string before = s.decoded.substr(s.decoded.size() - SharedColour::WIDTH * SharedColour::HEIGHT);
  ASSERT_EQ(static_cast<uint8_t>(before[2]), 2);
  ASSERT_TRUE(ran(pythonIn(s.dir / "SAME",
                     "im = Image.open('SAME_00.png')\n"
                     "im.putpixel((2, 0), 201)\n"
                     "im.putpixel((0, 0), 201)\n"  // over 200: another index, the same colour
                     "im.save('SAME_00.png')\n")));
  const RunResult result = runTorvexPack({"repack", "SAME", "-o", "NEW.ARC"}, inDirectory(s.dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(afterRoomTable(result.output).substr(0, afterRoomTable(result.output).find(';')), "entry 0 SAME_00.png: picture 0, 2 pixels changed");
  std::string expected = before;
  expected[0] = static_cast<char>(201);
  expected[2] = static_cast<char>(201);
  EXPECT_TRUE(s.indices("NEW.ARC") == expected);

  // The same picture saved as RGB: by colour, the untouched pixels keep 200 and 201, the two
  // drawn over take 200, the lowest index of the colour.
  ASSERT_TRUE(ran(convertIn(s.dir / "SAME", {"SAME_00.png", "PNG24:SAME_00.png"})));
  const RunResult rgb = runTorvexPack({"repack", "SAME", "-o", "RGB.ARC"}, inDirectory(s.dir));
  ASSERT_EQ(rgb.exitStatus, 0) << rgb.errors;
  EXPECT_EQ(afterRoomTable(rgb.output).substr(0, afterRoomTable(rgb.output).find(';')), "entry 0 SAME_00.png: picture 0, 1 pixel changed");
  expected = before;
  expected[2] = static_cast<char>(200);
  EXPECT_TRUE(s.indices("RGB.ARC") == expected);
}

// `picture` takes an indexed PNG over the picture's palette the same way.
TEST(RepackIndexedPicture, PictureCommandStoresTheIndicesDrawnToo) {
  NEED_EDITORS();
  SharedColour s;
  ASSERT_TRUE(ran(pythonIn(s.dir / "SAME",
                     "im = Image.open('SAME_00.png')\n"
                     "im.putpixel((0, 0), 201)\n"
                     "im.save('EDITED.png')\n")));
  const RunResult result =
      runTorvexPack({"picture", "SAME/EDITED.png", "--into", "SAME/SAME_00.BIN", "-o", "OUT.BIN"},
                    inDirectory(s.dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output, "picture 0 (8 x 4) of SAME/SAME_00.BIN: 1 pixel changed; written to OUT.BIN\n");
  const std::string out = readFile(s.dir / "OUT.BIN");
  EXPECT_EQ(static_cast<uint8_t>(out[out.size() - SharedColour::WIDTH * SharedColour::HEIGHT]), 201);
}

}  // namespace
}  // namespace torvex::test
