// torvex-pack picture against a host that fails on demand: a failed read, write, close or
// rename leaves FILE as it was (or says where both files are), and no work file behind;
// existing outputs are kept as .BAK.
#include "pack/picture_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fault_host.h"
#include "support/harness.h"
#include "support/picture_files.h"
#include "support/raw_image_builder.h"

namespace torvex::pack {
namespace {

using test::HostCall;

std::string rawFile() { return test::rawImageFile({test::rawPicture(4, 2, 1)}); }

// The raw picture's pixels 0 to 3 of the top row take palette entry 7.
std::string editedBmp() {
  const std::string palette = test::rawPalette(1);
  test::EditedBmpLayout layout;
  for (std::size_t i = 0; i < palette.size(); i += 4) {
    layout.palette.push_back((uint32_t{static_cast<uint8_t>(palette[i + 2])} << 16) |
                             (uint32_t{static_cast<uint8_t>(palette[i + 1])} << 8) | static_cast<uint8_t>(palette[i]));
  }
  const std::string pixels = rawFile().substr(rawFile().size() - 8);
  for (std::size_t i = 0; i < 8; ++i) layout.pixels.push_back(i < 4 ? 7 : static_cast<uint8_t>(pixels[i]));
  return test::encodeEditedBmp(layout);
}

std::string expectedFile() {
  std::string file = rawFile();
  for (std::size_t i = 0; i < 4; ++i) file[file.size() - 8 + i] = 7;
  return file;
}

PictureArguments arguments(std::string output = {}) {
  PictureArguments a;
  a.edited = "EDITED.BMP";
  a.into = "GAME_00.BIN";
  a.output = std::move(output);
  return a;
}

struct FaultCase {
  const char* name;
  HostCall call;
  int n;  // the failing call of that kind, counted from 1
  const char* expected;
};

class PictureCommandFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PictureCommandFault, LeavesTheFileAsItWas) {
  const FaultCase& c = GetParam();
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  host.failCall(c.call, c.n);
  const CommandOutcome outcome = runPictureCommand(host, arguments());
  EXPECT_EQ(outcome.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(outcome.errors.find(c.expected), std::string::npos) << outcome.errors;
  EXPECT_EQ(outcome.output, "");
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
  EXPECT_EQ(host.openDescriptors(), 0);
}

// Closes count the two inputs first; renames the backup first.
INSTANTIATE_TEST_SUITE_P(
    Host, PictureCommandFault,
    ::testing::Values(FaultCase{"FileUnreadable", HostCall::read, 1, "cannot read GAME_00.BIN"},
                      FaultCase{"EditedUnopenable", HostCall::openRead, 2, "cannot open EDITED.BMP"},
                      FaultCase{"WorkFileRefused", HostCall::createUniqueWork, 1,
                                "cannot create a work file beside GAME_00.BIN"},
                      FaultCase{"WriteFails", HostCall::write, 1, "cannot write the work file GAME_00-"},
                      FaultCase{"CloseFails", HostCall::close, 3, "cannot write the work file GAME_00-"},
                      FaultCase{"BackupRefused", HostCall::rename, 1, "cannot keep GAME_00.BIN as GAME_00.BAK"}),
    [](const auto& info) { return std::string(info.param.name); });

// The final rename refused: the work file goes and FILE stays as it was; its backup, a
// second name of it, is the only trace.
TEST(PictureCommand, FailedFinalRenameReplacesNothing) {
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  test::FaultHost host(dir.path());
  host.failCall(HostCall::rename, 2);
  const CommandOutcome outcome = runPictureCommand(host, arguments());
  EXPECT_EQ(outcome.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(outcome.errors.find("; nothing was replaced"), std::string::npos) << outcome.errors;
  EXPECT_EQ(test::snapshotTree(dir.path()), (std::map<std::string, std::string>{{"EDITED.BMP", editedBmp()},
                                                                               {"GAME_00.BAK", rawFile()},
                                                                               {"GAME_00.BIN", rawFile()}}));
}

TEST(PictureCommand, ExistingOutputIsKeptAsItsBackup) {
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  test::writeFile(dir / "new.bin", "older");
  test::writeFile(dir / "new.BAK", "oldest");
  test::FaultHost host(dir.path());
  const CommandOutcome outcome = runPictureCommand(host, arguments("new.bin"));
  EXPECT_EQ(outcome.status, EXIT_SUCCESS_STATUS) << outcome.errors;
  EXPECT_EQ(outcome.output,
            "picture 0 (4 x 2) of GAME_00.BIN: 4 pixels changed; written to new.bin, the old file kept as new.BAK\n");
  EXPECT_TRUE(test::readFile(dir / "new.bin") == expectedFile());
  EXPECT_EQ(test::readFile(dir / "new.BAK"), "older");
  EXPECT_TRUE(test::readFile(dir / "GAME_00.BIN") == rawFile());
  EXPECT_EQ(test::snapshotTree(dir.path()).size(), 4u);
}

// Under -A both rows of a pair show the same; an edit that only the second row of a pair
// holds is not used, and a warning says so.
TEST(PictureCommand, EditsInTheSecondRowsOfPairsAreNamedInAWarning) {
  test::ScratchDir dir;
  const std::string unchanged = editedBmp();
  // Rows doubled (top first): 0, 0, 1, 1; then pixel 2 of the second copy of row 0 changed.
  test::EditedBmpLayout layout;
  layout.width = 4;
  layout.height = 4;
  layout.bitCount = 24;
  const std::string palette = test::rawPalette(1);
  const auto colour = [&](int i) {
    return (uint32_t{static_cast<uint8_t>(palette[4 * i + 2])} << 16) |
           (uint32_t{static_cast<uint8_t>(palette[4 * i + 1])} << 8) | static_cast<uint8_t>(palette[4 * i]);
  };
  for (int r = 0; r < 4; ++r) {
    for (int x = 0; x < 4; ++x) layout.pixels.push_back(colour(r < 2 ? 7 : static_cast<uint8_t>(rawFile()[rawFile().size() - 4 + x])));
  }
  layout.pixels[4 + 2] = colour(9);
  test::writeFile(dir / "EDITED.BMP", test::encodeEditedBmp(layout));
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  test::FaultHost host(dir.path());
  const CommandOutcome outcome = runPictureCommand(host, arguments());
  EXPECT_EQ(outcome.status, EXIT_SUCCESS_STATUS) << outcome.errors;
  EXPECT_EQ(outcome.errors,
            "torvex-pack: warning: 1 pixel of the second rows of the pairs (first at x 2, y 1) differs from the row "
            "above and was not used: a picture of twice the height keeps the first row of each pair\n");
  EXPECT_TRUE(test::readFile(dir / "GAME_00.BIN") == expectedFile());
}

// An output that is the edited picture under another name (another spelling, a symbolic
// link) is refused before anything is written.
class PictureOutputOverEdited : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureOutputOverEdited, IsRefused) {
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  ASSERT_EQ(symlink("EDITED.BMP", (dir / "LINK.BMP").c_str()), 0);
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  const CommandOutcome outcome = runPictureCommand(host, arguments(GetParam()));
  EXPECT_EQ(outcome.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(outcome.errors.find("would replace the edited picture"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Names, PictureOutputOverEdited, ::testing::Values("./EDITED.BMP", "LINK.BMP"),
                         [](const auto& info) { return info.index == 0 ? "DotSlash" : "SymbolicLink"; });

// A FILE named like a backup would be its own backup: it is refused unless -o names
// another output.
TEST(PictureCommand, FileWithTheBackupExtensionNeedsAnOutput) {
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "GAME.bak", rawFile());
  test::FaultHost host(dir.path());
  PictureArguments a = arguments();
  a.into = "GAME.bak";
  const CommandOutcome refused = runPictureCommand(host, a);
  EXPECT_EQ(refused.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(refused.errors.find("has the extension .BAK"), std::string::npos) << refused.errors;
  EXPECT_TRUE(test::readFile(dir / "GAME.bak") == rawFile());
  a.output = "GAME.BIN";
  EXPECT_EQ(runPictureCommand(host, a).status, EXIT_SUCCESS_STATUS);
  EXPECT_TRUE(test::readFile(dir / "GAME.BIN") == expectedFile());
}

// Every failure of the command gives its text from the one table: the names it holds, and
// the reason file access gave (with the system's) where a file could not be read or written.
TEST(PictureFaultText, EveryFailureGivesItsText) {
  struct Case {
    PictureFault fault;
    const char* text;
  };
  ReplaceFault unreadable;
  unreadable.error = ReplaceError::editedUnreadable;
  unreadable.editedReason = "it is neither a BMP nor a PNG file";
  const Case cases[] = {
      {{.failure = PictureFailure::outputOverEdited, .output = "OUT.BMP", .file = "EDITED.BMP"},
       "the output OUT.BMP would replace the edited picture EDITED.BMP"},
      {{.failure = PictureFailure::backupOverInto, .output = "NEW.BIN", .file = "NEW.BAK"},
       "the output NEW.BIN would replace NEW.BAK"},
      {{.failure = PictureFailure::notRead, .reason = "cannot open E.BMP: No such file or directory"},
       "cannot open E.BMP: No such file or directory"},
      {{.failure = PictureFailure::notReplaced, .file = "TEXT.TXT", .replace = unreadable},
       "TEXT.TXT: the edited picture cannot be read: it is neither a BMP nor a PNG file"},
      {{.failure = PictureFailure::notWritten, .reason = "cannot write the work file A-1-0.$$$: Disk full"},
       "cannot write the work file A-1-0.$$$: Disk full"},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(PictureFailure::notWritten));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault.failure));
    EXPECT_EQ(pictureFaultText(c.fault), c.text);
  }
  EXPECT_EQ(pictureFaultText(PictureFault{}), "");
}

// A fault of the edited picture names the edited file, any other the file it goes into.
TEST(PictureCommand, NamesTheFileTheFaultIsAbout) {
  test::ScratchDir dir;
  test::writeFile(dir / "EDITED.BMP", editedBmp());
  test::writeFile(dir / "TEXT.TXT", "no picture");
  test::writeFile(dir / "GAME_00.BIN", rawFile());
  test::FaultHost host(dir.path());
  PictureArguments a = arguments();
  a.edited = "TEXT.TXT";
  EXPECT_EQ(runPictureCommand(host, a).errors,
            "torvex-pack: TEXT.TXT: the edited picture cannot be read: it is neither a BMP nor a PNG file\n");
  a = arguments();
  a.picture = 1;
  EXPECT_EQ(runPictureCommand(host, a).errors,
            "torvex-pack: GAME_00.BIN: picture 1 is not in the file, which holds picture 0 only\n");
}

}  // namespace
// A picture number out of range is refused with the range in plain numbers.
TEST(PictureCommand, NegativePictureNumberNamesTheRange) {
  const test::RunResult run = test::runTorvexPack({"picture", "--picture", "-1", "E.BMP", "--into", "F.BIN"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.errors,
            "torvex-pack: --picture: Value -1 not in range 0 to 32767\nRun 'torvex-pack picture --help' for the usage.\n");
}

}  // namespace torvex::pack
