// Every entry header's reserved byte (byte 7) goes through unpack and repack as it was:
// into the manifest, and back into every header repack writes, the entry edited or not,
// copied from the original or coded afresh, in place or under --relayout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

// Odd values on entries of every kind: a data entry first and third, to be edited.
const std::vector<uint8_t> RESERVED = {0x5A, 0xFF, 0x01, 0x80, 0xA5};

std::string reservedArchive() {
  const std::vector<std::string> decoded = {
      textBytes(3000),
      rawImageFile({rawPicture(16, 8, 1)}),
      textBytes(1500),
      buildBmpSequence({buildBmpMember({.width = 9, .height = 5, .seed = 8})}),
      mixedBytes(5000, 3),
  };
  std::vector<FixtureEntry> entries;
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    FixtureEntry entry = codedEntry(lzssEncode(decoded[k]));
    entry.reserved = RESERVED[k];
    entries.push_back(entry);
  }
  return buildArchive(entries);
}

// The reserved byte of every header, walking the archive as torvex does.
std::vector<uint8_t> reservedBytesOf(const std::string& archive) {
  std::vector<uint8_t> found;
  for (std::size_t at = 0; at + 12 <= archive.size() && archive.compare(at, 7, "elfpak\x1A") == 0;) {
    found.push_back(static_cast<uint8_t>(archive[at + 7]));
    uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) packed |= uint32_t{static_cast<uint8_t>(archive[at + 8 + k])} << (8 * k);
    at += (12 + packed + 2047) / 2048 * 2048;
  }
  return found;
}

TEST(ReservedByte, UnpackKeepsItInTheManifest) {
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", reservedArchive());
  ASSERT_EQ(reservedBytesOf(reservedArchive()), RESERVED);
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  const nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "GAME/torvex-pack.json"));
  std::vector<uint8_t> kept;
  for (const nlohmann::json& entry : manifest["entries"]) kept.push_back(entry["reserved"].get<uint8_t>());
  EXPECT_EQ(kept, RESERVED);
}

struct Repacking {
  const char* name;
  bool edited;          // entries 0 and 2 get new text, so repack codes them
  bool relayout;        // --relayout
  bool withOriginal;    // false: the original is gone and every entry is coded afresh
};

class ReservedByte : public ::testing::TestWithParam<Repacking> {};

TEST_P(ReservedByte, RepackWritesItIntoEveryHeader) {
  const Repacking& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", reservedArchive());
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  if (c.edited) {
    for (const char* file : {"GAME/GAME_00.BIN", "GAME/GAME_02.BIN"}) {
      std::string text = readFile(dir / file);
      text.replace(100, 8, "EDITED! ");
      writeFile(dir / file, text);
    }
  }
  if (!c.withOriginal) writeFile(dir / "GAME.ARC", "gone");
  std::vector<std::string> arguments = {"repack", "GAME", "-o", "NEW.ARC"};
  if (c.relayout) arguments.push_back("--relayout");
  const RunResult run = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string repacked = readFile(dir / "NEW.ARC");
  EXPECT_EQ(reservedBytesOf(repacked), RESERVED);
  if (c.edited) {
    ScratchDir torvexDir;
    writeFile(torvexDir / "NEW.ARC", repacked);
    runTorvex({"NEW.ARC", "-X"}, inDirectory(torvexDir));
    EXPECT_NE(readFile(torvexDir / "NEW_02.BIN").find("EDITED! "), std::string::npos);
  }
  if (!c.edited && !c.relayout && c.withOriginal) {
    EXPECT_TRUE(repacked == reservedArchive());
  }
}

INSTANTIATE_TEST_SUITE_P(Repackings, ReservedByte,
                         ::testing::Values(Repacking{"Unedited", false, false, true},
                                           Repacking{"Edited", true, false, true},
                                           Repacking{"UneditedRelayout", false, true, true},
                                           Repacking{"EditedRelayout", true, true, true},
                                           Repacking{"CodedAfresh", false, false, false},
                                           Repacking{"EditedCodedAfresh", true, false, false},
                                           Repacking{"EditedCodedAfreshRelayout", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
