// What a disc repack keeps and finds again: every file it replaces is kept under a name of its
// own (the image as STEM.BAK, a sheet as NAME.cue.BAK), the original's sheet included when
// --relayout rewrites it, and a translator's week of repacks onto the original's own name
// finds the original every time, for a sheet with an audio track in the data track's file
// and for one of a file per track.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "disc/raw_sector.h"
#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/iso_builder.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

const std::string TEXT = std::string(3000, 'a') + "end\n";  // README.TXT: sectors 22-23, then 4 free
constexpr int64_t DATA_SECTORS = 31;

std::string dataTrack() {
  IsoNode readme = isoFile("README.TXT;1", TEXT);
  readme.freeAfter = 4;
  const std::string archive = archiveOf({"abc", std::string(3000, 'x'), randomBytes(1000, 3)});
  return rawSectorImage(buildIsoImage(isoDirectory("", {readme, isoDirectory("DATA", {isoFile("GAME.ARC;1", archive)})})),
                        false);
}

const std::string AUDIO = randomBytes(3 * RAW_SECTOR_SIZE, 21);

// A disc's files: the sheet's text and each file it names, with the track layout.
struct Disc {
  const char* name;
  Files files;        // the image files, by name
  std::string sheet;  // GAME.cue
};

std::string oneFileSheet(const std::string& image, int64_t audioAt) {
  return "FILE \"" + image + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
         "    INDEX 01 00:00:" + std::to_string(audioAt) + "\r\n";
}

std::string twoFileSheet(const std::string& data, const std::string& audio) {
  return "FILE \"" + data + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\nFILE \"" + audio +
         "\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
}

std::vector<Disc> discs() {
  return {{.name = "audio in the data file", .files = {{"GAME.bin", dataTrack() + AUDIO}},
           .sheet = oneFileSheet("GAME.bin", DATA_SECTORS)},
          {.name = "file per track", .files = {{"GAME (Track 1).bin", dataTrack()}, {"GAME (Track 2).bin", AUDIO}},
           .sheet = twoFileSheet("GAME (Track 1).bin", "GAME (Track 2).bin")},
          {.name = "file per track, other names", .files = {{"GAME.bin", dataTrack()}, {"GAME_music.bin", AUDIO}},
           .sheet = twoFileSheet("GAME.bin", "GAME_music.bin")}};
}

void writeDisc(const ScratchDir& dir, const Disc& disc) {
  for (const auto& [name, bytes] : disc.files) writeFile(dir / name, bytes);
  writeFile(dir / "GAME.cue", disc.sheet);
}

std::string stemOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

// OUT over a user's own disc of those names: each of the user's files is kept, the image
// as STEM.BAK, the sheet as NAME.cue.BAK, the sheet's other files as their STEM.BAK, or as
// NAME.BAK where the image's file has their stem (GAME.bin and GAME.raw in sub/).
TEST(DiscKeep, EveryFileTheRunReplacesIsKeptUnderANameOfItsOwn) {
  struct Case {
    Disc disc;
    std::string out;
    Files kept;  // the user's file -> its backup
  };
  const std::vector<Disc> all = discs();
  const Disc oneStem = {.name = "files of one stem", .files = {{"GAME.bin", dataTrack()}, {"GAME.raw", AUDIO}},
                        .sheet = twoFileSheet("GAME.bin", "GAME.raw")};
  const std::vector<Case> cases = {
      {.disc = all[0], .out = "NEW.cue", .kept = {{"NEW.bin", "NEW.BAK"}, {"NEW.cue", "NEW.cue.BAK"}}},
      {.disc = all[1], .out = "NEW.cue",
       .kept = {{"NEW (Track 1).bin", "NEW (Track 1).BAK"}, {"NEW (Track 2).bin", "NEW (Track 2).BAK"},
                {"NEW.cue", "NEW.cue.BAK"}}},
      {.disc = all[2], .out = "NEW.cue",
       .kept = {{"NEW.bin", "NEW.BAK"}, {"NEW-02.bin", "NEW-02.BAK"}, {"NEW.cue", "NEW.cue.BAK"}}},
      {.disc = oneStem, .out = "sub/GAME.cue",
       .kept = {{"sub/GAME.bin", "sub/GAME.BAK"}, {"sub/GAME.raw", "sub/GAME.raw.BAK"}, {"sub/GAME.cue", "sub/GAME.cue.BAK"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc.name);
    ScratchDir dir;
    writeDisc(dir, c.disc);
    makeDirectories(dir / "sub");
    ASSERT_EQ(runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
    // A first repack gives OUT's files their names; the user's own disc then takes them.
    ASSERT_EQ(runTorvexPack({"repack", "out", "-o", c.out}, inDirectory(dir)).exitStatus, 0);
    for (const auto& [name, backup] : c.kept) writeFile(dir / name, "the user's " + name);
    writeFile(dir / "out/README.TXT", "edited\n");
    const RunResult run = runTorvexPack({"repack", "out", "-o", c.out}, inDirectory(dir));
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    for (const auto& [name, backup] : c.kept) EXPECT_EQ(readFile(dir / backup), "the user's " + name) << name;
    EXPECT_NE(run.output.find("  " + c.out + " kept as " + c.out + ".BAK\n"), std::string::npos) << run.output;
  }
}

// The folder's files as a fresh unpack of the image reads them back: README.TXT and the
// archive's entries.
void expectImageHoldsTheFolder(const ScratchDir& dir, const std::string& sheet, const std::string& step) {
  SCOPED_TRACE(step);
  std::filesystem::remove_all(dir / "check");
  const RunResult unpacked = runTorvexPack({"unpack", sheet, "-o", "check"}, inDirectory(dir));
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  EXPECT_EQ(readFile(dir / "check/README.TXT"), readFile(dir / "out/README.TXT"));
  const nlohmann::json nested = nlohmann::json::parse(readFile(dir / "out/DATA/GAME.ARC.unpacked/torvex-pack.json"));
  for (const auto& entry : nested["entries"]) {
    const std::string data = "DATA/GAME.ARC.unpacked/" + entry["data"].get<std::string>();
    EXPECT_EQ(readFile(dir / ("check/" + data)), readFile(dir / ("out/" + data))) << data;
  }
}

// Unpack; edit a text and an archive's entry; repack in place; edit again and repack in
// place; --relayout a grown file in place; repack in place with nothing to move (the sheet
// laid out as the original's again); repack onto another name. After every step the
// original's files are where they are kept (each image file at its name or its .BAK, the
// sheet at GAME.cue or GAME.cue.BAK), the original is found, and the image holds the folder.
TEST(DiscKeep, TranslatorsWeekFindsTheOriginalEveryTime) {
  for (const Disc& disc : discs()) {
    SCOPED_TRACE(disc.name);
    ScratchDir dir;
    writeDisc(dir, disc);
    ASSERT_EQ(runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
    const nlohmann::json nested = nlohmann::json::parse(readFile(dir / "out/DATA/GAME.ARC.unpacked/torvex-pack.json"));
    const std::string entry = "out/DATA/GAME.ARC.unpacked/" + nested["entries"][1]["data"].get<std::string>();
    const std::string dataFile = disc.files.begin()->first;
    const auto expectOriginalKept = [&](bool dataReplaced, bool sheetReplaced) {
      EXPECT_EQ(readFile(dir / (dataReplaced ? stemOf(dataFile) + ".BAK" : dataFile)), disc.files.at(dataFile));
      for (const auto& [name, bytes] : disc.files) {
        if (name != dataFile) {
          EXPECT_EQ(readFile(dir / name), bytes) << name;
        }
      }
      EXPECT_EQ(readFile(dir / (sheetReplaced ? "GAME.cue.BAK" : "GAME.cue")), disc.sheet);
    };
    struct Step {
      const char* name;
      std::string text;   // README.TXT's new bytes
      std::string entry;  // the archive entry's, or empty
      std::vector<std::string> options;
      const char* sheet;  // the new image's
    };
    const bool shifts = disc.files.size() == 1;  // the audio track after a grown data track moves on
    const std::vector<Step> steps = {
        {.name = "in place", .text = "first\n", .entry = "yz", .options = {}, .sheet = "GAME.cue"},
        {.name = "in place again", .text = "second\n", .entry = "wxyz", .options = {}, .sheet = "GAME.cue"},
        {.name = "relayout in place", .text = std::string(12000, 'g'), .entry = "", .options = {"--relayout"},
         .sheet = "GAME.cue"},
        {.name = "in place after the relayout", .text = "small\n", .entry = "", .options = {}, .sheet = "GAME.cue"},
        {.name = "onto another name", .text = std::string(12000, 'h'), .entry = "", .options = {"--relayout", "-o", "NEW.cue"},
         .sheet = "NEW.cue"},
    };
    bool sheetReplaced = false;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      writeFile(dir / "out/README.TXT", step.text);
      if (!step.entry.empty()) writeFile(dir / entry, step.entry);
      std::vector<std::string> arguments = {"repack", "out"};
      arguments.insert(arguments.end(), step.options.begin(), step.options.end());
      const RunResult run = runTorvexPack(arguments, inDirectory(dir));
      ASSERT_EQ(run.exitStatus, 0) << run.errors;
      sheetReplaced = sheetReplaced || (shifts && std::string(step.sheet) == "GAME.cue" && !step.options.empty());
      expectOriginalKept(true, sheetReplaced);
      expectImageHoldsTheFolder(dir, step.sheet, step.name);
    }
  }
}

// A wrong original is told as such before any other refusal (a file grown past its
// sectors, an edit both ways), and nothing is written.
TEST(DiscKeep, WrongOriginalIsToldBeforeAnyOtherRefusal) {
  ScratchDir dir;
  const Disc disc = discs().front();
  writeDisc(dir, disc);
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
  std::string wrong = disc.files.at("GAME.bin");
  wrong[30 * RAW_SECTOR_SIZE] ^= 1;
  writeFile(dir / "GAME.bin", wrong);
  writeFile(dir / "out/README.TXT", std::string(12000, 'g'));
  writeFile(dir / "out/DATA/GAME.ARC", "edited");
  const nlohmann::json nested = nlohmann::json::parse(readFile(dir / "out/DATA/GAME.ARC.unpacked/torvex-pack.json"));
  writeFile(dir / ("out/DATA/GAME.ARC.unpacked/" + nested["entries"][1]["data"].get<std::string>()), "yz");
  const Files before = snapshotTree(dir.path());
  for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--patch", "NEW.bin"}}) {
    std::vector<std::string> arguments = {"repack", "out", "-o", "NEW.cue"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const RunResult run = runTorvexPack(arguments, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "torvex-pack: GAME.bin is not the image that was unpacked into out (its size or hash is not "
                          "the one torvex-disc.json records); nothing was written\n");
    expectTree(snapshotTree(dir.path()), before);
  }
}

}  // namespace
}  // namespace torvex::test
