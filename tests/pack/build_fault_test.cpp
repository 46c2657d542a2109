// torvex-pack build on a host whose calls fail one at a time: every failure is reported,
// and OUT stays as it was with no work file left; a run that succeeds gives the archive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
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

// Ctrl-C while a coder holds the entry and while the writer codes one too large to hold.
TEST(BuildInterrupt, CtrlCLeavesOutAsItWas) {
  for (const std::size_t size : {std::size_t{3000000}, std::size_t{6000000}}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    writeFile(dir / "A.DAT", textBytes(size));
    writeFile(dir / "NEW.ARC", "the old archive");
    FaultHost host(dir.path());
    host.breakAtPoll(2);
    pack::BuildArguments arguments;
    arguments.output = "NEW.ARC";
    arguments.inputs = {"A.DAT"};
    const pack::CommandOutcome outcome = pack::runBuildCommand(host, arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.errors, "torvex-pack: interrupted; NEW.ARC was not written\n");
    EXPECT_EQ(readFile(dir / "NEW.ARC"), "the old archive");
    EXPECT_EQ(snapshotTree(dir.path()).size(), 2u);
    EXPECT_EQ(host.openDescriptors(), 0);
  }
}

// A host that takes its calls from one thread at a time, and counts the calls that met
// another still under way and those made on another thread than the one that made it.
class OneThreadHost : public PosixHost {
  template <typename Call>
  auto counted(Call call) {
    if (inFlight_.fetch_add(1) != 0) ++overlaps_;
    if (std::this_thread::get_id() != caller_) ++fromOtherThreads_;
    // Long enough for a second thread's call to meet this one if it could.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    auto result = call();
    inFlight_.fetch_sub(1);
    return result;
  }
  std::atomic<int> inFlight_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> fromOtherThreads_{0};
  const std::thread::id caller_ = std::this_thread::get_id();

 public:
  using PosixHost::PosixHost;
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
  int fromOtherThreads() const { return fromOtherThreads_.load(); }
};

TEST(BuildThreads, EveryEntryCodedOnTheCallersThreadOnAHostOfOneThread) {
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "IN" + std::to_string(k) + ".DAT";
    writeFile(dir / name, k % 2 == 0 ? textBytes(200000 + 1000 * k) : randomBytes(90000, k));
    inputs.push_back(name);
  }
  pack::BuildArguments arguments;
  arguments.inputs = inputs;
  arguments.jobs = 4;
  arguments.output = "MANY.ARC";
  PosixHost native(dir.path());
  ASSERT_EQ(pack::runBuildCommand(native, arguments).status, 0);
  OneThreadHost host(dir.path());
  arguments.output = "ONE.ARC";
  const pack::CommandOutcome outcome = pack::runBuildCommand(host, arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(host.overlaps(), 0);
  EXPECT_EQ(host.fromOtherThreads(), 0);
  EXPECT_TRUE(readFile(dir / "ONE.ARC") == readFile(dir / "MANY.ARC"));
}

// A host whose look for Ctrl-C takes a while, so that a short build lasts long enough to
// draw its line of progress.
class SlowPollHost : public PosixHost {
 public:
  using PosixHost::PosixHost;
  bool consoleBreak() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return false;
  }
};

// The line is drawn as the entries are coded, by a coder or by the writer (E.DAT is too
// large to hold), and cleared at the end.
TEST(BuildProgress, DrawnWhileEntriesAreCodedAndClearedAtTheEnd) {
  ScratchDir dir;
  pack::BuildArguments arguments;
  arguments.output = "NEW.ARC";
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "D.DAT"}) {
    writeFile(dir / name, textBytes(100000));
    arguments.inputs.push_back(name);
  }
  writeFile(dir / "E.DAT", mixedBytes(5000000, 2));
  arguments.inputs.push_back("E.DAT");
  std::vector<std::string> lines;
  SlowPollHost host(dir.path());
  const pack::CommandOutcome outcome =
      pack::runBuildCommand(host, arguments, [&](const std::string& text) { lines.push_back(text); });
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "");
  const std::regex drawn("torvex-pack: writing entry [0-4] of 5, (100|[0-9]?[0-9]) % of the input coded");
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_TRUE(std::regex_match(lines[k], drawn)) << lines[k];
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 28), "torvex-pack: writing entry 4");
}

// A host whose files change under the build, with the system's own error numbers: an input
// removed once it was measured, one that ends early, and a disk that fills up.
class ChangingHost : public PosixHost {
 public:
  using PosixHost::PosixHost;
  bool serial = false;       // takes every call from one thread
  std::string vanishing;     // removed as it is opened the second time
  std::string endingEarly;   // gives no byte from its offset 4096 on
  int64_t diskRoom = -1;     // bytes of the work file that fit on the disk; -1: all

  bool readsFromSecondThread() const override { return !serial; }
  int openRead(const std::string& path) override {
    if (path == vanishing && ++vanishingOpens_ == 2) ::unlink(resolve(path).c_str());
    const int fd = PosixHost::openRead(path);
    const std::lock_guard<std::mutex> lock(lock_);
    if (fd != -1 && path == endingEarly) endingEarly_.insert(fd);
    return fd;
  }
  int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) override {
    if (offset >= 4096) {
      const std::lock_guard<std::mutex> lock(lock_);
      if (endingEarly_.count(fd) != 0) return 0;
    }
    return PosixHost::readAt(fd, buffer, size, offset);
  }
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override {
    const int fd = PosixHost::createUniqueWork(base, extension, ownerOnly, path);
    const std::lock_guard<std::mutex> lock(lock_);
    work_.insert(fd);
    return fd;
  }
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override {
    if (diskRoom >= 0 && offset + static_cast<int64_t>(size) > diskRoom) {
      const std::lock_guard<std::mutex> lock(lock_);
      if (work_.count(fd) != 0) {
        noteFailure("cannot write", pathOf(fd), ENOSPC);
        return -1;
      }
    }
    return PosixHost::writeAt(fd, data, size, offset);
  }
  int closeFile(int fd) override {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      endingEarly_.erase(fd);
      work_.erase(fd);
    }
    return PosixHost::closeFile(fd);
  }

 private:
  std::atomic<int> vanishingOpens_{0};
  std::mutex lock_;
  std::set<int> endingEarly_;
  std::set<int> work_;
};

struct ChangeCase {
  const char* name;
  std::function<void(ChangingHost&)> change;
  std::string errors;  // a regular expression for the whole of standard error
};
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class BuildChanges : public ::testing::TestWithParam<ChangeCase> {};

// The entry and the system's reason are named, the work file (never an input) where the
// disk is full; OUT stays as it was and nothing is left behind, whether a coder or the
// writer (for B.DAT, too large to hold) met the change, and however many jobs there are.
TEST_P(BuildChanges, NameWhatFailedAndWriteNothing) {
  for (const int jobs : {0, 1, 4}) {
    SCOPED_TRACE(jobs == 0 ? std::string("host of one thread") : std::to_string(jobs) + " jobs");
    ScratchDir dir;
    writeFile(dir / "A.DAT", textBytes(300000));
    writeFile(dir / "B.DAT", mixedBytes(5000000, 1));
    writeFile(dir / "C.DAT", randomBytes(300000, 3));
    writeFile(dir / "NEW.ARC", "the old archive");
    ChangingHost host(dir.path());
    host.serial = jobs == 0;
    GetParam().change(host);
    pack::BuildArguments arguments;
    arguments.output = "NEW.ARC";
    arguments.inputs = {"A.DAT", "B.DAT", "C.DAT"};
    arguments.jobs = std::max(jobs, 1);
    const pack::CommandOutcome outcome = pack::runBuildCommand(host, arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(std::regex_match(outcome.errors, std::regex(GetParam().errors))) << outcome.errors;
    EXPECT_TRUE(readFile(dir / "NEW.ARC") == "the old archive");
    for (const auto& [name, bytes] : snapshotTree(dir.path())) {
      EXPECT_NE(name.substr(name.size() - 4), ".$$$") << name << " left behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildChanges,
    ::testing::Values(
        ChangeCase{"HeldInputGone", [](ChangingHost& host) { host.vanishing = "C.DAT"; },
                   "torvex-pack: entry 2: cannot open C\\.DAT: No such file or directory\n"
                   "torvex-pack: NEW\\.ARC was not written\n"},
        ChangeCase{"LargeInputGone", [](ChangingHost& host) { host.vanishing = "B.DAT"; },
                   "torvex-pack: entry 1: cannot open B\\.DAT: No such file or directory\n"
                   "torvex-pack: NEW\\.ARC was not written\n"},
        ChangeCase{"HeldInputEndsEarly", [](ChangingHost& host) { host.endingEarly = "A.DAT"; },
                   "torvex-pack: entry 0: A\\.DAT could not be read whole \\(it changed, or a read failed\\)\n"
                   "torvex-pack: NEW\\.ARC was not written\n"},
        ChangeCase{"LargeInputEndsEarly", [](ChangingHost& host) { host.endingEarly = "B.DAT"; },
                   "torvex-pack: entry 1: B\\.DAT could not be read whole \\(it changed, or a read failed\\)\n"
                   "torvex-pack: NEW\\.ARC was not written\n"},
        ChangeCase{"DiskFullAtOnce", [](ChangingHost& host) { host.diskRoom = 0; },
                   "torvex-pack: cannot write NEW[^ /]*\\.\\$\\$\\$: No space left on device; NEW\\.ARC was not "
                   "written\n"},
        ChangeCase{"DiskFullInsideALargeEntry", [](ChangingHost& host) { host.diskRoom = 1 << 20; },
                   "torvex-pack: cannot write NEW[^ /]*\\.\\$\\$\\$: No space left on device; NEW\\.ARC was not "
                   "written\n"},
        ChangeCase{"DiskFullAtTheLastEntry", [](ChangingHost& host) { host.diskRoom = 1400000; },
                   "torvex-pack: cannot write NEW[^ /]*\\.\\$\\$\\$: No space left on device; NEW\\.ARC was not "
                   "written\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
