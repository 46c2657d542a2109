// torvex, then torvex-pack picture with the unchanged BMP, gives back the entry's bytes,
// for every kind of entry and every combination of -A and -R.
#include <gtest/gtest.h>

#include "pack/picture_sources.h"
#include "support/archive_builder.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

struct RoundTripCase {
  PictureSource source;
  bool doubled;
  bool flipped;
};

// Counts 0 to 3 for each source and reads the number as two switches: bit 0 is -A, bit 1 is -R, so
// 3 sets both.
std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  for (const PictureSource& source : pictureSources()) {
    for (int options = 0; options < 4; ++options) cases.push_back({source, (options & 1) != 0, (options & 2) != 0});
  }
  return cases;
}

class PictureRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PictureRoundTrip, UnchangedPictureGivesTheEntryBack) {
  const RoundTripCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", archiveOf({c.source.entry}));
  ASSERT_EQ(runTorvex({"GAME.ARC", "-X"}, inDirectory(dir)).exitStatus, 0);
  // Later checks compare this file with the entry, so the extraction has to be exact before any
  // picture is put back.
  ASSERT_EQ(readFile(dir / "GAME_00.BIN"), c.source.entry);
  std::vector<std::string> arguments = {"GAME.ARC"};
  if (c.doubled) arguments.push_back("-A");
  if (c.flipped) arguments.push_back("-R");
  ASSERT_EQ(runTorvex(arguments, inDirectory(dir)).exitStatus, 0);

  // A BMP entry converted without options is stored whole: one file, showing member 0.
  const int pictures = c.source.isBmp && !c.doubled && !c.flipped ? 1 : c.source.pictures;
  // The passes share GAME_00.BIN. Each must leave it equal to the entry, which also gives the next
  // pass an unedited file to start from.
  for (int k = 0; k < pictures; ++k) {
    SCOPED_TRACE(pictureName(k));
    std::vector<std::string> pack = {"picture", pictureName(k), "--into", "GAME_00.BIN", "--picture", std::to_string(k)};
    // A flipped picture has the same size as an upright one, so the command has to be told.
    // Doubling is not passed on: the height shows it.
    if (c.flipped) pack.push_back("--flipped");
    const RunResult result = runTorvexPack(pack, inDirectory(dir));
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.output.find("0 pixels changed"), std::string::npos) << result.output;
    EXPECT_TRUE(readFile(dir / "GAME_00.BIN") == c.source.entry);
    // A backup is expected even when no pixel changed.
    EXPECT_TRUE(readFile(dir / "GAME_00.BAK") == c.source.entry);
    EXPECT_FALSE(pathExists(dir / "GAME_00.$$$"));
  }
}

// The suffix keeps the four runs of a source apart: Raw_Plain, Raw_A, Raw_R and Raw_A_R.
INSTANTIATE_TEST_SUITE_P(Entries, PictureRoundTrip, ::testing::ValuesIn(roundTripCases()), [](const auto& info) {
  return std::string(info.param.source.name) + (info.param.doubled ? "_A" : "") + (info.param.flipped ? "_R" : "") +
         (!info.param.doubled && !info.param.flipped ? "_Plain" : "");
});

}  // namespace
}  // namespace torvex::test
