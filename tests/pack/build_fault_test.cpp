// torvex-pack build on a host whose calls fail one at a time: every failure is reported,
// and OUT stays as it was with no work file left; a run that succeeds gives the archive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "pack/build_command.h"
#include "pack/pack_fixtures.h"
#include "support/fault_host.h"
#include "platform/posix_host.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

// What one build leaves to compare: its outcome, the bytes of OUT read once the command has
// returned, and how many calls of the chosen kind the host saw. The count from a clean run is the
// upper bound of the loop over failing calls.
struct FaultRun {
  pack::CommandOutcome outcome;
  std::string archive;
  int calls = 0;
};

// Runs the build in-process through runBuildCommand, so that a FaultHost can stand in for the real
// host. failing counts calls from 1, and the clean runs pass 0. extra is a flat list of option and
// value pairs, of which --like is the one taken over.
FaultRun buildOn(const ScratchDir& dir, HostCall kind, int failing, const std::vector<std::string>& extra) {
  FaultHost host(dir.path());
  host.failCall(kind, failing);
  pack::BuildArguments arguments;
  arguments.output = "NEW.ARC";
  arguments.inputs = {"A.DAT", "B.DAT", "C.DAT"};
  // The job count is the same for clean and failing runs, so a call count taken from one can serve
  // the other.
  arguments.jobs = 2;
  // Written as k + 1 < size() so that an empty list does not wrap below zero: 1 < 0 is false and
  // nothing is read. With one pair, k = 0 takes it and k = 2 stops the loop.
  for (std::size_t k = 0; k + 1 < extra.size(); k += 2) {
    if (extra[k] == "--like") arguments.like = extra[k + 1];
  }
  FaultRun run;
  run.outcome = pack::runBuildCommand(host, arguments);
  run.archive = readFile(dir / "NEW.ARC");
  run.calls = host.calls(kind);
  return run;
}

class BuildFaults : public ::testing::TestWithParam<HostCall> {};

// Counts the calls of one kind in a clean build, then repeats the build once for each of them with
// that call failing.
TEST_P(BuildFaults, EveryFailingCallLeavesOutAsItWas) {
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--like", "ORIG.ARC"}}) {
    ScratchDir reference;
    const auto prepare = [](const ScratchDir& dir) {
      writeFile(dir / "A.DAT", textBytes(300000));
      writeFile(dir / "B.DAT", "");
      writeFile(dir / "C.DAT", randomBytes(70000, 3));
      // OUT exists before the build, so a failed run has an old archive that it could damage.
      writeFile(dir / "NEW.ARC", "the old archive");
    };
    prepare(reference);
    const FaultRun clean = buildOn(reference, GetParam(), 0, {});
    ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.errors;
    // The original for --like is the clean build of the same inputs, so each entry is sure to fit
    // its sectors. It has to be written before the next build reads it.
    writeFile(reference / "ORIG.ARC", clean.archive);
    const FaultRun cleanLike = buildOn(reference, GetParam(), 0, {"--like", "ORIG.ARC"});
    ASSERT_EQ(cleanLike.outcome.status, 0) << cleanLike.outcome.errors;
    // Each round needs its own bound, because a build with --like also has ORIG.ARC to read. A
    // kind of call that the clean run does not make gives 0, and the loop is not entered.
    const int calls = extra.empty() ? clean.calls : cleanLike.calls;

    for (int failing = 1; failing <= calls; ++failing) {
      SCOPED_TRACE("call " + std::to_string(failing) + (extra.empty() ? "" : " with --like"));
      // A new directory for each failing call keeps the leavings of one run out of the next.
      ScratchDir dir;
      prepare(dir);
      writeFile(dir / "ORIG.ARC", clean.archive);
      const FaultRun run = buildOn(dir, GetParam(), failing, extra);
      // Looked at before the status, so a run that succeeds is held to it as well.
      for (const auto& [name, bytes] : snapshotTree(dir.path())) {
        EXPECT_NE(name.substr(name.size() - 4), ".$$$") << name << " left behind";
      }
      // A build may get past a failed call. It then has to give the clean archive, also with
      // --like, and the checks for a failed run are skipped.
      if (run.outcome.status == 0) {
        EXPECT_TRUE(run.archive == clean.archive);
        continue;
      }
      EXPECT_EQ(run.outcome.status, 1);
      EXPECT_EQ(run.outcome.errors.rfind("torvex-pack: ", 0), 0u) << run.outcome.errors;
      EXPECT_EQ(run.archive, "the old archive");
    }
  }
}

TEST(BuildInterrupt, CtrlCLeavesOutAsItWas) {
  ScratchDir dir;
  writeFile(dir / "A.DAT", textBytes(3000000));
  writeFile(dir / "NEW.ARC", "the old archive");
  FaultHost host(dir.path());
  host.breakAtPoll(1);
  pack::BuildArguments arguments;
  arguments.output = "NEW.ARC";
  arguments.inputs = {"A.DAT"};
  const pack::CommandOutcome outcome = pack::runBuildCommand(host, arguments);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors, "torvex-pack: interrupted; NEW.ARC was not written\n");
  EXPECT_EQ(readFile(dir / "NEW.ARC"), "the old archive");
  // The two files are A.DAT and NEW.ARC, so neither a work file nor a backup was left.
  EXPECT_EQ(snapshotTree(dir.path()).size(), 2u);
}

// A host that takes its calls from one thread at a time, and counts the calls that met
// another still under way.
class OneThreadHost : public PosixHost {
  template <typename Call>
  auto counted(Call call) {
    // fetch_add returns the value from before the addition: a call that comes alone gets 0, and
    // one that comes while another is inside gets 1 and is counted as an overlap.
    if (inFlight_.fetch_add(1) != 0) ++overlaps_;
    // Long enough for a second thread's call to meet this one if it could.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    auto result = call();
    inFlight_.fetch_sub(1);
    return result;
  }
  std::atomic<int> inFlight_{0};
  std::atomic<int> overlaps_{0};

 public:
  using PosixHost::PosixHost;
  // This answer tells the build of the host's limit. The overrides below call PosixHost by its
  // qualified name, as a plain call would come back to the override without end.
  bool readsFromSecondThread() const override { return false; }
  int openRead(const std::string& path) override { return counted([&] { return PosixHost::openRead(path); }); }
  int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) override {
    return counted([&] { return PosixHost::readAt(fd, buffer, size, offset); });
  }
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override {
    return counted([&] { return PosixHost::writeAt(fd, data, size, offset); });
  }
  int closeFile(int fd) override { return counted([&] { return PosixHost::closeFile(fd); }); }
  bool consoleBreak() override { return counted([&] { return PosixHost::consoleBreak(); }); }
  int overlaps() const { return overlaps_.load(); }
};

TEST(BuildThreads, OneJobTakingTurnsOnAHostOfOneThread) {
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "IN" + std::to_string(k) + ".DAT";
    writeFile(dir / name, k % 2 == 0 ? textBytes(200000 + 1000 * k) : randomBytes(90000, k));
    inputs.push_back(name);
  }
  pack::BuildArguments arguments;
  arguments.inputs = inputs;
  // Both builds ask for four jobs, so the host is the one difference between MANY.ARC and ONE.ARC.
  arguments.jobs = 4;
  arguments.output = "MANY.ARC";
  PosixHost native(dir.path());
  ASSERT_EQ(pack::runBuildCommand(native, arguments).status, 0);
  OneThreadHost host(dir.path());
  arguments.output = "ONE.ARC";
  const pack::CommandOutcome outcome = pack::runBuildCommand(host, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(host.overlaps(), 0);
  EXPECT_TRUE(readFile(dir / "ONE.ARC") == readFile(dir / "MANY.ARC"));
}

std::string callName(const ::testing::TestParamInfo<HostCall>& info) {
  static const char* const NAMES[] = {"OpenRead", "CreateOutput", "CreateWork", "CreateUniqueWork", "Link",
                                      "Read",     "Write",        "Copy",       "Close",            "Rename",
                                      "Remove",   "List",         "NameTaken"};
  // NAMES is indexed by the enumerator's value, so it must follow the order of HostCall. This
  // catches a missing name but not two that are swapped.
  static_assert(std::size(NAMES) == static_cast<std::size_t>(HostCall::count));
  return NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Calls, BuildFaults,
                         ::testing::Values(HostCall::openRead, HostCall::createUniqueWork, HostCall::link,
                                           HostCall::read, HostCall::write, HostCall::close, HostCall::rename,
                                           HostCall::nameTaken),
                         callName);

}  // namespace
}  // namespace torvex::test
