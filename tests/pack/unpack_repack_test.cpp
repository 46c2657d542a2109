// torvex-pack unpack and repack with the real binaries: a folder that repacks to the very
// bytes it came from, edits made by a picture editor that torvex then shows, and refusals
// that leave every file as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include <sys/stat.h>

#include "picture/edited_picture.h"
#include "pack/image_magick.h"
#include "folder/manifest_check.h"
#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

// One input of the UnpackRepack tests. The part of `file` before its first dot gives the folder's
// name, and its ending decides which comparisons a test makes.
struct Input {
  const char* name;  // the test's name
  const char* file;  // the input's file name
  std::string bytes;
};

// Entries of every kind, odd reserved bytes, bytes after the last entry.
std::string mixedArchive() {
  // An entry's place in this list is its number in the file names used below: the text is entry 6,
  // GAME_06.BIN, and the empty entry is 7. Inserting or moving an entry means changing those
  // names, the counts of 8 entries and 12 pictures, and the total of 23 files.
  std::vector<FixtureEntry> entries;
  const std::vector<std::string> decoded = {
      rawImageFile({rawPicture(16, 8, 1)}),
      rawImageFile({rawPicture(12, 6, 2), rawPicture(7, 3, 3)}),
      rawImageFile({rawPicture(5, 5, 4), rawPicture(6, 2, 5), rawPicture(3, 9, 6)}),
      buildBmpSequence({buildBmpMember({.width = 10, .height = 6, .bitCount = 4, .blockSize = 64, .seed = 7})}),
      buildBmpSequence({buildBmpMember({.width = 9, .height = 5, .seed = 8}),
                        buildBmpMember({.width = 4, .height = 3, .seed = 9})}),
      buildBmpSequence({buildBmpMember({.width = 6, .height = 4, .bitCount = 24, .blockSize = 0, .seed = 10}),
                        buildBmpMember({.width = 3, .height = 2, .bitCount = 24, .blockSize = 0, .seed = 11}),
                        buildBmpMember({.width = 5, .height = 3, .bitCount = 24, .blockSize = 0, .seed = 12})}),
      textBytes(3000),
      "",
  };
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    FixtureEntry entry = codedEntry(lzssEncode(decoded[k]));
    // The reserved byte differs from entry to entry, from 0x03 for entry 0 to 0x7A for entry 7, so
    // a repack that wrote one fixed value there would fail the byte comparison.
    entry.reserved = static_cast<uint8_t>(0x11 * k + 3);
    entries.push_back(entry);
  }
  ArchiveLayout layout;
  // The fill is not zero, so zeros written in its place would show up as a difference.
  layout.fill = '\x5A';
  return buildArchive(entries, layout) + "TRAILING BYTES\x01\x02";
}

// The last entry's sectors cut short, and a header without the magic before it.
std::string damagedArchive() {
  std::vector<FixtureEntry> entries = {codedEntry(lzssEncode(rawImageFile({rawPicture(8, 4, 1)}))),
                                       codedEntry(lzssEncode(textBytes(900)))};
  FixtureEntry broken = codedEntry(lzssEncode(textBytes(500)));
  broken.magic = "elfPAK\x1A";
  entries.push_back(broken);
  ArchiveLayout layout;
  // That is 4196 bytes: two whole sectors of 2048 and 100 bytes of the third.
  layout.truncateTo = 2048 * 2 + 100;
  return buildArchive(entries, layout);
}

// gtest calls this while it registers the tests, before any of them runs, so DEMO.ARC is read from
// the source tree at that point.
std::vector<Input> inputs() {
  return {
      {"Demo", "DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC")},
      {"Mixed", "GAME.ARC", mixedArchive()},
      {"Damaged", "BROKEN.ARC", damagedArchive()},
      {"CutInsideLastEntry", "CUT.ARC", [] {
         ArchiveLayout layout;
         layout.fillLastEntry = false;
         return buildArchive({codedEntry(lzssEncode(textBytes(5000)))}, layout);
       }()},
      {"BmpSequence", "PICTURES.BMP",
       buildBmpSequence({buildBmpMember({.width = 20, .height = 10, .seed = 1}),
                         buildBmpMember({.width = 7, .height = 5, .bitCount = 4, .blockSize = 64, .seed = 2}),
                         buildBmpMember({.width = 4, .height = 4, .bitCount = 24, .blockSize = 0, .seed = 3})})},
      {"RawImage", "SCREEN.BIN", rawImageFile({rawPicture(30, 20, 1), rawPicture(9, 4, 2), rawPicture(3, 3, 3)})},
  };
}

// torvex -X on a file: every output, by its name with the file's stem cut off.
std::map<std::string, std::string> torvexOutputs(const std::string& bytes, const std::string& name,
                                                 const std::vector<std::string>& options) {
  // A folder of its own means the snapshot holds the input and what torvex wrote, and nothing
  // else; the input is then taken out. The keys keep the stem, so two results can be compared only
  // when both files were given the same name, as with X.ARC below.
  ScratchDir dir;
  writeFile(dir / name, bytes);
  std::vector<std::string> arguments = {name};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The exit status is not looked at, because damaged inputs come through here too and what counts
  // is the set of files they leave.
  runTorvex(arguments, inDirectory(dir));
  std::map<std::string, std::string> outputs = snapshotTree(dir.path());
  outputs.erase(name);
  return outputs;
}

class UnpackRepack : public ::testing::TestWithParam<Input> {};

// Three archives are compared: the input, a repack while the input is still there, and a repack
// after it has been overwritten, which can draw on nothing but the folder.
TEST_P(UnpackRepack, NothingEditedGivesTheInputByteForByte) {
  const Input& input = GetParam();
  ScratchDir dir;
  writeFile(dir / input.file, input.bytes);
  const RunResult unpacked = runTorvexPack({"unpack", input.file}, inDirectory(dir));
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  // Without -o the folder takes the name up to the first dot: GAME.ARC gives GAME.
  const std::string folder = std::string(input.file).substr(0, std::string(input.file).find('.'));
  EXPECT_TRUE(pathExists(dir / (folder + "/torvex-pack.json")));
  EXPECT_TRUE(pathExists(dir / (folder + "/index.html")));
  EXPECT_NE(unpacked.output.find("unpacked into " + folder + "/"), std::string::npos) << unpacked.output;

  // Writing to another name leaves the input in place, so unchanged entries can still be taken
  // from it.
  const RunResult repacked = runTorvexPack({"repack", folder, "-o", "NEW.OUT"}, inDirectory(dir));
  ASSERT_EQ(repacked.exitStatus, 0) << repacked.errors;
  EXPECT_TRUE(readFile(dir / "NEW.OUT") == input.bytes);
  // No note on the error stream means the input was recognised as the file that was unpacked;
  // otherwise the message about coding afresh would stand here.
  EXPECT_EQ(repacked.errors, "");

  // With the original gone, what is coded afresh decodes to the same files.
  writeFile(dir / input.file, "something else");
  const RunResult fresh = runTorvexPack({"repack", folder, "-o", "FRESH.OUT"}, inDirectory(dir));
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.errors;
  EXPECT_NE(fresh.errors.find("coded afresh"), std::string::npos) << fresh.errors;
  const std::string again = readFile(dir / "FRESH.OUT");
  // Coding an entry again may give other code for the same data, so archives are compared by what
  // torvex decodes from them. The BMP sequence and the raw image must still come back byte for
  // byte.
  if (std::string(input.file).ends_with(".ARC")) {
    EXPECT_EQ(torvexOutputs(again, "X.ARC", {"-X"}), torvexOutputs(input.bytes, "X.ARC", {"-X"}));
  } else {
    EXPECT_TRUE(again == input.bytes);
  }
}

// The same input is unpacked twice, once with PNG pictures and once with --bmp, and the two
// folders are then checked against torvex's outputs and against each other.
TEST_P(UnpackRepack, FolderHoldsTorvexsOutputsAndIndexedPictures) {
  const Input& input = GetParam();
  ScratchDir dir;
  writeFile(dir / input.file, input.bytes);
  ASSERT_EQ(runTorvexPack({"unpack", input.file, "-o", "PNG"}, inDirectory(dir)).exitStatus, 0);
  ASSERT_EQ(runTorvexPack({"unpack", input.file, "-o", "BMP", "--bmp"}, inDirectory(dir)).exitStatus, 0);
  const std::map<std::string, std::string> png = snapshotTree(dir / "PNG");
  const std::map<std::string, std::string> bmp = snapshotTree(dir / "BMP");
  if (std::string(input.file).ends_with(".ARC")) {
    // Every entry's data file is torvex -X's output of the entry.
    for (const auto& [name, bytes] : torvexOutputs(input.bytes, input.file, {"-X"})) {
      // The name is asserted first because at() throws on a missing key, which would end the test
      // without saying which file was absent.
      ASSERT_EQ(png.count(name), 1u) << name;
      EXPECT_TRUE(png.at(name) == bytes) << name;
    }
  }
  // Every BMP torvex writes for a raw picture (without options) is the --bmp file, and the
  // PNG of each picture shows what torvex's BMP shows, as its palette and indices.
  for (const auto& [name, bytes] : torvexOutputs(input.bytes, input.file, {"-A"})) {
    // This run supplies only the names of the pictures. Its pixels are not used, since -A doubles
    // the rows; the comparison is between the two unpacked folders.
    if (!name.ends_with(".BMP")) continue;
    // Four characters are the length of ".BMP", so GAME_01_01.BMP leads to GAME_01_01.png.
    const std::string stem = name.substr(0, name.size() - 4);
    ASSERT_EQ(png.count(stem + ".png"), 1u) << stem;
    EditedPicture shown, unpacked;
    std::string error;
    ASSERT_TRUE(readEditedPicture({reinterpret_cast<const uint8_t*>(png.at(stem + ".png").data()),
                                         png.at(stem + ".png").size()},
                                        1u << 24, unpacked, error))
        << error;
    const std::string& mine = bmp.at(stem + ".BMP");
    ASSERT_TRUE(readEditedPicture({reinterpret_cast<const uint8_t*>(mine.data()), mine.size()}, 1u << 24,
                                        shown, error))
        << error;
    // The sizes have to match before the colours are compared: std::equal is given no end for the
    // second range and would read past a smaller picture.
    ASSERT_EQ(unpacked.width, shown.width);
    ASSERT_EQ(unpacked.height, shown.height);
    EXPECT_TRUE(std::equal(unpacked.colours.begin(), unpacked.colours.end(), shown.colours.begin())) << stem;
    EXPECT_EQ(unpacked.indexed, shown.indexed) << stem;
    // Indices and palette are compared only for indexed pictures. Equal colours alone would not be
    // enough there, since a palette in another order with indices to match shows the same picture.
    if (shown.indexed) {
      EXPECT_TRUE(std::equal(unpacked.indices.begin(), unpacked.indices.end(), shown.indices.begin())) << stem;
      EXPECT_TRUE(std::equal(shown.palette, shown.palette + shown.paletteSize, unpacked.palette)) << stem;
    }
  }
  // Without options torvex writes its rows undoubled, so these files can be held against the --bmp
  // folder directly.
  const std::map<std::string, std::string> plain = torvexOutputs(input.bytes, input.file, {});
  for (const auto& [name, bytes] : plain) {
    if (bmp.count(name) == 1 && !std::string(input.file).ends_with(".BMP")) {
      // 1078 bytes are the 14 of the file header, the 40 of the information header and 256 colours
      // of 4 bytes; byte 28 is the low byte of the bit count. The length is tested first, so byte
      // 28 exists when it is read. A 16 x 8 picture passes with 1078 + 128 = 1206 bytes.
      const bool rawPicture = bytes.size() > 1078 && bytes[28] == 8 && bmp.at(name).size() == bytes.size();
      if (rawPicture) {
        EXPECT_TRUE(bmp.at(name) == bytes) << name;
      }
    }
  }
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, UnpackRepack, ::testing::ValuesIn(inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// A rectangle in one of the picture's palette colours, drawn by ImageMagick and saved as
// the format given.
bool drawRectangle(const std::string& dir, const std::string& file, const std::string& format) {
  // runTorvex starts whatever program the options name, here ImageMagick's convert, inside the
  // unpacked folder.
  RunOptions run;
  run.workingDirectory = dir;
  run.binary = convertProgram();
  // The colour is read from pixel 1,1 of the picture itself, so the edit needs no colour that the
  // palette lacks. convert prints it on standard output, where the second call picks it up.
  const RunResult colour = runTorvex({file, "-format", "%[pixel:p{1,1}]", "info:"}, run);
  if (colour.exitStatus != 0) return false;
  // Both corners belong to the rectangle, and what lies outside the picture is dropped. In the 7 x
  // 3 picture GAME_01_01 it covers columns 3 to 6 of row 2, four pixels; in the 4 x 3 picture
  // GAME_04_01 just one. The result replaces the file it was read from.
  return runTorvex({file, "-fill", colour.output, "-draw", "rectangle 3,2 9,5", format + file}, run).exitStatus == 0;
}

// One edit: `format` is the prefix that tells ImageMagick how to save the file. `bmp` must agree
// with the ending of `file`, because it decides whether the folder holds .BMP or .png pictures.
struct EditCase {
  const char* name;
  bool bmp;
  const char* format;
  const char* file;  // the picture edited
};

class UnpackEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(UnpackEdit, TorvexShowsTheEditAndEveryOtherEntryStays) {
  const EditCase& c = GetParam();
  // A machine without ImageMagick skips these cases and does not fail them.
  if (convertProgram().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ScratchDir dir;
  const std::string original = mixedArchive();
  writeFile(dir / "GAME.ARC", original);
  std::vector<std::string> unpack = {"unpack", "GAME.ARC"};
  if (c.bmp) unpack.push_back("--bmp");
  ASSERT_EQ(runTorvexPack(unpack, inDirectory(dir)).exitStatus, 0);
  ASSERT_TRUE(drawRectangle(dir / "GAME", c.file, c.format));
  const std::string edited = readFile(dir / ("GAME/" + std::string(c.file)));

  // With no -o the archive is written over GAME.ARC, and the old one becomes GAME.BAK.
  const RunResult repacked = runTorvexPack({"repack", "GAME"}, inDirectory(dir));
  ASSERT_EQ(repacked.exitStatus, 0) << repacked.errors;
  EXPECT_TRUE(readFile(dir / "GAME.BAK") == original);
  // The first seven characters name the entry and the digits from position 5 its number:
  // GAME_04_01.png gives GAME_04, then "04", then 4, so the report must contain "entry 4
  // GAME_04_01.png: picture ".
  const std::string entry = std::string(c.file).substr(0, 7);
  EXPECT_NE(repacked.output.find("entry " + std::to_string(std::stoi(entry.substr(5))) + " " + c.file +
                                 ": picture "),
            std::string::npos)
      << repacked.output;
  EXPECT_NE(repacked.output.find("GAME.ARC: 8 entries, 1 changed, 7 copied; written, the old file kept as GAME.BAK"),
            std::string::npos)
      << repacked.output;

  // torvex shows the edited picture, with the palette as it was.
  const std::map<std::string, std::string> now = torvexOutputs(readFile(dir / "GAME.ARC"), "GAME.ARC", {"-A"});
  const std::map<std::string, std::string> before = torvexOutputs(original, "GAME.ARC", {"-A"});
  // torvex gives the picture the same stem, so GAME_04_01.png is looked up as GAME_04_01.BMP.
  const std::string bmpName = std::string(c.file).substr(0, std::string(c.file).find('.')) + ".BMP";
  EditedPicture shown, wanted, old;
  std::string error;
  const auto view = [](const std::string& s) { return ByteView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; };
  ASSERT_TRUE(readEditedPicture(view(now.at(bmpName)), 1u << 24, shown, error)) << error;
  ASSERT_TRUE(readEditedPicture(view(edited), 1u << 24, wanted, error)) << error;
  ASSERT_TRUE(readEditedPicture(view(before.at(bmpName)), 1u << 24, old, error)) << error;
  ASSERT_EQ(shown.width, wanted.width);
  ASSERT_EQ(shown.height, 2 * wanted.height);  // -A doubles every row
  int differing = 0;
  // Row y of the edit is the upper row of pair y in the doubled picture. At x 3, y 2 in a picture
  // 7 wide, index 2 * 2 * 7 + 3 = 31 is compared with index 2 * 7 + 3 = 17.
  for (uint32_t y = 0; y < wanted.height; ++y) {
    for (uint32_t x = 0; x < wanted.width; ++x) {
      EXPECT_EQ(shown.colours[2 * y * shown.width + x], wanted.colours[y * wanted.width + x]) << x << "," << y;
      differing += old.colours[2 * y * old.width + x] != wanted.colours[y * wanted.width + x];
    }
  }
  // If the rectangle had matched what was already there, the comparison above would pass without
  // testing anything, so at least one pixel must differ from the old picture.
  EXPECT_GT(differing, 0);
  // The RGB member has no palette to compare.
  if (old.indexed) {
    EXPECT_TRUE(std::equal(old.palette, old.palette + old.paletteSize, shown.palette));
  }
  // Every other output is as it was.
  for (const auto& [name, bytes] : before) {
    // The whole edited entry is passed over, its other pictures included, since they share the
    // seven characters.
    if (name.substr(0, 7) == entry) continue;
    EXPECT_TRUE(now.at(name) == bytes) << name;
  }
}

// The PNG24 cases save plain RGB, so for a member with a palette the indices have to be found
// again from the colours; the PNG8 and BMP cases cover files saved by an editor in other forms.
// GAME_05 is a member that holds RGB itself.
INSTANTIATE_TEST_SUITE_P(Editors, UnpackEdit,
                         ::testing::Values(EditCase{"Png8RawPicture", false, "PNG8:", "GAME_00.png"},
                                           EditCase{"Png24SecondRawPicture", false, "PNG24:", "GAME_01_01.png"},
                                           EditCase{"Png8BmpMember", false, "PNG8:", "GAME_04_01.png"},
                                           EditCase{"Png24RgbMember", false, "PNG24:", "GAME_05.png"},
                                           EditCase{"BmpUnderBmp", true, "BMP3:", "GAME_00.BMP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lays GAME.ARC (the mixed archive) out as GAME/ in a fresh folder.
struct Unpacked {
  // Members are set up in this order before the constructor's body runs, so the folder and the
  // archive's bytes are both ready there. `original` stays as the reference after GAME.ARC has
  // been overwritten.
  ScratchDir dir;
  std::string original = mixedArchive();
  Unpacked() {
    writeFile(dir / "GAME.ARC", original);
    // EXPECT is used because gtest's ASSERT macros return from the function, which does not
    // compile in a constructor.
    EXPECT_EQ(runTorvexPack({"unpack", "GAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  }
};

TEST(Repack, EditedDataFileIsCodedAndReported) {
  Unpacked u;
  std::string data = readFile(u.dir / "GAME/GAME_06.BIN");
  data[10] = '#';
  writeFile(u.dir / "GAME/GAME_06.BIN", data);
  const RunResult dry = runTorvexPack({"repack", "GAME", "--dry-run"}, inDirectory(u.dir));
  ASSERT_EQ(dry.exitStatus, 0) << dry.errors;
  EXPECT_NE(dry.output.find("entry 6 GAME_06.BIN: data changed; "), std::string::npos) << dry.output;
  EXPECT_NE(dry.output.find("; nothing written (--dry-run)"), std::string::npos) << dry.output;
  EXPECT_TRUE(readFile(u.dir / "GAME.ARC") == u.original);
  EXPECT_FALSE(pathExists(u.dir / "GAME.BAK"));

  const RunResult json = runTorvexPack({"repack", "GAME", "--json", "-o", "NEW.ARC"}, inDirectory(u.dir));
  ASSERT_EQ(json.exitStatus, 0) << json.errors;
  const nlohmann::json report = nlohmann::json::parse(json.output);
  ASSERT_EQ(report["changed"].size(), 1u) << json.output;
  EXPECT_EQ(report["changed"][0]["index"], 6);
  EXPECT_EQ(report["changed"][0]["dataChanged"], true);
  EXPECT_EQ(report["copied"], 7);
  const std::string written = readFile(u.dir / "NEW.ARC");
  const auto outputs = torvexOutputs(written, "GAME.ARC", {"-X"});
  EXPECT_TRUE(outputs.at("GAME_06.BIN") == data);
  // Every byte outside entry 6's sectors is the original's.
  pack::Manifest manifest;
  pack::ManifestProblem problem;
  ASSERT_TRUE(pack::parseManifest(readFile(u.dir / "GAME/torvex-pack.json"), manifest, problem))
      << pack::manifestProblemText(problem);
  const auto from = static_cast<std::size_t>(manifest.entries[6].offset);
  const auto to = static_cast<std::size_t>(manifest.entries[7].offset);
  ASSERT_EQ(written.size(), u.original.size());
  EXPECT_TRUE(written.substr(0, from) == u.original.substr(0, from));
  EXPECT_TRUE(written.substr(to) == u.original.substr(to));
  EXPECT_FALSE(written.substr(from, to - from) == u.original.substr(from, to - from));
}

TEST(Repack, EditedTrailingBytesEndTheFileAsLongAsTheyAre) {
  // The bytes at the end were 16; these are 5 and 42, so the file must become shorter in one pass
  // and longer in the other. Each pass starts from a fresh folder.
  for (const std::string trailing : {"SHORT", "MUCH LONGER THAN THE BYTES THAT WERE THERE"}) {
    Unpacked u;
    // The literal must be the one mixedArchive appends; its length is what gets cut off to leave
    // the archive proper.
    const std::string kept = u.original.substr(0, u.original.size() - std::string("TRAILING BYTES\x01\x02").size());
    writeFile(u.dir / "GAME/trailing-bytes.bin", trailing);
    const RunResult result = runTorvexPack({"repack", "GAME", "-o", "NEW.ARC"}, inDirectory(u.dir));
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_TRUE(readFile(u.dir / "NEW.ARC") == kept + trailing) << trailing;
  }
}

TEST(Repack, OriginalOfTheSameSizeButOtherBytesIsNotCopied) {
  Unpacked u;
  std::string other = u.original;
  // Flipping one bit keeps the file's length, so a check of the size alone would accept it. Byte
  // 2068 lies 20 bytes into the second sector.
  other[2048 + 20] ^= 0x40;  // inside entry 1's code
  writeFile(u.dir / "GAME.ARC", other);
  const RunResult result = runTorvexPack({"repack", "GAME", "-o", "NEW.ARC"}, inDirectory(u.dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "torvex-pack: note: GAME.ARC is not the file that was unpacked; every entry is coded afresh\n");
  EXPECT_NE(result.output.find("NEW.ARC: 8 entries, 0 changed, 8 coded afresh; written"), std::string::npos) << result.output;
  // The outputs must equal those of the archive first unpacked, not of the altered one, which
  // shows that the data came from the folder.
  EXPECT_EQ(torvexOutputs(readFile(u.dir / "NEW.ARC"), "X.ARC", {"-X"}), torvexOutputs(u.original, "X.ARC", {"-X"}));
}

TEST(Repack, RefusesAConflictAndLeavesEverything) {
  Unpacked u;
  // Entry 1's data file and one of its pictures are both changed, which leaves two answers to what
  // the entry should hold.
  writeFile(u.dir / "GAME/GAME_01.BIN", readFile(u.dir / "GAME/GAME_01.BIN") + "x");
  writeFile(u.dir / "GAME/GAME_01_01.png", readFile(u.dir / "GAME/GAME_02.png"));
  // The snapshot is taken after the edits, so it also shows that the refused repack left them
  // alone.
  const auto before = snapshotTree(u.dir.path());
  const RunResult result = runTorvexPack({"repack", "GAME"}, inDirectory(u.dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find("entry 1: both GAME/GAME_01.BIN and GAME/GAME_01_01.png were edited"),
            std::string::npos)
      << result.errors;
  expectTree(snapshotTree(u.dir.path()), before);
}

TEST(Repack, EntryThatNoLongerFitsIsNamedUnlessEntriesMayMove) {
  Unpacked u;
  // Data that codes to far more than its one sector.
  writeFile(u.dir / "GAME/GAME_06.BIN", randomBytes(5000, 3));
  const auto before = snapshotTree(u.dir.path());
  const RunResult refused = runTorvexPack({"repack", "GAME"}, inDirectory(u.dir));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find("entry 6 GAME/GAME_06.BIN: does not fit its 1 sector ("), std::string::npos)
      << refused.errors;
  expectTree(snapshotTree(u.dir.path()), before);

  // --relayout lets later entries move, so entry 7 makes room for the longer entry 6.
  const RunResult moved = runTorvexPack({"repack", "GAME", "--relayout"}, inDirectory(u.dir));
  ASSERT_EQ(moved.exitStatus, 0) << moved.errors;
  EXPECT_NE(moved.output.find("entry 7 moved: sector "), std::string::npos) << moved.output;
  const auto outputs = torvexOutputs(readFile(u.dir / "GAME.ARC"), "GAME.ARC", {"-X"});
  EXPECT_TRUE(outputs.at("GAME_06.BIN") == randomBytes(5000, 3));
  const auto old = torvexOutputs(u.original, "GAME.ARC", {"-X"});
  // Entries that moved must still decode to what they held before.
  for (const auto& [name, bytes] : old) {
    if (name != "GAME_06.BIN") {
      EXPECT_TRUE(outputs.at(name) == bytes) << name;
    }
  }
}

TEST(Repack, ColourOutsideThePaletteIsNamed) {
  if (convertProgram().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  Unpacked u;
  RunOptions run;
  run.workingDirectory = u.dir / "GAME";
  run.binary = convertProgram();
  // PNG24 stores the new colour as it is. The point lies inside the 16 x 8 picture, so exactly one
  // pixel falls outside the palette, and the message must give the count, the colour and the
  // place.
  ASSERT_EQ(runTorvex({"GAME_00.png", "-fill", "#123457", "-draw", "point 2,3", "PNG24:GAME_00.png"}, run).exitStatus, 0);
  const RunResult result = runTorvexPack({"repack", "GAME"}, inDirectory(u.dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find("GAME/GAME_00.png: 1 pixel of the edited picture has colours"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("123457"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("x 2, y 3"), std::string::npos) << result.errors;
  EXPECT_TRUE(readFile(u.dir / "GAME.ARC") == u.original);
}

TEST(Unpack, FolderIsTheSameForAnyNumberOfJobs) {
  // Twelve pictures: with two coders the queue fills and waits for room.
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", mixedArchive());
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "2", "5"}) {
    const std::string folder = std::string("JOBS") + jobs;
    const RunResult result = runTorvexPack({"unpack", "GAME.ARC", "-o", folder, "--jobs", jobs}, inDirectory(dir));
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const auto tree = snapshotTree(dir / folder);
    if (first.empty()) first = tree;
    EXPECT_EQ(tree, first) << jobs;
  }
  // 8 data files, 12 pictures (9 of them indexed, each with its palette in 3 files), the
  // bytes after the last entry, manifest, gallery.
  EXPECT_EQ(first.size(), 50u);
}

TEST(Unpack, RefusesAFolderThatHoldsFiles) {
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", mixedArchive());
  makeDirectories(dir / "GAME");
  writeFile(dir / "GAME/mine.txt", "keep me");
  const RunResult result = runTorvexPack({"unpack", "GAME.ARC"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "torvex-pack: GAME exists and is not empty; nothing was unpacked\n");
  // The file that was already there is untouched and nothing has been added beside it.
  expectTree(snapshotTree(dir / "GAME"), {{"mine.txt", "keep me"}});
  // An empty one is taken.
  makeDirectories(dir / "EMPTY");
  EXPECT_EQ(runTorvexPack({"unpack", "GAME.ARC", "-o", "EMPTY"}, inDirectory(dir)).exitStatus, 0);
  EXPECT_TRUE(pathExists(dir / "EMPTY/torvex-pack.json"));
}

// A folder where nobody may make one: the system's reason is given, and nothing is left.
TEST(Unpack, WorkFolderThatCannotBeMadeIsReportedWithTheSystemsReason) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("no POSIX modes to test");
  ScratchDir dir;
  makeDirectories(dir / "in");
  writeFile(dir / "in/GAME.ARC", mixedArchive());
  // A copy of the binary that nobody may run, wherever the build tree lies.
  ScratchDir bin;
  RunOptions options = inDirectory(dir);
  options.withoutPrivileges = true;
  options.binary = bin / "torvex-pack";
  writeFile(options.binary, readFile(torvexPackBinary()));
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(options.binary.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "in").c_str(), 0555), 0);
  const auto before = snapshotTree(dir.path());
  const RunResult result = runTorvex({"unpack", "in/GAME.ARC"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "torvex-pack: cannot make a work folder beside in/GAME: Permission denied; nothing was unpacked\n");
  expectTree(snapshotTree(dir.path()), before);
}

// Ctrl-C (the byte 3 on standard input, which both commands poll between entries).
TEST(UnpackRepackInterrupted, LeaveEveryFileAsItWasAndNoWorkFile) {
  Unpacked u;
  // An edited entry gives repack something to write, so the interruption stops real work.
  writeFile(u.dir / "GAME/GAME_06.BIN", "edited");
  const auto before = snapshotTree(u.dir.path());
  RunOptions run = inDirectory(u.dir);
  run.standardInput = "\x03";
  const RunResult repacked = runTorvexPack({"repack", "GAME"}, run);
  EXPECT_EQ(repacked.exitStatus, 1);
  EXPECT_EQ(repacked.errors, "torvex-pack: interrupted; GAME.ARC was not written\n");
  // The same options are used again, so unpack finds the byte 3 on its input as well.
  const RunResult unpacked = runTorvexPack({"unpack", "GAME.ARC", "-o", "OTHER"}, run);
  EXPECT_EQ(unpacked.exitStatus, 1);
  EXPECT_EQ(unpacked.errors, "torvex-pack: interrupted; nothing was unpacked\n");
  // The one comparison covers both commands: GAME.ARC and the edit are as they were, and no folder
  // OTHER exists.
  expectTree(snapshotTree(u.dir.path()), before);
}

// Under `ulimit -f` the work file cannot grow past the limit, as on a full disk: the system's
// copy is refused on the work file's side, and that file, with the reason, is what the line
// names, whether the whole original is copied beside the hashing or entry after entry.
TEST(Repack, FileSizeLimitNamesTheWorkFileNotTheOriginal) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("the file size limit is set by the POSIX shell");
  for (const bool relayout : {false, true}) {
    SCOPED_TRACE(relayout);
    Unpacked u;
    const auto before = snapshotTree(u.dir.path());
    RunOptions run = inDirectory(u.dir);
    run.binary = "/bin/sh";
    std::vector<std::string> words = {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"", torvexPackBinary(), "repack",
                                      "GAME", "-o", "NEW.ARC"};
    if (relayout) words.push_back("--relayout");
    const RunResult result = runTorvex(words, run);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string start = "torvex-pack: cannot write NEW-";
    const std::string end = ".$$$: File too large; NEW.ARC was not written\n";
    EXPECT_EQ(result.errors.substr(0, start.size()), start) << result.errors;
    ASSERT_GE(result.errors.size(), end.size()) << result.errors;
    EXPECT_EQ(result.errors.substr(result.errors.size() - end.size()), end) << result.errors;
    expectTree(snapshotTree(u.dir.path()), before);
  }
}

TEST(Repack, RefusesAnOutputInsideTheFolder) {
  Unpacked u;
  const RunResult result = runTorvexPack({"repack", "GAME", "-o", "GAME/NEW.ARC"}, inDirectory(u.dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "torvex-pack: GAME/NEW.ARC is inside GAME; name an OUT outside it\n");
}

// kill -9 at random moments (timeout(1) sends it): the folder and the output are whole,
// old or new.
RunResult killedAfter(const ScratchDir& dir, int microseconds, std::vector<std::string> arguments) {
  RunOptions run = inDirectory(dir);
  run.binary = "/usr/bin/timeout";
  char delay[32];
  // The delay is written in seconds with six decimals: 2500 microseconds become "0.002500".
  std::snprintf(delay, sizeof delay, "%d.%06d", microseconds / 1000000, microseconds % 1000000);
  // timeout takes the signal and the delay first and then the program to run, so these go in front
  // of torvex-pack's own arguments.
  arguments.insert(arguments.begin(), {"-s", "KILL", delay, torvexPackBinary()});
  return runTorvex(arguments, run);
}

TEST(UnpackRepackKilled, LeavesWholeFilesOnly) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("no signals for the Windows binary under wine");
  if (!pathExists("/usr/bin/timeout")) GTEST_SKIP() << "timeout(1) is not installed";
  // A fixed seed gives the same delays on each run of the test.
  std::mt19937 random(5);
  ScratchDir dir;
  std::vector<FixtureEntry> entries;
  // Many entries make the commands run long enough for a kill to land in the middle of one.
  for (int k = 0; k < 150; ++k) entries.push_back(codedEntry(lzssEncode(rawImageFile({rawPicture(64, 64, k)}))));
  const std::string archive = buildArchive(entries);
  writeFile(dir / "BIG.ARC", archive);
  int killed = 0;
  // From before the command has begun to about when it ends, with some jitter.
  const auto spread = [&random](int trial) { return 500 * (trial + 1) * (trial + 1) + static_cast<int>(random() % 1000); };
  // The delays grow with the square of the trial, from about 0.5 to 1.5 ms in trial 0 to about 18
  // to 19 ms in trial 5.
  for (int trial = 0; trial < 6; ++trial) {
    const std::string name = "OUT" + std::to_string(trial);
    // timeout ends with status 137, that is 128 + 9, when it had to send KILL; a command that
    // finished in time gives its own status and is not counted.
    killed += killedAfter(dir, spread(trial), {"unpack", "BIG.ARC", "-o", name})
                  .exitStatus == 128 + 9;
    // A kill may leave no folder under the final name, but if there is one it must contain the
    // manifest.
    if (pathExists(dir / name)) {
      EXPECT_TRUE(pathExists(dir / (name + "/torvex-pack.json"))) << trial;
    }
  }
  ASSERT_EQ(runTorvexPack({"unpack", "BIG.ARC", "-o", "BIG"}, inDirectory(dir)).exitStatus, 0);
  writeFile(dir / "BIG/BIG_03.BIN", randomBytes(100, 1));
  const std::string old = "an older file";
  for (int trial = 0; trial < 6; ++trial) {
    // The old output is put back before each trial. A NEW.BAK from an earlier trial holds the same
    // text, so the check of the backup still holds.
    writeFile(dir / "NEW.ARC", old);
    killed += killedAfter(dir, spread(trial), {"repack", "BIG", "-o", "NEW.ARC", "--relayout"})
                  .exitStatus == 128 + 9;
    const std::string now = readFile(dir / "NEW.ARC");
    // Anything but the old text must be a complete new archive: its backup is in place and the
    // edited entry decodes to the bytes written above.
    if (now != old) {
      EXPECT_EQ(readFile(dir / "NEW.BAK"), old);
      EXPECT_TRUE(torvexOutputs(now, "N.ARC", {"-X"}).at("N_03.BIN") == randomBytes(100, 1));
    }
  }
  EXPECT_GT(killed, 0);  // some trials met the command at work
}

}  // namespace
}  // namespace torvex::test
