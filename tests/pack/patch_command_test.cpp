// torvex-pack patch: the real binary's patches applied by torvex-pack apply, its
// refusals, and (in process, over a host that fails on demand) failed reads, writes and
// renames that leave every file as it was.
#include "pack/patch_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "patch/patch_cases.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::pack {
namespace {

using test::ByteString;

std::string text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Five whole sectors of 2048 bytes and a tail of 100, 10340 bytes in all, so the file does not end
// on a sector boundary.
ByteString original() { return test::noise(5 * 2048 + 100, 41); }

// The original with its second sector moved to the end, a run inserted and a byte changed.
ByteString changed() {
  const ByteString o = original();
  // The last argument of slice is a length, and o.size() simply asks for all that is left from
  // 4096 on. The parts are 2048, 6244, 300 and 2048 bytes, 10640 together: the original's 10340
  // and the 300 inserted.
  ByteString c = test::joined({test::slice(o, 0, 2048), test::slice(o, 4096, o.size()), test::noise(300, 42),
                               test::slice(o, 2048, 2048)});
  // Offset 7000 lies in the second part, which starts at 2048 here and at 4096 in the original, so
  // this is the original's byte 9048. Flipping one bit makes sure that it differs, whatever its
  // value was.
  c[7000] ^= 0x10;
  return c;
}

void writeInputs(const test::ScratchDir& dir) {
  test::writeFile(dir / "GAME.BIN", text(original()));
  test::writeFile(dir / "EDITED.BIN", text(changed()));
}

// patch then apply, through the real binary: NEW made again, byte for byte, for a few pairs.
TEST(PatchCommand, MakesPatchesThatApplyGivesBackNewFrom) {
  const std::vector<test::PatchPair> pairs = test::patchPairs();
  for (const test::PatchPair& pair : pairs) {
    const std::string name = pair.name;
    // Only these four pairs go through the binary. The names must be spelled as patchPairs()
    // spells them, because a pair that matches none is skipped and does not fail.
    if (name != "BothEmpty" && name != "SectorMoved" && name != "Unrelated" && name != "Grown") continue;
    SCOPED_TRACE(name);
    // A new folder for each pair: a FIX.BPS left by the pair before would be kept as a backup, and
    // the message would then end in more than the exact text expected below.
    test::ScratchDir dir;
    test::writeFile(dir / "A.BIN", text(pair.source));
    test::writeFile(dir / "B.BIN", text(pair.target));
    const test::RunResult made = test::runTorvexPack({"patch", "A.BIN", "B.BIN", "-o", "FIX.BPS"}, test::inDirectory(dir));
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    EXPECT_EQ(made.errors, "");
    // The size is taken from the file on disk, so the message is held to what was really written
    // and no patch size is fixed here.
    const std::size_t size = test::readFile(dir / "FIX.BPS").size();
    EXPECT_EQ(made.output, "made FIX.BPS (BPS) from A.BIN to B.BIN, " + withThousands(static_cast<int64_t>(size)) +
                               " bytes\n");
    const test::RunResult applied =
        test::runTorvexPack({"apply", "FIX.BPS", "A.BIN", "-o", "C.BIN"}, test::inDirectory(dir));
    ASSERT_EQ(applied.exitStatus, 0) << applied.errors;
    EXPECT_TRUE(test::readFile(dir / "C.BIN") == text(pair.target));
  }
}

TEST(PatchCommand, KeepsAnExistingOutputAsItsBackup) {
  test::ScratchDir dir;
  writeInputs(dir);
  test::writeFile(dir / "FIX.BPS", "earlier");
  const test::RunResult run =
      test::runTorvexPack({"patch", "GAME.BIN", "EDITED.BIN", "--output", "FIX.BPS"}, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.output.find("; the old file kept as FIX.BAK\n"), std::string::npos) << run.output;
  EXPECT_EQ(test::readFile(dir / "FIX.BAK"), "earlier");
  // The first four bytes tell the new patch from the "earlier" text that stood under the same
  // name.
  EXPECT_EQ(test::readFile(dir / "FIX.BPS").substr(0, 4), "BPS1");
}

// One row of the table. The status is 1 where the run itself refuses the files and 2 for a usage
// error such as a missing option.
struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string errors;  // a part of standard error
};

// Each refusal leaves the folder as it was: no OUT, no work file.
class PatchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PatchRefusal, WritesNothing) {
  const Refusal& r = GetParam();
  test::ScratchDir dir;
  writeInputs(dir);
  // GAME.BAK and FOLDER are there for every row, though only some rows name them. They must be
  // made before the snapshot, or they would count as changes made by the run.
  test::writeFile(dir / "GAME.BAK", text(original()));
  std::filesystem::create_directory(dir / "FOLDER");
  const auto before = test::snapshotTree(dir.path());
  std::vector<std::string> arguments = {"patch"};
  arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
  const test::RunResult run = test::runTorvexPack(arguments, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, r.status);
  EXPECT_NE(run.errors.find(r.errors), std::string::npos) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
}

// The second row spells the output ./EDITED.BIN and the input EDITED.BIN, so comparing the two
// arguments as text would not catch it. In the third, writing GAME.BPS would put its backup at
// GAME.BAK, which is the original being read, so the run must refuse although the output itself is
// neither input.
INSTANTIATE_TEST_SUITE_P(
    Table, PatchRefusal,
    ::testing::Values(
        Refusal{"OutputIsTheOriginal", {"GAME.BIN", "EDITED.BIN", "-o", "GAME.BIN"}, 1,
                "torvex-pack: the output GAME.BIN would replace GAME.BIN\n"},
        Refusal{"OutputIsTheNewFile", {"GAME.BIN", "EDITED.BIN", "-o", "./EDITED.BIN"}, 1,
                "torvex-pack: the output ./EDITED.BIN would replace EDITED.BIN\n"},
        Refusal{"OutputsBackupIsTheOriginal", {"GAME.BAK", "EDITED.BIN", "-o", "GAME.BPS"}, 1,
                "torvex-pack: the output GAME.BPS would keep the file there as GAME.BAK, which the run reads\n"},
        Refusal{"OutputNamedBak", {"GAME.BIN", "EDITED.BIN", "-o", "FIX.BAK"}, 1, "has the extension .BAK"},
        Refusal{"OutputIsAFolder", {"GAME.BIN", "EDITED.BIN", "-o", "FOLDER"}, 1, "FOLDER"},
        Refusal{"NoOriginal", {"NONE.BIN", "EDITED.BIN", "-o", "FIX.BPS"}, 1, "NONE.BIN"},
        Refusal{"NoNewFile", {"GAME.BIN", "NONE.BIN", "-o", "FIX.BPS"}, 1, "NONE.BIN"},
        Refusal{"NoOutputNamed", {"GAME.BIN", "EDITED.BIN"}, 2, "--output is required"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault is the n-th call of one kind, counted from 1, and expected is a part of the error
// text.
struct HostFault {
  const char* name;
  test::HostCall call;
  int n;
  const char* expected;
};

class PatchHostFault : public ::testing::TestWithParam<HostFault> {};

TEST_P(PatchHostFault, LeavesEveryFileAsItWas) {
  const HostFault& c = GetParam();
  test::ScratchDir dir;
  writeInputs(dir);
  // An output that already exists gives the run something to back up; the BackupRefused row needs
  // that rename to happen, and the snapshot shows that the earlier file survives.
  test::writeFile(dir / "FIX.BPS", "earlier");
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  // Set before the command runs, since the calls are counted while it works.
  host.failCall(c.call, c.n);
  const CommandOutcome outcome =
      runPatchCommand(host, {.original = "GAME.BIN", .changed = "EDITED.BIN", .output = "FIX.BPS"}, {});
  EXPECT_EQ(outcome.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(outcome.errors.find(c.expected), std::string::npos) << outcome.errors;
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
  // The paths that fail must close their files too, not only the one that succeeds.
  EXPECT_EQ(host.openDescriptors(), 0);
}

// The numbers follow the order in which the command works: the original is opened first, so the
// second openRead is EDITED.BIN, and the first rename is the one from FIX.BPS to FIX.BAK. Changing
// that order in the command means changing these rows.
INSTANTIATE_TEST_SUITE_P(
    Host, PatchHostFault,
    ::testing::Values(HostFault{"OriginalUnreadable", test::HostCall::read, 1, "GAME.BIN"},
                      HostFault{"NewFileUnopenable", test::HostCall::openRead, 2, "EDITED.BIN"},
                      HostFault{"WorkFileRefused", test::HostCall::createUniqueWork, 1, "cannot create"},
                      HostFault{"WriteFails", test::HostCall::write, 1, "cannot write the work file FIX"},
                      HostFault{"BackupRefused", test::HostCall::rename, 1, "cannot keep FIX.BPS as FIX.BAK"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while large files are compared stops the run before OUT is written.
TEST(PatchCommand, StopsAtCtrlC) {
  test::ScratchDir dir;
  test::writeFile(dir / "A.BIN", text(test::noise(1 << 20, 8)));
  test::writeFile(dir / "B.BIN", text(test::noise(20 << 20, 9)));
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  // The break comes at the first poll, so the files must be large enough for the comparison to
  // poll at all before it ends.
  host.breakAtPoll(1);
  std::vector<std::string> drawn;
  const CommandOutcome outcome =
      runPatchCommand(host, {.original = "A.BIN", .changed = "B.BIN", .output = "FIX.BPS"},
                      [&drawn](const std::string& line) { drawn.push_back(line); });
  EXPECT_EQ(outcome.errors, "torvex-pack: interrupted; FIX.BPS was not written\n");
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
  EXPECT_EQ(host.openDescriptors(), 0);
  // Checked with ASSERT because back() on an empty vector is undefined. The last line drawn must
  // be empty, so that an interrupted run leaves no progress text behind.
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), "");
}

// The progress names the share of NEW compared.
TEST(PatchCommand, DrawsItsProgress) {
  test::ScratchDir dir;
  test::writeFile(dir / "A.BIN", text(test::noise(1 << 20, 8)));
  test::writeFile(dir / "B.BIN", text(test::noise(20 << 20, 9)));
  test::FaultHost host(dir.path());
  std::vector<std::string> drawn;
  const CommandOutcome outcome =
      runPatchCommand(host, {.original = "A.BIN", .changed = "B.BIN", .output = "FIX.BPS"},
                      [&drawn](const std::string& line) { drawn.push_back(line); });
  EXPECT_EQ(outcome.status, EXIT_SUCCESS_STATUS) << outcome.errors;
  // The count must hold before the lines are indexed. B.BIN is 20 MiB, so 40% is 8 MiB compared;
  // another file size or another step between the lines changes both the share and the number of
  // lines.
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], "torvex-pack: comparing, 40% of B.BIN");
  EXPECT_EQ(drawn[2], "");
}

}  // namespace
}  // namespace torvex::pack
