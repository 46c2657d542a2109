// torvex-pack apply: the real binary over BPS and PPF patches and the files they are made
// for, its refusals, and (in process, over a host that fails on demand) failed reads,
// writes and renames that leave every file as it was.
#include "pack/apply_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_format.h"
#include "patch/bps.h"
#include "patch/crc32.h"
#include "patch/patch_cases.h"
#include "patch/ppf.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::pack {
namespace {

using test::ByteString;

std::string text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

ByteString original() { return test::noise(3 * 2048 + 100, 21); }

// The original with its second sector moved to the end and a run inserted.
ByteString patched() {
  const ByteString o = original();
  return test::joined({test::slice(o, 0, 2048), test::slice(o, 4096, o.size()), test::noise(300, 22),
                       test::slice(o, 2048, 2048)});
}

ByteString bpsPatch() {
  const ByteString source = original();
  const ByteString target = patched();
  ByteString patch;
  EXPECT_TRUE(writeBps(test::diffActions(source, target), source.size(), target.size(), crc32(source),
                       crc32(target), patch)
                  .ok());
  return patch;
}

// Bytes 10 to 19 of the original turned into 'x'.
ByteString ppfPatch() {
  ByteString patch;
  const ByteString o = original();
  PpfWriter writer(
      [&patch](std::span<const uint8_t> bytes) {
        patch.insert(patch.end(), bytes.begin(), bytes.end());
        return true;
      },
      {.description = "test"}, o.size(), o.size());
  EXPECT_TRUE(writer.change(10, ByteString(10, 'x')) && writer.finish());
  return patch;
}

void writeInputs(const test::ScratchDir& dir) {
  test::writeFile(dir / "GAME.BIN", text(original()));
  test::writeFile(dir / "FIX.BPS", text(bpsPatch()));
  test::writeFile(dir / "FIX.PPF", text(ppfPatch()));
}

std::string sizeText(std::size_t size) { return withThousands(static_cast<int64_t>(size)) + " bytes"; }

// Both formats applied: the patched file written, the original left alone, one line said.
TEST(ApplyCommand, AppliesBpsAndPpfPatches) {
  test::ScratchDir dir;
  writeInputs(dir);
  test::RunResult run = test::runTorvexPack({"apply", "FIX.BPS", "GAME.BIN", "-o", "NEW.BIN"}, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, "applied FIX.BPS (BPS) to GAME.BIN: NEW.BIN, " + sizeText(patched().size()) + "\n");
  EXPECT_EQ(test::readFile(dir / "NEW.BIN"), text(patched()));

  run = test::runTorvexPack({"apply", "FIX.PPF", "GAME.BIN", "--output", "PPF.BIN"}, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "applied FIX.PPF (PPF 3) to GAME.BIN: PPF.BIN, " + sizeText(original().size()) + "\n");
  std::string expected = text(original());
  expected.replace(10, 10, std::string(10, 'x'));
  EXPECT_EQ(test::readFile(dir / "PPF.BIN"), expected);
  EXPECT_EQ(test::readFile(dir / "GAME.BIN"), text(original()));
}

// An OUT already there is kept as its .BAK, and says so.
TEST(ApplyCommand, KeepsAnExistingOutputAsItsBackup) {
  test::ScratchDir dir;
  writeInputs(dir);
  test::writeFile(dir / "NEW.BIN", "earlier");
  const test::RunResult run =
      test::runTorvexPack({"apply", "FIX.BPS", "GAME.BIN", "-o", "NEW.BIN"}, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.output.find("; the old file kept as NEW.BAK\n"), std::string::npos) << run.output;
  EXPECT_EQ(test::readFile(dir / "NEW.BAK"), "earlier");
  EXPECT_EQ(test::readFile(dir / "NEW.BIN"), text(patched()));
}

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string errors;  // a part of standard error
};

// Each refusal leaves the folder as it was: no OUT, no work file.
class ApplyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ApplyRefusal, WritesNothing) {
  const Refusal& r = GetParam();
  test::ScratchDir dir;
  writeInputs(dir);
  test::writeFile(dir / "OTHER.BIN", text(test::noise(5000, 3)));
  test::writeFile(dir / "NOTE.TXT", "not a patch at all");
  test::writeFile(dir / "GAME.BAK", text(original()));
  test::writeFile(dir / "FIX.BAK", text(bpsPatch()));
  const auto before = test::snapshotTree(dir.path());
  std::vector<std::string> arguments = {"apply"};
  arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
  const test::RunResult run = test::runTorvexPack(arguments, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, r.status);
  EXPECT_NE(run.errors.find(r.errors), std::string::npos) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
}

std::string wrongOriginalText() {
  char crcs[128];
  std::snprintf(crcs, sizeof crcs, " with CRC-32 %08X, the original has 5,000 bytes with CRC-32 %08X",
                crc32(original()), crc32(test::noise(5000, 3)));
  return "torvex-pack: cannot apply FIX.BPS to OTHER.BIN: the original is not the file this patch was made for: "
         "the patch needs " + sizeText(original().size()) + crcs + "; NEW.BIN was not written\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyRefusal,
    ::testing::Values(
        Refusal{"WrongOriginal", {"FIX.BPS", "OTHER.BIN", "-o", "NEW.BIN"}, 1, wrongOriginalText()},
        Refusal{"PpfOutsideTheOriginal", {"FIX.PPF", "NOTE.TXT", "-o", "NEW.BIN"}, 1,
                "writes past the end of the patched file"},
        Refusal{"OutputIsTheOriginal", {"FIX.BPS", "GAME.BIN", "-o", "GAME.BIN"}, 1,
                "torvex-pack: the output GAME.BIN would replace GAME.BIN\n"},
        Refusal{"OutputIsThePatch", {"FIX.BPS", "GAME.BIN", "-o", "./FIX.BPS"}, 1, "would replace FIX.BPS"},
        Refusal{"OutputsBackupIsTheOriginal", {"FIX.BPS", "GAME.BAK", "-o", "GAME.OUT"}, 1,
                "torvex-pack: the output GAME.OUT would keep the file there as GAME.BAK, which the run reads\n"},
        Refusal{"OutputsBackupIsThePatch", {"FIX.BAK", "GAME.BIN", "-o", "FIX.OUT"}, 1,
                "would keep the file there as FIX.BAK"},
        Refusal{"OutputNamedBak", {"FIX.BPS", "GAME.BIN", "-o", "NEW.BAK"}, 1, "has the extension .BAK"},
        Refusal{"NotAPatch", {"NOTE.TXT", "GAME.BIN", "-o", "NEW.BIN"}, 1,
                "neither a BPS patch (BPS1) nor a PPF 3 patch (PPF30)"},
        Refusal{"NoOriginal", {"FIX.BPS", "NONE.BIN", "-o", "NEW.BIN"}, 1, "NONE.BIN"},
        Refusal{"NoOutputNamed", {"FIX.BPS", "GAME.BIN"}, 2, "--output is required"}),
    [](const auto& info) { return std::string(info.param.name); });

// In process, over a host that fails on demand: nothing is left behind, every descriptor
// is closed, and the failure names its file.
struct HostFault {
  const char* name;
  test::HostCall call;
  int n;
  const char* expected;
};

class ApplyHostFault : public ::testing::TestWithParam<HostFault> {};

TEST_P(ApplyHostFault, LeavesEveryFileAsItWas) {
  const HostFault& c = GetParam();
  test::ScratchDir dir;
  writeInputs(dir);
  test::writeFile(dir / "NEW.BIN", "earlier");
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  host.failCall(c.call, c.n);
  const CommandOutcome outcome =
      runApplyCommand(host, {.patch = "FIX.BPS", .original = "GAME.BIN", .output = "NEW.BIN"});
  EXPECT_EQ(outcome.status, EXIT_FAILURE_STATUS);
  EXPECT_NE(outcome.errors.find(c.expected), std::string::npos) << outcome.errors;
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
  EXPECT_EQ(host.openDescriptors(), 0);
}

// Reads: the patch, then the original (its CRC-32 first).
INSTANTIATE_TEST_SUITE_P(
    Host, ApplyHostFault,
    ::testing::Values(HostFault{"PatchUnreadable", test::HostCall::read, 1, "cannot read FIX.BPS"},
                      HostFault{"OriginalUnreadable", test::HostCall::read, 3, "cannot read GAME.BIN"},
                      HostFault{"OriginalUnopenable", test::HostCall::openRead, 2, "cannot open GAME.BIN"},
                      HostFault{"WorkFileRefused", test::HostCall::createUniqueWork, 1, "cannot create"},
                      HostFault{"WriteFails", test::HostCall::write, 1, "cannot write the work file NEW"},
                      HostFault{"CloseFails", test::HostCall::close, 3, "cannot write the work file NEW"},
                      HostFault{"BackupRefused", test::HostCall::rename, 1, "cannot keep NEW.BIN as NEW.BAK"}),
    [](const auto& info) { return std::string(info.param.name); });

// The final rename refused: the work file goes and OUT stays as it was; its backup, a
// second name of it, is the only trace.
TEST(ApplyCommand, FailedFinalRenameReplacesNothing) {
  test::ScratchDir dir;
  writeInputs(dir);
  test::writeFile(dir / "NEW.BIN", "earlier");
  auto expected = test::snapshotTree(dir.path());
  expected["NEW.BAK"] = "earlier";
  test::FaultHost host(dir.path());
  host.failCall(test::HostCall::rename, 2);
  const CommandOutcome outcome =
      runApplyCommand(host, {.patch = "FIX.BPS", .original = "GAME.BIN", .output = "NEW.BIN"});
  EXPECT_NE(outcome.errors.find("cannot rename the work file NEW"), std::string::npos) << outcome.errors;
  EXPECT_NE(outcome.errors.find(" to NEW.BIN; nothing was replaced"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(test::snapshotTree(dir.path()) == expected);
}

// Where the work file cannot be opened a second time to read it back (as on Windows, which
// shares no reads with a writer), a patch that copies from the patched file still applies:
// the patched bytes are held in memory as well.
TEST(ApplyCommand, ReadsBackFromMemoryWhereTheWorkFileCannotBeReopened) {
  test::ScratchDir dir;
  const ByteString source = test::noise(600000, 31);
  const ByteString target = test::joined({source, test::slice(source, 0, 400000), ByteString(1000, source[399999])});
  const std::vector<BpsAction> actions = {
      {.command = BpsCommand::sourceRead, .length = source.size()},
      {.command = BpsCommand::targetCopy, .length = 400000, .offset = 0},
      {.command = BpsCommand::targetCopy, .length = 1000, .offset = target.size() - 1001},
  };
  ByteString patch;
  ASSERT_TRUE(writeBps(actions, source.size(), target.size(), crc32(source), crc32(target), patch).ok());
  test::writeFile(dir / "GAME.BIN", text(source));
  test::writeFile(dir / "FIX.BPS", text(patch));
  test::FaultHost host(dir.path());
  host.failCall(test::HostCall::openRead, 3);  // the patch, the original, then the work file
  const CommandOutcome outcome = runApplyCommand(host, {.patch = "FIX.BPS", .original = "GAME.BIN", .output = "NEW.BIN"});
  EXPECT_EQ(outcome.status, EXIT_SUCCESS_STATUS) << outcome.errors;
  EXPECT_TRUE(test::readFile(dir / "NEW.BIN") == text(target));
  EXPECT_EQ(host.openDescriptors(), 0);
}

// Ctrl-C while a large original is read stops the run before OUT is written.
TEST(ApplyCommand, StopsAtCtrlC) {
  test::ScratchDir dir;
  const ByteString large = test::noise(40 << 20, 8);
  test::writeFile(dir / "LARGE.BIN", text(large));
  ByteString patch;
  const std::vector<BpsAction> same = {{.command = BpsCommand::sourceRead, .length = large.size()}};
  ASSERT_TRUE(writeBps(same, large.size(), large.size(), crc32(large), crc32(large), patch).ok());
  test::writeFile(dir / "SAME.BPS", text(patch));
  const auto before = test::snapshotTree(dir.path());
  test::FaultHost host(dir.path());
  host.breakAtPoll(1);
  const CommandOutcome outcome =
      runApplyCommand(host, {.patch = "SAME.BPS", .original = "LARGE.BIN", .output = "NEW.BIN"});
  EXPECT_EQ(outcome.errors, "torvex-pack: interrupted; NEW.BIN was not written\n");
  EXPECT_TRUE(test::snapshotTree(dir.path()) == before);
  EXPECT_EQ(host.openDescriptors(), 0);
}

}  // namespace
}  // namespace torvex::pack
