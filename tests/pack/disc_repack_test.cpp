// torvex-pack repack of a folder unpacked from a disc image (an .iso; a Mode 1 or Mode 2
// Form 1 .bin with its sheet): nothing edited gives the image back byte for byte; an edited
// file is written over its own sectors (raw ones with codes that check) and its directory
// record's size; an archive edited through its folder becomes what repack makes of it alone;
// a file grown past its sectors and a wrong original are refused, the tree left as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <set>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"
#include "disc/sector_reader.h"
#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/iso_builder.h"
#include "support/volume_file.h"

namespace torvex::test {
namespace {

const std::string TEXT = std::string(3000, 'a') + "end\n";  // two sectors

std::string volume(const std::string& systemUse) {
  const std::string archive = archiveOf({"abc", std::string(3000, 'x'), randomBytes(5000, 3)});
  return buildIsoImage(isoDirectory("", {isoFile("README.TXT;1", TEXT, systemUse),
                                         isoDirectory("DATA", {isoFile("GAME.ARC;1", archive, systemUse)})}));
}

std::string rawImage(const std::string& iso, bool form1) { return rawSectorImage(iso, form1); }

struct DiscCase {
  const char* name;
  const char* input;  // unpacked, and repack's -o NEW + extension
  const char* image;  // the file holding the sectors
  bool raw;
  bool form1;
};

class DiscRepack : public ::testing::TestWithParam<DiscCase> {
 protected:
  void SetUp() override {
    const DiscCase& c = GetParam();
    if (c.raw) {
      writeFile(dir / "GAME.bin", rawImage(volume(c.form1 ? xaRecord(XA_FORM1, 1) : ""), c.form1));
      writeFile(dir / "GAME.cue", sheet());
    } else {
      writeFile(dir / "GAME.iso", volume(""));
    }
    const RunResult unpacked = runTorvexPack({"unpack", c.input, "-o", "out"}, inDirectory(dir));
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  }
  RunResult repack(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"repack", "out", "-o", std::string("NEW") + splitExtension(GetParam().input)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runTorvexPack(arguments, inDirectory(dir));
  }
  static std::string sheet(const std::string& image = "GAME.bin") {
    return "FILE \"" + image + "\" BINARY\r\n  TRACK 01 " + (GetParam().form1 ? "MODE2/2352" : "MODE1/2352") +
           "\r\n    INDEX 01 00:00:00\r\n";
  }
  static std::string splitExtension(const std::string& name) { return name.substr(name.rfind('.')); }
  std::string newImage() const { return readFile(dir / (std::string("NEW") + splitExtension(GetParam().image))); }
  std::string original() const { return readFile(dir / GetParam().image); }
  std::size_t sectorSize() const { return GetParam().raw ? RAW_SECTOR_SIZE : USER_DATA_SIZE; }
  // The sectors in which the two images differ.
  std::set<std::size_t> differing(const std::string& a, const std::string& b) const {
    std::set<std::size_t> sectors;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) sectors.insert(k / sectorSize());
    }
    return sectors;
  }
  // A file of the new image's volume, read through the project's reader.
  std::string fileOf(const std::string& image, const std::string& path) {
    return volumeFileOf(image, !GetParam().raw ? ImageMode::cooked : GetParam().form1 ? ImageMode::rawMode2 : ImageMode::rawMode1,
                        path);
  }
  ScratchDir dir;
};

TEST_P(DiscRepack, NothingEditedGivesTheImageByteForByte) {
  const RunResult run = repack();
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(newImage(), original());
  if (GetParam().raw) {
    EXPECT_EQ(readFile(dir / "NEW.cue"), sheet("NEW.bin"));
  }
}

// The same length, and shorter (the directory record's size follows, both byte orders).
TEST_P(DiscRepack, EditedFileIsWrittenOverItsOwnSectors) {
  std::string sameLength = TEXT;
  sameLength[0] = 'B';
  for (const std::string& edit : {sameLength, std::string("short\n")}) {
    writeFile(dir / "out/README.TXT", edit);
    const RunResult run = repack();
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_NE(run.output.find(std::string("README.TXT: 2 sectors written") + (GetParam().raw ? ", EDC/ECC made afresh" : "")),
              std::string::npos)
        << run.output;
    const std::string made = newImage();
    ASSERT_EQ(made.size(), original().size());
    EXPECT_EQ(fileOf(made, "README.TXT;1"), edit);
    const std::set<std::size_t> changed = differing(original(), made);
    // The directory sector (the root, at 20) changes only with the size; the file's are 22 and 23.
    const std::set<std::size_t> expected = edit.size() == TEXT.size() ? std::set<std::size_t>{22}
                                                                       : std::set<std::size_t>{20, 22, 23};
    EXPECT_EQ(changed, expected);
    for (const std::size_t sector : changed) {
      if (!GetParam().raw) continue;
      EXPECT_TRUE(checkSector(ConstRawSector(reinterpret_cast<const uint8_t*>(made.data()) + sector * RAW_SECTOR_SIZE,
                                             RAW_SECTOR_SIZE))
                      .ok())
          << sector;
    }
  }
}

TEST_P(DiscRepack, ArchiveEditedThroughItsFolderIsWhatRepackMakesOfIt) {
  const nlohmann::json nested = nlohmann::json::parse(readFile(dir / "out/DATA/GAME.ARC.unpacked/torvex-pack.json"));
  const std::string data = nested["entries"][0]["data"];
  writeFile(dir / ("out/DATA/GAME.ARC.unpacked/" + data), "xyz");
  // The reference: the archive alone, unpacked, the same entry edited, repacked.
  ScratchDir alone;
  writeFile(alone / "GAME.ARC", readFile(dir / "out/DATA/GAME.ARC"));
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.ARC", "-o", "G"}, inDirectory(alone)).exitStatus, 0);
  writeFile(alone / ("G/" + data), "xyz");
  ASSERT_EQ(runTorvexPack({"repack", "G", "-o", "NEW.ARC"}, inDirectory(alone)).exitStatus, 0);

  const RunResult run = repack();
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.output.find("DATA/GAME.ARC: "), std::string::npos) << run.output;
  EXPECT_EQ(fileOf(newImage(), "DATA/GAME.ARC;1"), readFile(alone / "NEW.ARC"));
  // Edited both ways: refused, naming both.
  writeFile(dir / "out/DATA/GAME.ARC", "edited too");
  const RunResult both = repack();
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_NE(both.errors.find("out/DATA/GAME.ARC and out/DATA/GAME.ARC.unpacked/ are both edited"), std::string::npos)
      << both.errors;
}

TEST_P(DiscRepack, GrownFileAndWrongOriginalAreRefusedLeavingTheTree) {
  writeFile(dir / "out/README.TXT", std::string(4097, 'g'));
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult grown = repack();
  EXPECT_EQ(grown.exitStatus, 1);
  EXPECT_EQ(grown.errors,
            "torvex-pack: out/README.TXT: 4,097 bytes, room for 4,096 in its 2 sectors; nothing was written "
            "(--relayout moves it to free sectors of the volume or the data track's end)\n");
  expectTree(snapshotTree(dir.path()), before);

  writeFile(dir / "out/README.TXT", TEXT);
  std::string wrong = original();
  wrong[wrong.size() - 1] ^= 1;
  writeFile(dir / GetParam().image, wrong);
  const std::map<std::string, std::string> unchanged = snapshotTree(dir.path());
  const RunResult refused = repack();
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find(std::string(GetParam().image) + " is not the image that was unpacked"), std::string::npos)
      << refused.errors;
  expectTree(snapshotTree(dir.path()), unchanged);
}

// Onto the original's own name: the original kept as its .BAK (found there by the next
// run), the sheet left as it was.
TEST_P(DiscRepack, InPlaceKeepsTheOriginalAsItsBackupAndRepacksAgain) {
  const std::string before = original();
  const std::string sheet = GetParam().raw ? readFile(dir / "GAME.cue") : "";
  for (const std::string& edit : {std::string("one\n"), std::string("two!\n")}) {
    writeFile(dir / "out/README.TXT", edit);
    const RunResult run = runTorvexPack({"repack", "out"}, inDirectory(dir));
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(readFile(dir / "GAME.BAK"), before);
    EXPECT_EQ(fileOf(original(), "README.TXT;1"), edit);
    if (GetParam().raw) {
      EXPECT_EQ(readFile(dir / "GAME.cue"), sheet);
    }
  }
}

// A sector of an edited file whose data the edit leaves as it was is kept byte for byte, its
// codes as they were (a damaged ECC included), as every sector not edited is.
TEST_P(DiscRepack, SectorTheEditLeavesStaysAsItWas) {
  if (!GetParam().raw) GTEST_SKIP() << "a 2048-byte image has no codes";
  std::string damaged = original();
  damaged[23 * RAW_SECTOR_SIZE + 2300] ^= 1;  // README.TXT's second sector, in its ECC
  writeFile(dir / GetParam().image, damaged);
  ASSERT_EQ(runTorvexPack({"unpack", GetParam().input, "-o", "again"}, inDirectory(dir)).exitStatus, 0);
  std::string edit = TEXT;
  edit[0] = 'B';
  writeFile(dir / "again/README.TXT", edit);
  const RunResult run = runTorvexPack({"repack", "again", "-o", "NEW.cue"}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string made = newImage();
  EXPECT_EQ(differing(damaged, made), std::set<std::size_t>{22});
  EXPECT_EQ(fileOf(made, "README.TXT;1"), edit);
}

INSTANTIATE_TEST_SUITE_P(Images, DiscRepack,
                         ::testing::Values(DiscCase{"Iso", "GAME.iso", "GAME.iso", false, false},
                                           DiscCase{"Mode1Sheet", "GAME.cue", "GAME.bin", true, false},
                                           DiscCase{"Form1Sheet", "GAME.cue", "GAME.bin", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
