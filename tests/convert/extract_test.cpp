#include "convert/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/bmp_reader.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/le_fields.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"
#include "support/console_text.h"

namespace torvex {
namespace {

using test::announced;
using test::line;
using test::opened;
using test::rangeHint;
using test::text;
using test::withArgument;

using test::FixtureEntry;
using test::BmpMemberShape;
using test::FaultHost;
using test::HostCall;
using test::RawPicture;
using test::ScratchDir;
using Files = std::map<std::string, std::string>;

// ---- Console texts ----

// ---- Entry contents ----

// Data that is neither a BMP nor a raw image: its first byte is 'Q'.
std::string otherData(int seed, std::size_t size) {
  std::string data;
  uint32_t state = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Runs of repeats now and then, so that the coding uses back-references too.
    data += (i % 23 < 6 && i > 0) ? data.back() : static_cast<char>(state >> 24);
  }
  if (!data.empty()) data[0] = 'Q';
  return data;
}

const RawPicture& screenPicture() {
  static const RawPicture picture = test::rawPicture(5, 3, 1);
  return picture;
}
std::string rawImage() { return test::rawImageFile({screenPicture()}); }

BmpMemberShape memberShape(uint8_t seed, int32_t width, int32_t height) {
  BmpMemberShape shape;
  shape.width = width;
  shape.height = height;
  shape.seed = seed;
  return shape;
}
const std::vector<BmpMemberShape>& twoMemberShapes() {
  static const std::vector<BmpMemberShape> shapes{memberShape(3, 6, 3), memberShape(9, 5, 4)};
  return shapes;
}
// A BMP entry: two members on sector boundaries, as a BMP sequence file holds them.
std::string bmpEntry() {
  std::vector<std::string> members;
  for (const BmpMemberShape& shape : twoMemberShapes()) {
    members.push_back(test::buildBmpMember(shape));
  }
  return test::buildBmpSequence(members);
}

// What torvex makes of one file named on its command line: the files it writes.
Files convertedDirectly(const std::string& name, const std::string& bytes,
                        std::vector<std::string> options) {
  ScratchDir dir;
  test::writeFile(dir / name, bytes);
  options.push_back(name);
  test::RunOptions run;
  run.workingDirectory = dir.path();
  EXPECT_EQ(test::runTorvex(options, run).exitStatus, 0) << name;
  Files files = test::snapshotTree(dir.path());
  files.erase(name);
  return files;
}

// The rows a viewer shows for a member converted with the options, top row first: the
// member's bottom row is stored first, so unflipped the last stored row is on top.
void expectMemberRows(const std::string& file, const BmpMemberShape& shape, bool doubleLines,
                      bool flip) {
  std::string error;
  const std::optional<test::BmpPicture> picture = test::parseBmp(file, &error);
  ASSERT_TRUE(picture) << error;
  const std::vector<std::string> stored = test::bmpMemberRows(shape);
  const std::size_t factor = doubleLines ? 2 : 1;
  ASSERT_EQ(picture->width, shape.width);
  ASSERT_EQ(picture->height, static_cast<int32_t>(stored.size() * factor));
  for (std::size_t k = 0; k < stored.size(); ++k) {
    const std::string& expected = flip ? stored[k] : stored[stored.size() - 1 - k];
    for (std::size_t copy = 0; copy < factor; ++copy) {
      EXPECT_EQ(picture->rowsTopDown[k * factor + copy], expected)
          << "shown row " << k * factor + copy;
    }
  }
}

Files plus(Files files, const Files& more) {
  for (const auto& [path, bytes] : more) files[path] = bytes;
  return files;
}

using test::expectTree;

// ---- Running the binary in a scratch tree ----

// A run of torvex in a fresh scratch directory that holds out/ and tmp/ and the inputs.
struct Scene {
  Files inputs;  // path below the working directory: bytes
  std::vector<std::string> arguments;
  std::string tmp = "tmp/";        // the value of TMP
  bool tmpBelowScratch = false;    // true: TMP is the scratch directory's path + "/" + tmp
  std::string standardInput;
  std::function<void(const ScratchDir&)> prepare;  // links and other set-up
};

struct Outcome {
  std::string output;
  int status = -1;
  Files tree;  // every file below the working directory afterwards, inputs included
};

Outcome play(const Scene& scene) {
  ScratchDir dir;
  test::makeDirectories(dir / "out");
  test::makeDirectories(dir / "tmp");
  for (const auto& [path, bytes] : scene.inputs) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) test::makeDirectories(dir / path.substr(0, slash));
    test::writeFile(dir / path, bytes);
  }
  if (scene.prepare) scene.prepare(dir);
  test::RunOptions options;
  options.workingDirectory = dir.path();
  options.environment["TMP"] = scene.tmpBelowScratch ? dir / scene.tmp : scene.tmp;
  options.standardInput = scene.standardInput;
  const test::RunResult result = test::runTorvex(scene.arguments, options);
  return {result.output, result.exitStatus, test::snapshotTree(dir.path())};
}

// ---- Names, numbers and ranges ----

struct NamingCase {
  std::string label;
  std::string archiveName;
  std::vector<std::string> entries;  // decoded
  std::vector<std::string> arguments;
  std::string console;  // after the open line
  int status;
  Files outputs;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::string> fiveEntries() {
  std::vector<std::string> entries;
  for (int k = 0; k < 5; ++k) entries.push_back(otherData(k, 20 + static_cast<std::size_t>(k)));
  return entries;
}

std::vector<NamingCase> namingCases() {
  const std::vector<std::string> two{otherData(10, 50), otherData(11, 3000)};
  const std::vector<std::string> five = fiveEntries();
  return {
      {"ArcNumbersEntryZeroToo", "GAMEDATA.ARC", two, {"GAMEDATA.ARC"},
       line("GAMED_00.BIN") + line("GAMED_01.BIN"), 0,
       {{"GAMED_00.BIN", two[0]}, {"GAMED_01.BIN", two[1]}}},
      {"OtherExtensionKeepsEntryZeroWhole", "PICTURE.DAT", two, {"PICTURE.DAT"},
       line("PICTURE.BIN") + line("PICTU_01.BIN"), 0,
       {{"PICTURE.BIN", two[0]}, {"PICTU_01.BIN", two[1]}}},
      // Created under the upper-cased file name in the directory as typed.
      {"LowerCaseNamesAreAnnouncedUpperCased", "game.arc", two, {"game.arc", "out/"},
       line("OUT/GAME_00.BIN") + line("OUT/GAME_01.BIN"), 0,
       {{"out/GAME_00.BIN", two[0]}, {"out/GAME_01.BIN", two[1]}}},
      // Outputs go to the output location, not beside the archive.
      {"ArchiveInAnotherDirectory", "data/PICS.ARC", two, {"data/PICS.ARC"},
       line("PICS_00.BIN") + line("PICS_01.BIN"), 0,
       {{"PICS_00.BIN", two[0]}, {"PICS_01.BIN", two[1]}}},
      {"RangeInsideTheArchive", "FIVE.ARC", five, {"-N2-3", "FIVE.ARC", "out/"},
       line("OUT/FIVE_02.BIN") + line("OUT/FIVE_03.BIN"), 0,
       {{"out/FIVE_02.BIN", five[2]}, {"out/FIVE_03.BIN", five[3]}}},
      {"RangePastTheLastEntryEndsQuietly", "FIVE.ARC", five, {"-N2-9", "FIVE.ARC", "out/"},
       line("OUT/FIVE_02.BIN") + line("OUT/FIVE_03.BIN") + line("OUT/FIVE_04.BIN"), 0,
       {{"out/FIVE_02.BIN", five[2]}, {"out/FIVE_03.BIN", five[3]}, {"out/FIVE_04.BIN", five[4]}}},
      {"SingleLastEntry", "FIVE.ARC", five, {"-N4", "FIVE.ARC", "out/"},
       line("OUT/FIVE_04.BIN"), 0, {{"out/FIVE_04.BIN", five[4]}}},
      {"FirstNumberPastTheEnd", "FIVE.ARC", five, {"-N7", "FIVE.ARC", "out/"},
       rangeHint(0, 4), 1, {}},
      {"FirstNumberJustPastTheEnd", "FIVE.ARC", five, {"-N5", "FIVE.ARC", "out/"},
       rangeHint(0, 4), 1, {}},
  };
}

class ArchiveNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ArchiveNaming, EntriesGetNumberedNamesInTheOutputLocation) {
  const NamingCase& c = GetParam();
  const Files inputs{{c.archiveName, test::archiveOf(c.entries)}};
  const Outcome outcome = play({inputs, c.arguments});
  // The open line shows the name found in the directory.
  EXPECT_EQ(outcome.output, opened(c.archiveName.substr(c.archiveName.rfind('/') + 1)) + c.console);
  EXPECT_EQ(outcome.status, c.status);
  expectTree(outcome.tree, plus(inputs, c.outputs));
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveNaming, ::testing::ValuesIn(namingCases()),
                         [](const auto& info) { return info.param.label; });

// ---- Every class of entry under every option ----

enum class BmpFate { stored, converted, asBin };

struct ClassCase {
  std::string label;
  std::vector<std::string> options;
  bool rawConverted;  // false: stored as .BIN
  BmpFate bmp;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

class ArchiveEntryClasses : public ::testing::TestWithParam<ClassCase> {};

// Entry 0 a raw image, entry 1 a BMP file of two members, entry 2 other data.
TEST_P(ArchiveEntryClasses, EachEntryIsStoredOrConvertedAsItsClassAndTheOptionsSay) {
  const ClassCase& c = GetParam();
  const bool doubleLines = std::count(c.options.begin(), c.options.end(), "-A") != 0;
  const bool flip = std::count(c.options.begin(), c.options.end(), "-R") != 0;
  const std::string other = otherData(20, 700);
  const Files inputs{{"MIX.ARC", test::archiveOf({rawImage(), bmpEntry(), other})}};
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"MIX.ARC", "out/"});

  std::string console = opened("MIX.ARC");
  Files outputs;
  if (c.rawConverted) {
    console += line("OUT/MIX_00.BMP");
    outputs["out/MIX_00.BMP"] = convertedDirectly("RAW.BIN", rawImage(), c.options).at("RAW.BMP");
  } else {
    console += line("OUT/MIX_00.BIN");
    outputs["out/MIX_00.BIN"] = rawImage();
  }
  switch (c.bmp) {
    case BmpFate::stored:
      console += line("OUT/MIX_01.BMP");
      outputs["out/MIX_01.BMP"] = bmpEntry();
      break;
    case BmpFate::asBin:
      console += line("OUT/MIX_01.BIN");
      outputs["out/MIX_01.BIN"] = bmpEntry();
      break;
    case BmpFate::converted: {
      // The second member is named after the entry and announced.
      console += line("OUT/MIX_01.BMP") + line("OUT/MIX_01_01.BMP");
      const Files direct = convertedDirectly("SEQ.BIN", bmpEntry(), c.options);
      outputs["out/MIX_01.BMP"] = direct.at("SEQ.BMP");
      outputs["out/MIX_01_01.BMP"] = direct.at("SEQ_01.BMP");
      break;
    }
  }
  console += line("OUT/MIX_02.BIN");
  outputs["out/MIX_02.BIN"] = other;

  const Outcome outcome = play({inputs, arguments});
  EXPECT_EQ(outcome.output, console);
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree, plus(inputs, outputs));
  if (c.bmp == BmpFate::converted) {
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE("member " + std::to_string(k));
      const std::string name = k == 0 ? "out/MIX_01.BMP" : "out/MIX_01_01.BMP";
      ASSERT_EQ(outcome.tree.count(name), 1u);
      expectMemberRows(outcome.tree.at(name), twoMemberShapes()[k], doubleLines, flip);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ArchiveEntryClasses,
    ::testing::Values(ClassCase{"NoOptions", {}, true, BmpFate::stored},
                      ClassCase{"DoubleLines", {"-A"}, true, BmpFate::converted},
                      ClassCase{"Flip", {"-R"}, true, BmpFate::converted},
                      ClassCase{"DoubleLinesAndFlip", {"-A", "-R"}, true, BmpFate::converted},
                      ClassCase{"RawExtract", {"-X"}, false, BmpFate::asBin},
                      ClassCase{"RawExtractBeatsDoubleLines", {"-A", "-X"}, false, BmpFate::asBin},
                      ClassCase{"RawExtractBeatsFlip", {"-X", "-R"}, false, BmpFate::asBin}),
    [](const auto& info) { return info.param.label; });

// ---- The typical run ----

TEST(ArchiveExtraction, RawImageEntryBecomesADoubledBmpAndLeavesNoWorkFile) {
  const Files inputs{{"GAME.ARC", test::archiveOf({rawImage()})}};
  const Outcome outcome = play({inputs, {"GAME.ARC", "out/", "-A"}});
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + line("OUT/GAME_00.BMP"));
  EXPECT_EQ(outcome.status, 0);
  ASSERT_EQ(outcome.tree.size(), 2u) << "only the archive and its picture";
  ASSERT_EQ(outcome.tree.count("out/GAME_00.BMP"), 1u);

  std::string error;
  const std::optional<test::BmpPicture> picture =
      test::parseBmp(outcome.tree.at("out/GAME_00.BMP"), &error);
  ASSERT_TRUE(picture) << error;
  const RawPicture& raw = screenPicture();
  EXPECT_EQ(picture->width, raw.width);
  ASSERT_EQ(picture->height, 2 * raw.height);
  EXPECT_EQ(picture->bitCount, 8);
  EXPECT_EQ(picture->colorTable, raw.palette);
  for (int row = 0; row < raw.height; ++row) {
    std::string expected = raw.pixels.substr(static_cast<std::size_t>(row * raw.width),
                                             static_cast<std::size_t>(raw.width));
    expected.resize(8, '\0');  // rows of 5 pixels are stored in 8 bytes
    EXPECT_EQ(picture->rowsTopDown[2 * static_cast<std::size_t>(row)], expected) << row;
    EXPECT_EQ(picture->rowsTopDown[2 * static_cast<std::size_t>(row) + 1], expected) << row;
  }
}

// ---- Short, empty, damaged and truncated entries ----

struct DamageCase {
  std::string label;
  std::vector<FixtureEntry> entries;
  test::ArchiveLayout layout;
  std::string console;  // after the open line
  Files outputs;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

FixtureEntry sized(std::string coded, int32_t packedSize) {
  FixtureEntry entry = test::codedEntry(std::move(coded));
  entry.packedSize = packedSize;
  return entry;
}

std::vector<DamageCase> damageCases() {
  const std::string first = otherData(30, 400);
  const std::string second = otherData(31, 90);
  const FixtureEntry good0 = test::codedEntry(test::lzssEncode(first));
  const FixtureEntry good1 = test::codedEntry(test::lzssEncode(second));
  std::vector<DamageCase> cases;

  cases.push_back({"OneByteEntry", {test::codedEntry(test::lzssEncode("Q"))}, {},
                   line("G_00.BIN"), {{"G_00.BIN", "Q"}}});
  // A lone flag byte: one group of no bytes, other data, an empty file.
  cases.push_back({"LoneFlagByte", {test::codedEntry(test::bytes({0xFF})), good1}, {},
                   line("G_00.BIN") + line("G_01.BIN"), {{"G_00.BIN", ""}, {"G_01.BIN", second}}});
  // No coded data at all: still an empty file under the entry's name, and the archive
  // goes on.
  cases.push_back({"NoCodedData", {good0, sized("", 0), good1}, {},
                   line("G_00.BIN") + line("G_01.BIN") + line("G_02.BIN"),
                   {{"G_00.BIN", first}, {"G_01.BIN", ""}, {"G_02.BIN", second}}});
  // A negative size ends the archive as the end of the file does.
  cases.push_back({"NegativeSizeEndsTheArchive",
                   {good0, good1, sized(test::lzssEncode("later"), -5),
                    test::codedEntry(test::lzssEncode("QQQ"))},
                   {},
                   line("G_00.BIN") + line("G_01.BIN"),
                   {{"G_00.BIN", first}, {"G_01.BIN", second}}});
  // A size so large that the next entry's place cannot be told in 32 bits is damage too,
  // as it is for the walk to a numbered entry; nothing is decoded from it.
  cases.push_back({"SizeWithoutANextEntryEndsTheArchive",
                   {good0, good1, sized(test::lzssEncode("later"), INT32_MAX)},
                   {}, line("G_00.BIN") + line("G_01.BIN"),
                   {{"G_00.BIN", first}, {"G_01.BIN", second}}});
  {
    // The file ends with the last entry's coded bytes: the move to the next entry goes
    // past the end.
    test::ArchiveLayout layout;
    layout.fillLastEntry = false;
    cases.push_back({"LastEntryEndsTheFile", {good0, good1}, layout,
                     line("G_00.BIN") + line("G_01.BIN"),
                     {{"G_00.BIN", first}, {"G_01.BIN", second}}});
  }
  {
    // 16 literals in two groups of 9 coded bytes; the file ends after the second flag byte
    // and three of its literals. The five literals missing read as 0xFF.
    std::vector<test::LzssItem> items;
    std::string literals;
    for (int k = 0; k < 16; ++k) {
      literals += static_cast<char>('a' + k);
      items.push_back(test::literalItem(static_cast<uint8_t>('a' + k)));
    }
    literals[0] = 'Q';
    items[0] = test::literalItem('Q');
    const std::vector<FixtureEntry> entries{good0, test::codedEntry(test::lzssPack(items))};
    test::ArchiveLayout layout;
    layout.truncateTo = test::archiveEntryStarts(entries)[1] + 12 + 9 + 1 + 3;
    cases.push_back(
        {"TruncatedEntryIsFilledWithFF",
         entries,
         layout,
         line("G_00.BIN") + line("G_01.BIN"),
         {{"G_00.BIN", first}, {"G_01.BIN", literals.substr(0, 11) + std::string(5, '\xFF')}}});
  }
  {
    // The last item, a back-reference, begins with one counted byte left: it still reads
    // both of its bytes, one past the counted data, and the next entry is found all the
    // same.
    std::vector<test::LzssItem> items;
    for (char c : std::string("QRSTUVW")) {
      items.push_back(test::literalItem(static_cast<uint8_t>(c)));
    }
    items.push_back(test::referenceItem(0, 5));
    const std::string coded = test::lzssPack(items);
    cases.push_back({"BackReferenceOneBytePastTheCountedData",
                     {sized(coded, static_cast<int32_t>(coded.size()) - 1), good0, good1}, {},
                     line("G_00.BIN") + line("G_01.BIN") + line("G_02.BIN"),
                     {{"G_00.BIN", "QRSTUVWQRSTU"}, {"G_01.BIN", first}, {"G_02.BIN", second}}});
  }
  return cases;
}

class ArchiveDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ArchiveDamage, EntriesComeOutAndTheArchiveEndsWhereItShould) {
  const DamageCase& c = GetParam();
  const Files inputs{{"G.ARC", test::buildArchive(c.entries, c.layout)}};
  const Outcome outcome = play({inputs, {"G.ARC"}});
  EXPECT_EQ(outcome.output, opened("G.ARC") + c.console);
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree, plus(inputs, c.outputs));
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveDamage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.label; });

// Entry 0 damaged and a later number asked for: no entry exists, so there is no range to
// report and nothing to extract. Bytes behind the damaged header that look like a header
// are never taken for an entry.
TEST(ArchiveDamage, DamagedFirstEntryGivesNothingForALaterNumber) {
  const std::string bogus = test::lzssEncode("bogus");
  std::string inner("elfpak\x1A", 7);
  inner += '\0';
  inner += test::le32(static_cast<uint32_t>(bogus.size()));
  inner += bogus;
  for (const char* range : {"-N1", "-N-1", "-N3-4"}) {
    SCOPED_TRACE(range);
    const Files inputs{{"G.ARC", test::buildArchive({sized(inner, -5)})}};
    const Outcome outcome = play({inputs, {range, "G.ARC"}});
    EXPECT_EQ(outcome.output, opened("G.ARC"));
    EXPECT_EQ(outcome.status, 0);
    expectTree(outcome.tree, inputs);
  }
}

// ---- Backups, the end of the archive and Ctrl-C ----

TEST(ArchiveExtraction, ExistingOutputsAreMovedToTheirBackupNames) {
  const std::string other = otherData(40, 100);
  const Files inputs{{"game.arc", test::archiveOf({rawImage(), other})},
                     {"out/GAME_00.BMP", "older picture"},
                     {"out/GAME_01.BIN", "older data"},
                     {"out/GAME_01.BAK", "oldest data"}};
  const Outcome outcome = play({inputs, {"game.arc", "out/"}});
  EXPECT_EQ(outcome.output, opened("game.arc") + line("OUT/GAME_00.BMP") + line("OUT/GAME_01.BIN"));
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree,
             (Files{{"game.arc", inputs.at("game.arc")},
                    {"out/GAME_00.BAK", "older picture"},
                    {"out/GAME_00.BMP", convertedDirectly("R.BIN", rawImage(), {}).at("R.BMP")},
                    {"out/GAME_01.BAK", "older data"},
                    {"out/GAME_01.BIN", other}}));
}

// What an entry left behind in out/ has to equal.
enum class Made {
  stored,       // the decoded entry
  rawImage,     // what torvex makes of the entry given directly as a raw image file
  firstMember,  // what torvex makes of the first member of the entry given directly
};

struct BreakCase {
  std::string label;
  std::vector<std::string> entries;  // decoded
  std::vector<std::string> options;
  std::string keys;     // standard input: one byte is taken at each poll
  std::string console;  // after the open line, up to the abort
  std::vector<std::pair<std::string, Made>> outputs;  // below out/, from entries 0, 1, ...
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.label; }

class ArchiveBreak : public ::testing::TestWithParam<BreakCase> {};

// Ctrl-C is looked for between entries (and by a converter between its pictures): what
// was begun is complete.
TEST_P(ArchiveBreak, CtrlCStopsWithTheEntryBeforeItComplete) {
  const BreakCase& c = GetParam();
  const Files inputs{{"GAME.ARC", test::archiveOf(c.entries)}};
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"GAME.ARC", "out/"});
  Scene scene{inputs, arguments};
  scene.standardInput = c.keys;
  const Outcome outcome = play(scene);
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + c.console + text(MSG_ABORTED));
  EXPECT_EQ(outcome.status, 130);
  Files expected = inputs;
  for (std::size_t k = 0; k < c.outputs.size(); ++k) {
    const auto& [name, made] = c.outputs[k];
    std::string& bytes = expected["out/" + name];
    switch (made) {
      case Made::stored:
        bytes = c.entries[k];
        break;
      case Made::rawImage:
        bytes = convertedDirectly("R.BIN", c.entries[k], c.options).at("R.BMP");
        break;
      case Made::firstMember:
        bytes = convertedDirectly("S.BIN", c.entries[k], c.options).at("S.BMP");
        break;
    }
  }
  expectTree(outcome.tree, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveBreak,
    ::testing::Values(BreakCase{"AfterTheFirstEntry",
                                {otherData(50, 30), otherData(51, 40), otherData(52, 50)},
                                {},
                                "\x03",
                                line("OUT/GAME_00.BIN"),
                                {{"GAME_00.BIN", Made::stored}}},
                      BreakCase{"OtherKeysAreTakenAndPassed",
                                {otherData(50, 30), otherData(51, 40), otherData(52, 50)},
                                {},
                                "z\x03",
                                line("OUT/GAME_00.BIN") + line("OUT/GAME_01.BIN"),
                                {{"GAME_00.BIN", Made::stored}, {"GAME_01.BIN", Made::stored}}},
                      BreakCase{"AfterAConvertedEntry",
                                {rawImage(), otherData(53, 40)},
                                {"-R"},
                                "\x03",
                                line("OUT/GAME_00.BMP"),
                                {{"GAME_00.BMP", Made::rawImage}}},
                      // The walk to the first wanted entry polls after every entry it passes.
                      BreakCase{"WhileSkippingToTheFirstEntry",
                                {otherData(55, 30), otherData(56, 40), otherData(57, 50)},
                                {"-N2"},
                                "\x03",
                                "",
                                {}},
                      // The BMP converter polls after its first member, before it ends the line.
                      BreakCase{"InsideABmpEntryAfterItsFirstMember",
                                {bmpEntry(), otherData(54, 40)},
                                {"-A"},
                                "\x03",
                                announced("OUT/GAME_00.BMP"),
                                {{"GAME_00.BMP", Made::firstMember}}}),
    [](const auto& info) { return info.param.label; });

// ---- Work files ----

TEST(ArchiveWorkFiles, MissingTemporaryDirectoryFailsAfterTheBackup) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("wine sets TMP and TEMP to its own folder whatever the environment says");
  const Files inputs{{"GAME.ARC", test::archiveOf({rawImage(), otherData(60, 10)})},
                     {"out/GAME_00.BMP", "older picture"}};
  Scene scene{inputs, {"GAME.ARC", "out/"}};
  scene.tmp = "nowhere/";
  const Outcome outcome = play(scene);
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + announced("OUT/GAME_00.BMP") + text(MSG_NEWLINE) +
                                text(MSG_WORK_OPEN_ERROR));
  EXPECT_EQ(outcome.status, 1);
  expectTree(outcome.tree,
             (Files{{"GAME.ARC", inputs.at("GAME.ARC")},
                    {"out/GAME_00.BAK", "older picture"},
                    {"out/GAME_00.BMP", "older picture"}}));
}

struct TmpCase {
  std::string label;
  std::string value;
  bool belowScratch;
  std::string workPath;  // where the work file of entry 0 lies, below the working directory
};

void PrintTo(const TmpCase& c, std::ostream* os) { *os << c.label; }

class ArchiveTemporaryLocation : public ::testing::TestWithParam<TmpCase> {};

// A file at the plain work name in the temporary location may be another run's work file:
// it is left as it is, and the work file of this run (a name of its own beside it, removed
// after the conversion) leaves nothing behind.
TEST_P(ArchiveTemporaryLocation, TmpNamesTheDirectoryWithOrWithoutASeparator) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("wine sets TMP and TEMP to its own folder whatever the environment says");
  const TmpCase& c = GetParam();
  const Files inputs{{"GAME.ARC", test::archiveOf({rawImage()})}, {c.workPath, "another run's"}};
  Scene scene{inputs, {"GAME.ARC", "out/"}};
  scene.tmp = c.value;
  scene.tmpBelowScratch = c.belowScratch;
  const Outcome outcome = play(scene);
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + line("OUT/GAME_00.BMP"));
  EXPECT_EQ(outcome.status, 0);
  expectTree(
      outcome.tree,
      plus(inputs, {{"out/GAME_00.BMP", convertedDirectly("R.BIN", rawImage(), {}).at("R.BMP")}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveTemporaryLocation,
    ::testing::Values(TmpCase{"RelativeWithSlash", "tmp/", false, "tmp/GAME_00.$$$"},
                      TmpCase{"RelativeWithout", "tmp", false, "tmp/GAME_00.$$$"},
                      TmpCase{"Backslash", "tmp\\", false, "tmp/GAME_00.$$$"},
                      TmpCase{"AbsoluteWithout", "tmp", true, "tmp/GAME_00.$$$"},
                      TmpCase{"AbsoluteWithSlash", "tmp/", true, "tmp/GAME_00.$$$"},
                      TmpCase{"EmptyIsTheCurrentDirectory", "", false, "GAME_00.$$$"}),
    [](const auto& info) { return info.param.label; });

// A work file, beside its output or in the temporary location, takes a fresh name of the
// run's own: a link at the plain name is neither written through nor removed.
TEST(ArchiveWorkFiles, LinksAtTheWorkPathsAreReplacedNotFollowed) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("symbolic links made on Linux; the Windows host's own test covers its links");
  const std::string other = otherData(61, 300);
  const Files inputs{{"game.arc", test::archiveOf({rawImage(), other})},
                     {"victim", "must stay"},
                     {"victim2", "must stay too"}};
  Scene scene{inputs, {"game.arc", "out/"}};
  scene.prepare = [](const ScratchDir& dir) {
    ASSERT_EQ(symlink("../victim", (dir / "tmp/GAME_00.$$$").c_str()), 0);
    ASSERT_EQ(symlink("../victim2", (dir / "out/GAME_01.$$$").c_str()), 0);
  };
  const Outcome outcome = play(scene);
  EXPECT_EQ(outcome.output, opened("game.arc") + line("OUT/GAME_00.BMP") + line("OUT/GAME_01.BIN"));
  EXPECT_EQ(outcome.status, 0);
  // Both locations may be another run's: the links there keep their names, and the work
  // files take names of this run's own.
  expectTree(
      outcome.tree,
      plus(inputs, {{"out/GAME_00.BMP", convertedDirectly("R.BIN", rawImage(), {}).at("R.BMP")},
                    {"out/GAME_01.BIN", other},
                    {"out/GAME_01.$$$", "->../victim2"},
                    {"tmp/GAME_00.$$$", "->../victim"}}));
}

struct OutputRefusedCase {
  std::string label;
  std::vector<std::string> entries;
  std::vector<std::string> options;
  std::string console;  // after the open line
};

void PrintTo(const OutputRefusedCase& c, std::ostream* os) { *os << c.label; }

class ArchiveOutputRefused : public ::testing::TestWithParam<OutputRefusedCase> {};

// The output location runs through a plain file, so nothing can be created there.
TEST_P(ArchiveOutputRefused, NothingIsLeftAndTheFailureIsReported) {
  const OutputRefusedCase& c = GetParam();
  const Files inputs{{"GAME.ARC", test::archiveOf(c.entries)}, {"afile", "plain"}};
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"GAME.ARC", "afile/sub/"});
  const Outcome outcome = play({inputs, arguments});
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + c.console);
  EXPECT_EQ(outcome.status, 1);
  expectTree(outcome.tree, inputs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOutputRefused,
    ::testing::Values(
        // The work file of a stored entry lies in the output location itself.
        OutputRefusedCase{
            "StoredEntry",
            {otherData(70, 10)},
            {},
            announced("AFILE/SUB/GAME_00.BIN") + text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR)},
        // The raw image converter fails; its work file in the temporary location goes.
        OutputRefusedCase{
            "ConvertedRawImage",
            {rawImage(), otherData(71, 10)},
            {},
            announced("AFILE/SUB/GAME_00.BMP") + text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR)},
        // A BMP member whose output cannot be created ends only that entry; the next one
        // then fails on its work file.
        OutputRefusedCase{"ConvertedBmp",
                          {bmpEntry(), otherData(72, 10)},
                          {"-A"},
                          announced("AFILE/SUB/GAME_00.BMP") + text(MSG_OUTPUT_OPEN_ERROR) +
                              announced("AFILE/SUB/GAME_01.BIN") + text(MSG_NEWLINE) +
                              text(MSG_OUTPUT_OPEN_ERROR)}),
    [](const auto& info) { return info.param.label; });

// ---- Converted entries of several pictures ----

struct PicturesCase {
  std::string label;
  std::string entry;    // decoded; it is entry 1, behind an entry of other data
  std::string direct;   // the same bytes as a file of its own, converted with the same options
                        // but for the range
  std::vector<std::string> options;
  std::vector<std::string> names;        // the outputs of entry 1, below out/
  std::vector<std::string> directNames;  // what the direct conversion calls them
};

void PrintTo(const PicturesCase& c, std::ostream* os) { *os << c.label; }

class ArchiveConvertedPictures : public ::testing::TestWithParam<PicturesCase> {};

// Later pictures are named after the entry's stem and announced; the range of the command
// line bounds the members of a BMP entry too, counted from 0.
TEST_P(ArchiveConvertedPictures, EveryPictureGetsAnAnnouncedNameOfItsOwn) {
  const PicturesCase& c = GetParam();
  const std::string other = otherData(95, 60);
  const Files inputs{{"GAME.ARC", test::archiveOf({other, c.entry})}};
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"GAME.ARC", "out/"});
  const Outcome outcome = play({inputs, arguments});

  std::vector<std::string> directOptions;
  for (const std::string& option : c.options) {
    if (!option.starts_with("-N")) directOptions.push_back(option);
  }
  const Files direct = convertedDirectly(c.direct, c.entry, directOptions);
  std::string console = opened("GAME.ARC");
  Files outputs;
  for (std::size_t k = 0; k < c.names.size(); ++k) {
    console += line("OUT/" + c.names[k]);
    outputs["out/" + c.names[k]] = direct.at(c.directNames[k]);
  }
  EXPECT_EQ(outcome.output, console);
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree, plus(inputs, outputs));
}

std::string threeMembers() {
  return test::buildBmpSequence({test::buildBmpMember(memberShape(1, 4, 2)),
                                 test::buildBmpMember(memberShape(2, 3, 3)),
                                 test::buildBmpMember(memberShape(5, 2, 2))});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveConvertedPictures,
    ::testing::Values(PicturesCase{"RawImageOfTwoPictures",
                                   test::rawImageFile({test::rawPicture(4, 2, 7),
                                                       test::rawPicture(6, 3, 8)}),
                                   "R.BIN",
                                   {"-N1"},
                                   {"GAME_01.BMP", "GAME_01_01.BMP"},
                                   {"R.BMP", "R_01.BMP"}},
                      PicturesCase{"BmpMembersUpToTheLastNumber",
                                   threeMembers(),
                                   "S.BIN",
                                   {"-A", "-N1"},
                                   {"GAME_01.BMP", "GAME_01_01.BMP"},
                                   {"S.BMP", "S_01.BMP"}},
                      PicturesCase{"BmpMembersAll",
                                   threeMembers(),
                                   "S.BIN",
                                   {"-R", "-N1-5"},
                                   {"GAME_01.BMP", "GAME_01_01.BMP", "GAME_01_02.BMP"},
                                   {"S.BMP", "S_01.BMP", "S_02.BMP"}}),
    [](const auto& info) { return info.param.label; });

// ---- Converted entries in which the converter finds nothing ----

struct NothingFoundCase {
  std::string label;
  std::string entry0;  // decoded: begins like a picture, but holds none whole
  std::vector<std::string> options;
};

void PrintTo(const NothingFoundCase& c, std::ostream* os) { *os << c.label; }

class ArchiveConvertedEntryWithoutPicture : public ::testing::TestWithParam<NothingFoundCase> {};

// The converter ends the line of the name announced for the entry even when it writes
// nothing, so that the next entry's name starts a line of its own.
TEST_P(ArchiveConvertedEntryWithoutPicture, StillEndsTheAnnouncedLine) {
  const NothingFoundCase& c = GetParam();
  const std::string other = otherData(90, 40);
  const Files inputs{{"GAME.ARC", test::archiveOf({c.entry0, other})}};
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"GAME.ARC", "out/"});
  const Outcome outcome = play({inputs, arguments});
  EXPECT_EQ(outcome.output, opened("GAME.ARC") + line("OUT/GAME_00.BMP") + line("OUT/GAME_01.BIN"));
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree, plus(inputs, {{"out/GAME_01.BIN", other}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveConvertedEntryWithoutPicture,
    ::testing::Values(
        NothingFoundCase{
            "RawImageWithShortPalette", test::rawImageHeader(2000) + std::string(100, '\x01'), {}},
        NothingFoundCase{"BmpWithShortHeaders", "BM" + std::string(30, '\x07'), {"-A"}},
        NothingFoundCase{"BmpWithShortColourTable",
                         test::buildBmpMember(memberShape(4, 8, 2)).substr(0, 54 + 500),
                         {"-R"}}),
    [](const auto& info) { return info.param.label; });

// ---- Failures of the host, in process ----

struct FaultCase {
  std::string label;
  std::vector<std::string> options;
  std::string entry0;  // decoded; entry 1, other data, follows
  HostCall kind;
  int n;
  bool fromThenOn;  // false: only the n-th call fails
  int result;
  std::string console;
  Files left;  // below out/ and tmp/ afterwards; "entry0"/"entry1" stand for those bytes
  std::string partialWork = {};  // a work file holding a proper, non-empty start of entry 0
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

std::string bigOther() { return otherData(80, 600000); }
const std::string ENTRY1 = otherData(81, 250);

std::vector<FaultCase> faultCases() {
  const std::string stored = announced("OUT/GAME_00.BIN");
  const std::string bmp = announced("OUT/GAME_00.BMP");
  const std::string nl = text(MSG_NEWLINE);
  return {
      {"ArchiveNotOpened", {}, otherData(82, 30), HostCall::openRead, 1, false, -1,
       text(MSG_INPUT_OPEN_ERROR), {}},
      // Groups are buffered: a refusal shows at the close of the work file. A work file that
      // could not be written whole is removed.
      {"StoredEntryWriteRefused", {}, otherData(82, 300), HostCall::write, 1, false, -1,
       stored + text(MSG_WRITE_ERROR), {}},
      {"StoredEntryWriteRefusedMidway", {}, bigOther(), HostCall::write, 2, true, -1,
       stored + text(MSG_WRITE_ERROR), {}},
      {"StoredEntryCloseRefused", {}, otherData(82, 300), HostCall::close, 1, false, -1,
       stored + text(MSG_WRITE_ERROR), {}},
      {"ConvertedEntryWriteRefused", {}, rawImage(), HostCall::write, 1, false, -1,
       bmp + text(MSG_TEMP_DISK_FULL), {}},
      {"ConvertedEntryCloseRefused", {"-A"}, bmpEntry(), HostCall::close, 1, false, -1,
       bmp + text(MSG_TEMP_DISK_FULL), {}},
      {"StoredWorkFileNotCreated", {}, otherData(82, 30), HostCall::createUniqueWork, 1, false, -1,
       stored + nl + text(MSG_OUTPUT_OPEN_ERROR), {}},
      {"ConvertedWorkFileNotCreated", {}, rawImage(), HostCall::createUniqueWork, 1, false, -1,
       bmp + nl + text(MSG_WORK_OPEN_ERROR), {}},
      // The converters fail: their own messages, and the work file goes. Their outputs'
      // own work files come second.
      {"RawImageOutputNotCreated", {}, rawImage(), HostCall::createUniqueWork, 2, false, -1,
       bmp + nl + text(MSG_OUTPUT_OPEN_ERROR), {}},
      {"RawImageOutputWriteRefused", {}, rawImage(), HostCall::write, 2, false, -1,
       bmp + text(MSG_WRITE_ERROR) + nl, {}},
      {"BmpMemberWriteRefused", {"-R"}, bmpEntry(), HostCall::write, 2, false, -1,
       bmp + text(MSG_WRITE_ERROR), {}},
      // A member whose output cannot be created ends only this entry.
      {"BmpMemberOutputNotCreated", {"-A"}, bmpEntry(), HostCall::createUniqueWork, 2, false, 0,
       bmp + text(MSG_OUTPUT_OPEN_ERROR) + line("OUT/GAME_01.BIN"),
       {{"out/GAME_01.BIN", "entry1"}}},
      // A work file that cannot take its output's name is an output that cannot be created:
      // reported, removed, and the batch stops.
      {"RenameIntoPlaceRefused", {}, otherData(82, 30), HostCall::rename, 1, true, -1,
       line("OUT/GAME_00.BIN") + text(MSG_OUTPUT_OPEN_ERROR), {}},
  };
}

class ArchiveHostFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ArchiveHostFaults, AreReportedAndLeaveWhatTheySay) {
  const FaultCase& c = GetParam();
  ScratchDir dir;
  test::makeDirectories(dir / "out");
  test::makeDirectories(dir / "tmp");
  const std::string archive = test::archiveOf({c.entry0, ENTRY1});
  test::writeFile(dir / "GAME.ARC", archive);
  FaultHost host(dir.path());
  host.environmentTable["TMP"] = "tmp/";
  if (c.fromThenOn) {
    host.failFrom(c.kind, c.n);
  } else {
    host.failCall(c.kind, c.n);
  }
  Console console{host};
  std::vector<std::string> words = c.options;
  words.insert(words.end(), {"GAME.ARC", "out/"});
  const CommandLine commandLine = parseCommandLine(words);
  RunContext run{commandLine.options, commandLine.output, console, host};

  EXPECT_EQ(extractArchive(run, "GAME.ARC", entryConverterFor) == torvex::Outcome::goOn ? 0 : -1, c.result);
  EXPECT_EQ(host.console, c.console);
  EXPECT_EQ(host.openDescriptors(), 0) << "every file is closed on every path";

  Files left = test::snapshotTree(dir.path());
  left.erase("GAME.ARC");
  if (!c.partialWork.empty()) {
    ASSERT_EQ(left.count(c.partialWork), 1u);
    const std::string& partial = left.at(c.partialWork);
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), c.entry0.size());
    EXPECT_EQ(partial, c.entry0.substr(0, partial.size()));
    left.erase(c.partialWork);
  }
  Files expected;
  for (const auto& [path, bytes] : c.left) {
    expected[path] = bytes == "entry0" ? c.entry0 : bytes == "entry1" ? ENTRY1 : bytes;
  }
  expectTree(left, expected);
  // A work file in the temporary location is its owner's alone.
  for (const auto& [path, bytes] : left) {
    if (!path.starts_with("tmp/")) continue;
    struct stat info {};
    ASSERT_EQ(stat((dir / path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveHostFaults, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return info.param.label; });

// ---- A large archive ----

TEST(ArchiveExtraction, TwoThousandMixedEntriesAllComeOut) {
  constexpr int ENTRIES = 2000;
  std::vector<std::string> raws, rawBmps;
  for (int seed = 0; seed < 4; ++seed) {
    raws.push_back(test::rawImageFile({test::rawPicture(static_cast<int16_t>(3 + seed), 2, seed)}));
    rawBmps.push_back(convertedDirectly("R.BIN", raws.back(), {}).at("R.BMP"));
  }
  std::vector<std::string> entries;
  std::string console = opened("BIG.ARC");
  Files outputs;
  for (int k = 0; k < ENTRIES; ++k) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "out/BIG_%02d", k);
    std::string data;
    std::string name;
    switch (k % 10) {
      case 0:  // a raw image, converted
        data = raws[static_cast<std::size_t>(k / 10 % 4)];
        name = std::string(stem) + ".BMP";
        outputs[name] = rawBmps[static_cast<std::size_t>(k / 10 % 4)];
        break;
      case 3:  // a BMP file, stored as decoded
        data = test::buildBmpMember(memberShape(static_cast<uint8_t>(k), 1 + k % 7, 1 + k % 3));
        name = std::string(stem) + ".BMP";
        outputs[name] = data;
        break;
      case 6:  // no coded data
        name = std::string(stem) + ".BIN";
        outputs[name] = "";
        break;
      default:
        data = otherData(k, static_cast<std::size_t>(1 + k * 37 % 300));
        name = std::string(stem) + ".BIN";
        outputs[name] = data;
        break;
    }
    entries.push_back(data);
    console += line("OUT/" + name.substr(4));
  }
  const Files inputs{{"BIG.ARC", test::archiveOf(entries)}};

  const Outcome outcome = play({inputs, {"BIG.ARC", "out/"}});
  EXPECT_EQ(outcome.output, console);
  EXPECT_EQ(outcome.status, 0);
  expectTree(outcome.tree, plus(inputs, outputs));

  // Late entries alone: the walk passes 1995 entries with a mark for every twelfth, and the
  // extraction starts where it stopped.
  const Outcome late = play({inputs, {"-N1995-2500", "BIG.ARC", "out/"}});
  std::string lateConsole = opened("BIG.ARC");
  for (int mark = 0; mark < 1995 / 12; ++mark) lateConsole += text(MSG_PROGRESS);
  lateConsole += text(MSG_NEWLINE);
  Files lateOutputs;
  for (int k = 1995; k < ENTRIES; ++k) {
    const std::string name =
        "out/BIG_" + std::to_string(k) + (k % 10 == 0 || k % 10 == 3 ? ".BMP" : ".BIN");
    lateConsole += line("OUT/" + name.substr(4));
    lateOutputs[name] = outputs.at(name);
  }
  EXPECT_EQ(late.output, lateConsole);
  EXPECT_EQ(late.status, 0);
  expectTree(late.tree, plus(inputs, lateOutputs));
}

}  // namespace
}  // namespace torvex
