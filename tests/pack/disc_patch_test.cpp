// repack DISCFOLDER --patch with the real binary, for an .iso and a Mode 1 .bin with its
// sheet: the patch of the image file, applied to the original by torvex-pack apply, gives the
// new image byte for byte and carries little more than the bytes that differ; a PPF one, read
// here by its own reader, holds the original's block check, by which apply refuses another
// image; a patch that cannot be made leaves every file as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "disc/raw_sector.h"
#include "pack/pack_fixtures.h"
#include "pack/disc_repack.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/iso_builder.h"

namespace torvex::test {
namespace {

const std::string TEXT = randomBytes(3000, 7) + "end\n";  // two sectors, which a patch cannot make of a run
constexpr std::size_t BLOCK_CHECK_AT = 0x9320;
constexpr std::size_t BLOCK_CHECK_SIZE = 1024;

std::string volume() {
  const std::string archive = archiveOf({"abc", std::string(3000, 'x'), randomBytes(5000, 3)});
  return buildIsoImage(isoDirectory("", {isoFile("README.TXT;1", TEXT),
                                         isoDirectory("DATA", {isoFile("GAME.ARC;1", archive)})}));
}

// The PPF 3 patch read by hand: its header as repack writes it (description, a BIN image,
// the block check on, no undo data), its records applied to the original.
std::string appliedByHand(const std::string& ppf, const std::string& original, const std::string& description) {
  EXPECT_GE(ppf.size(), 60 + BLOCK_CHECK_SIZE);
  if (ppf.size() < 60 + BLOCK_CHECK_SIZE) return {};
  EXPECT_EQ(ppf.substr(0, 5), "PPF30");
  EXPECT_EQ(ppf[5], 2);
  EXPECT_EQ(ppf.substr(6, 50), description + std::string(50 - description.size(), ' '));
  EXPECT_EQ(ppf[56], 0) << "image type: BIN";
  EXPECT_EQ(ppf[57], 1) << "block check";
  EXPECT_EQ(ppf[58], 0) << "undo data";
  EXPECT_EQ(ppf.substr(60, BLOCK_CHECK_SIZE), original.substr(BLOCK_CHECK_AT, BLOCK_CHECK_SIZE));
  std::string patched = original;
  for (std::size_t pos = 60 + BLOCK_CHECK_SIZE; pos < ppf.size();) {
    EXPECT_LE(pos + 9, ppf.size());
    uint64_t offset = 0;
    for (int k = 7; k >= 0; --k) offset = offset << 8 | static_cast<uint8_t>(ppf[pos + static_cast<std::size_t>(k)]);
    const auto count = static_cast<uint8_t>(ppf[pos + 8]);
    EXPECT_NE(count, 0);
    EXPECT_LE(offset + count, original.size());
    if (count == 0 || offset + count > original.size() || pos + 9 + count > ppf.size()) return {};
    patched.replace(offset, count, ppf, pos + 9, count);
    pos += 9 + count;
  }
  return patched;
}

struct DiscCase {
  const char* name;
  const char* input;  // unpacked, and repack's -o NEW + its extension
  const char* image;  // the file holding the sectors
};

class DiscPatch : public ::testing::TestWithParam<DiscCase> {
 protected:
  void SetUp() override {
    const DiscCase& c = GetParam();
    if (raw()) {
      writeFile(dir / "GAME.bin", rawSectorImage(volume(), false));
      writeFile(dir / "GAME.cue", "FILE \"GAME.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    } else {
      writeFile(dir / "GAME.iso", volume());
    }
    const RunResult unpacked = runTorvexPack({"unpack", c.input, "-o", "out"}, inDirectory(dir));
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
    // A text shortened (its directory record follows) and an archive's entry edited.
    writeFile(dir / "out/README.TXT", "short\n");
    const nlohmann::json nested = nlohmann::json::parse(readFile(dir / "out/DATA/GAME.ARC.unpacked/torvex-pack.json"));
    writeFile(dir / ("out/DATA/GAME.ARC.unpacked/" + nested["entries"][0]["data"].get<std::string>()), "xyz");
  }
  static bool raw() { return std::string(GetParam().image) == "GAME.bin"; }
  static std::string extension() { return raw() ? ".bin" : ".iso"; }
  std::string imageName(const std::string& stem) const { return stem + extension(); }
  RunResult run(std::vector<std::string> arguments) const { return runTorvexPack(arguments, inDirectory(dir)); }
  ScratchDir dir;
};

// Onto another name and onto the original's own (the original then kept as its .BAK, the
// patch made from it before it moved).
TEST_P(DiscPatch, PatchAppliedToTheOriginalGivesTheNewImage) {
  struct Row {
    const char* patch;
    bool inPlace;
  };
  const std::string original = readFile(dir / GetParam().image);
  for (const Row row : {Row{"FIX.bps", false}, Row{"FIX.ppf", false}, Row{"HERE.bps", true}}) {
    SCOPED_TRACE(row.patch);
    std::vector<std::string> arguments = {"repack", "out", "--patch", row.patch};
    if (!row.inPlace) arguments.insert(arguments.end(), {"-o", std::string("NEW") + std::string(GetParam().input).substr(4)});
    const RunResult repack = run(arguments);
    ASSERT_EQ(repack.exitStatus, 0) << repack.errors;
    const std::string made = readFile(dir / (row.inPlace ? GetParam().image : imageName("NEW")));
    const std::string from = row.inPlace ? "GAME.BAK" : GetParam().image;
    ASSERT_EQ(readFile(dir / from), original);
    const std::string patch = readFile(dir / row.patch);
    EXPECT_NE(repack.output.find(std::string("patch ") + row.patch + ": " +
                                 withThousands(static_cast<int64_t>(patch.size())) + " bytes ("),
              std::string::npos)
        << repack.output;
    const RunResult apply = run({"apply", row.patch, from, "-o", "CHECK.img"});
    ASSERT_EQ(apply.exitStatus, 0) << apply.errors;
    EXPECT_TRUE(readFile(dir / "CHECK.img") == made);
    // Little beyond the bytes that differ: unchanged headers are not carried, changed
    // EDC/ECC bytes are; a PPF record holds up to 255 bytes, and its header the block check.
    const Difference d = differenceOf(original, made);
    const bool ppf = std::string(row.patch).ends_with(".ppf");
    EXPECT_LT(patch.size(), d.bytes + d.bytes / 255 * 9 + 16 * d.ranges + 80 + (ppf ? BLOCK_CHECK_SIZE : 0))
        << d.bytes << " bytes differ in " << d.ranges << " ranges";
    if (ppf) {
      EXPECT_TRUE(appliedByHand(patch, original, "torvex-pack repack of " + std::string(GetParam().image)) == made);
    }
  }
}

// A file grown and moved by --relayout: its sectors' data that it kept are copied from its
// old place, not carried; PPF, which cannot grow the image, is refused with nothing written.
TEST_P(DiscPatch, FileMovedByRelayoutIsCopiedFromItsOldPlace) {
  const std::string original = readFile(dir / GetParam().image);
  writeFile(dir / "out/README.TXT", TEXT + randomBytes(6000, 8));
  const RunResult refused = run({"repack", "out", "-o", imageName("NEW"), "--relayout", "--patch", "FIX.ppf"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find("a PPF patch cannot change a file's size"), std::string::npos) << refused.errors;
  EXPECT_FALSE(std::filesystem::exists(dir / imageName("NEW")));
  EXPECT_FALSE(std::filesystem::exists(dir / "FIX.ppf"));

  const RunResult repack = run({"repack", "out", "-o", imageName("NEW"), "--relayout", "--patch", "FIX.bps"});
  ASSERT_EQ(repack.exitStatus, 0) << repack.errors;
  ASSERT_NE(repack.output.find("README.TXT: moved from sector"), std::string::npos) << repack.output;
  const RunResult apply = run({"apply", "FIX.bps", GetParam().image, "-o", "CHECK.img"});
  ASSERT_EQ(apply.exitStatus, 0) << apply.errors;
  const std::string made = readFile(dir / imageName("NEW"));
  EXPECT_TRUE(readFile(dir / "CHECK.img") == made);
  // The moved file's 5 sectors at its new place, less the first one's data, which it kept.
  const std::size_t sector = raw() ? RAW_SECTOR_SIZE : USER_DATA_SIZE;
  EXPECT_LT(readFile(dir / "FIX.bps").size(), 5 * sector - USER_DATA_SIZE + 300);
}

TEST_P(DiscPatch, PpfOfTheDiscRefusesAnotherImageByItsBlockCheck) {
  ASSERT_EQ(run({"repack", "out", "-o", imageName("NEW"), "--patch", "FIX.ppf"}).exitStatus, 0);
  std::string other = readFile(dir / GetParam().image);
  other[BLOCK_CHECK_AT + 100] ^= 1;
  writeFile(dir / imageName("OTHER"), other);
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult apply = run({"apply", "FIX.ppf", imageName("OTHER"), "-o", "CHECK.img"});
  EXPECT_EQ(apply.exitStatus, 1);
  EXPECT_EQ(apply.errors, "torvex-pack: cannot apply FIX.ppf to " + imageName("OTHER") +
                              ": the original is not the file this patch was made for: its 1024 bytes at 37,664 "
                              "differ from the patch's block check; CHECK.img was not written\n");
  expectTree(snapshotTree(dir.path()), before);
}

// Each run writes no patch: refused ones nothing at all.
TEST_P(DiscPatch, PatchNotMadeLeavesEveryFile) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string told;  // the whole of stderr when refused, else a part of stdout
  };
  std::vector<Row> rows = {
      {"of no format", {"--patch", "FIX.txt"}, 1, "torvex-pack: --patch FIX.txt: name a .bps or a .ppf file; nothing was written\n"},
      {"inside DIR", {"--patch", "out/FIX.bps"}, 1,
       "torvex-pack: --patch out/FIX.bps: it is inside out; name a file outside it; nothing was written\n"},
      {"dry run", {"--patch", "FIX.bps", "--dry-run"}, 0, "(dry run: nothing written)"},
  };
  // A patch whose old file would be kept where the new sheet keeps its own.
  writeFile(dir / "NEW.cue.bps", "an older patch");
  if (raw()) {
    rows.push_back({"its backup the sheet's", {"--patch", "NEW.cue.bps"}, 1,
                    "torvex-pack: --patch NEW.cue.bps: its old file would be kept as NEW.cue.BAK, the name that keeps "
                    "NEW.cue's old file; nothing was written\n"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::map<std::string, std::string> before = snapshotTree(dir.path());
    std::vector<std::string> arguments = {"repack", "out", "-o", imageName("NEW")};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult repack = run(arguments);
    EXPECT_EQ(repack.exitStatus, row.status) << repack.errors;
    if (row.status != 0) {
      EXPECT_EQ(repack.errors, row.told);
    } else {
      EXPECT_NE(repack.output.find(row.told), std::string::npos) << repack.output;
      EXPECT_EQ(repack.output.find("patch "), std::string::npos) << repack.output;
    }
    expectTree(snapshotTree(dir.path()), before);
  }
}

// In process, each call of a kind the run makes failed in turn: a run that fails leaves every
// file as it was (no image, no patch, no work file); one that gets over it writes both.
TEST_P(DiscPatch, AFailedCallLeavesNeitherFile) {
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  pack::RepackArguments arguments;
  arguments.folder = "out";
  arguments.output = imageName("NEW");
  arguments.patch = "NEW.ppf";
  std::map<HostCall, int> calls;
  {
    FaultHost host(dir.path());
    ASSERT_EQ(pack::runDiscRepackCommand(host, arguments, {}).status, 0);
    for (HostCall kind : {HostCall::createUniqueWork, HostCall::openRead, HostCall::write, HostCall::close}) {
      calls[kind] = host.calls(kind);
    }
  }
  for (const auto& [kind, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
      for (const std::string& name : {imageName("NEW"), std::string("NEW.ppf"), std::string("NEW.cue")}) {
        std::remove((dir / name).c_str());
      }
      FaultHost host(dir.path());
      host.failCall(kind, n);
      if (pack::runDiscRepackCommand(host, arguments, {}).status != 0) {
        std::map<std::string, std::string> after = snapshotTree(dir.path());
        // The sheet is written once the image is on its name: its failure leaves the image
        // and the patch, never one without the other.
        if (after.erase(imageName("NEW")) != 0) {
          EXPECT_EQ(after.erase("NEW.ppf"), 1u);
        }
        EXPECT_TRUE(after == before) << "left " << after.size() << " files, before " << before.size();
      } else {
        EXPECT_TRUE(pathExists(dir / imageName("NEW")) && pathExists(dir / "NEW.ppf"));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DiscPatch,
                         ::testing::Values(DiscCase{"Iso", "GAME.iso", "GAME.iso"},
                                           DiscCase{"Mode1Sheet", "GAME.cue", "GAME.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
