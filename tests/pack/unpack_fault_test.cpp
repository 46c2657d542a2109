// unpack and repack when the host fails a call: the command fails, saying so, and every
// file is as it was: no half folder, no work folder or work file, OUT unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "pack/pack_fixtures.h"
#include "pack/repack_command.h"
#include "pack/unpack_command.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

// Every name below root, folders included.
std::set<std::string> namesBelow(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return names;
}

std::string sampleArchive() {
  return archiveOf({rawImageFile({rawPicture(12, 6, 1), rawPicture(5, 4, 2)}),
                    buildBmpSequence({buildBmpMember({.width = 9, .height = 5, .seed = 8})}), textBytes(700)});
}

struct Fault {
  const char* name;
  HostCall call;
  int n;  // the n-th call of the kind fails
  bool keepsBackup = false;  // the run has kept the old OUT as its backup when the call fails
};

class UnpackFault : public ::testing::TestWithParam<Fault> {};

pack::UnpackArguments unpackGame(int jobs) {
  pack::UnpackArguments arguments;
  arguments.input = "GAME.ARC";
  arguments.jobs = jobs;
  return arguments;
}

TEST_P(UnpackFault, LeavesNoFolder) {
  // The PNG files coded on the caller's thread, and on coder threads.
  for (const int jobs : {1, 2, 5}) {
    SCOPED_TRACE(jobs);
    ScratchDir dir;
    writeFile(dir / "GAME.ARC", sampleArchive());
    FaultHost host(dir.path());
    host.failCall(GetParam().call, GetParam().n);
    const pack::CommandOutcome outcome = pack::runUnpackCommand(host, unpackGame(jobs));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors, "");
    EXPECT_EQ(namesBelow(dir.path()), std::set<std::string>{"GAME.ARC"});
    EXPECT_EQ(host.openDescriptors(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, UnpackFault,
                         ::testing::Values(Fault{"FirstFile", HostCall::createOutput, 1},
                                           Fault{"APicture", HostCall::createOutput, 3},
                                           Fault{"TheManifest", HostCall::createOutput, 8},
                                           Fault{"AWrite", HostCall::write, 4},
                                           Fault{"AClose", HostCall::close, 4},
                                           Fault{"TheFinalRename", HostCall::rename, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host whose n-th file created throws: a failed allocation in the middle of a write, or
// anything else that leaves the command by an exception.
class ThrowingHost : public FaultHost {
 public:
  ThrowingHost(std::string baseDirectory, int n, bool outOfMemory)
      : FaultHost(std::move(baseDirectory)), n_(n), outOfMemory_(outOfMemory) {}
  int createOutput(const std::string& path) override {
    if (++creates_ == n_) {
      if (outOfMemory_) throw std::bad_alloc();
      throw std::runtime_error("the medium went away");
    }
    return FaultHost::createOutput(path);
  }

 private:
  int n_;
  bool outOfMemory_;
  int creates_ = 0;
};

TEST(UnpackThrown, LeavesNoFolder) {
  for (const int jobs : {1, 3}) {
    for (const int n : {1, 3, 8}) {  // the first data file, a picture, the manifest
      SCOPED_TRACE(testing::Message() << "jobs " << jobs << ", file " << n);
      ScratchDir dir;
      writeFile(dir / "GAME.ARC", sampleArchive());
      ThrowingHost outOfMemory(dir.path(), n, true);
      const pack::CommandOutcome outcome = pack::runUnpackCommand(outOfMemory, unpackGame(jobs));
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.errors, "torvex-pack: not enough memory; nothing was unpacked\n");
      EXPECT_EQ(namesBelow(dir.path()), std::set<std::string>{"GAME.ARC"});
      ThrowingHost gone(dir.path(), n, false);
      EXPECT_THROW(pack::runUnpackCommand(gone, unpackGame(jobs)), std::runtime_error);
      EXPECT_EQ(namesBelow(dir.path()), std::set<std::string>{"GAME.ARC"});
      EXPECT_EQ(gone.openDescriptors(), 0);
    }
  }
}

// A file system that takes no new folder, as a read-only one.
class ReadOnlyHost : public FaultHost {
 public:
  using FaultHost::FaultHost;
  int makeDirectory(const std::string& path) override {
    ++tries;
    noteFailure("cannot make the folder", path, EROFS);
    return -1;
  }
  int tries = 0;
};

TEST(UnpackWorkFolder, ThatCannotBeMadeIsReportedWithTheSystemsReason) {
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", sampleArchive());
  ReadOnlyHost host(dir.path());
  const pack::CommandOutcome outcome = pack::runUnpackCommand(host, unpackGame(1));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.errors,
            "torvex-pack: cannot make a work folder beside GAME: Read-only file system; nothing was unpacked\n");
  EXPECT_EQ(host.tries, 1);  // a name another run took would be tried again; this fares no better
  EXPECT_EQ(namesBelow(dir.path()), std::set<std::string>{"GAME.ARC"});
}

class RepackFault : public ::testing::TestWithParam<Fault> {};

// The unpacked sample with its text entry edited, and an old OUT.
void prepareRepack(const ScratchDir& dir) {
  writeFile(dir / "GAME.ARC", sampleArchive());
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  writeFile(dir / "GAME/GAME_02.BIN", "edited text");
  writeFile(dir / "NEW.ARC", "the old output");
}

pack::CommandOutcome repackInto(FaultHost& host) {
  pack::RepackArguments arguments;
  arguments.folder = "GAME";
  arguments.output = "NEW.ARC";
  return pack::runRepackCommand(host, arguments);
}

TEST_P(RepackFault, LeavesOutAndTheFolderAsTheyWere) {
  // A call counted back from the end (n below 1: 0 is the last) is found by a run that
  // fails nothing.
  int n = GetParam().n;
  if (n < 1) {
    ScratchDir clean;
    prepareRepack(clean);
    FaultHost counting(clean.path());
    ASSERT_EQ(repackInto(counting).status, 0);
    n += counting.calls(GetParam().call);
  }
  ScratchDir dir;
  prepareRepack(dir);
  const auto before = snapshotTree(dir.path());
  FaultHost host(dir.path());
  host.failCall(GetParam().call, n);
  const pack::CommandOutcome outcome = repackInto(host);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.errors, "");
  // The old OUT is kept as the backup before the new one takes its name; when that last
  // rename fails, OUT is as it was and the backup holds the same bytes.
  auto expected = before;
  if (GetParam().keepsBackup) expected["NEW.BAK"] = "the old output";
  expectTree(snapshotTree(dir.path()), expected);
  EXPECT_EQ(host.openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, RepackFault,
                         ::testing::Values(Fault{"WorkFile", HostCall::createUniqueWork, 1},
                                           Fault{"AWrite", HostCall::write, 1},
                                           Fault{"KeepingTheOldOut", HostCall::rename, 1},
                                           Fault{"PlacingTheNewOut", HostCall::rename, 2, true},
                                           Fault{"CopyingTheUnchangedEntries", HostCall::copy, 1},
                                           Fault{"ReadingTheEditedFile", HostCall::openRead, 0},
                                           Fault{"ClosingTheWorkFile", HostCall::close, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FullDisk {
  const char* name;
  HostCall call;  // fails from its first call on, with ENOSPC
  bool relayout;
  bool oneThread = false;  // a host that takes every call from one thread
};

// A host that lets no second thread read: repack's work beside the hashing runs first, on
// the caller's thread.
class OneThreadFaultHost : public FaultHost {
 public:
  using FaultHost::FaultHost;
  bool readsFromSecondThread() const override { return false; }
};

class RepackOnAFullDisk : public ::testing::TestWithParam<FullDisk> {};

// A full disk is the output's fault, not the original's: the one line names the work file
// beside OUT and the system's reason, and says OUT was not written; every file is as it was.
// With the layout kept the whole original is copied on a thread of its own, under --relayout
// entry after entry.
TEST_P(RepackOnAFullDisk, NamesTheWorkFileAndTheReasonAndLeavesNoWorkFile) {
  ScratchDir dir;
  prepareRepack(dir);
  const auto before = snapshotTree(dir.path());
  FaultHost threads(dir.path());
  OneThreadFaultHost oneThread(dir.path());
  FaultHost& host = GetParam().oneThread ? oneThread : threads;
  host.failFrom(GetParam().call, 1);
  host.failWith(GetParam().call, ENOSPC);
  pack::RepackArguments arguments;
  arguments.folder = "GAME";
  arguments.output = "NEW.ARC";
  arguments.relayout = GetParam().relayout;
  const pack::CommandOutcome outcome = pack::runRepackCommand(host, arguments);
  EXPECT_EQ(outcome.status, 1);
  const std::string start = "torvex-pack: cannot write " + dir.path() + "/NEW-";
  const std::string end = ".$$$: No space left on device; NEW.ARC was not written\n";
  EXPECT_EQ(outcome.errors.substr(0, start.size()), start) << outcome.errors;
  ASSERT_GE(outcome.errors.size(), end.size()) << outcome.errors;
  EXPECT_EQ(outcome.errors.substr(outcome.errors.size() - end.size()), end) << outcome.errors;
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
  expectTree(snapshotTree(dir.path()), before);
  EXPECT_EQ(host.openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, RepackOnAFullDisk,
                         ::testing::Values(FullDisk{"CopyingTheWholeOriginal", HostCall::copy, false},
                                           FullDisk{"CopyingTheWholeOriginalOnOneThread", HostCall::copy, false, true},
                                           FullDisk{"CopyingEntryAfterEntry", HostCall::copy, true},
                                           FullDisk{"WritingTheEditedEntry", HostCall::write, false},
                                           FullDisk{"WritingEntryAfterEntry", HostCall::write, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever leaves repack early, an exception among it, leaves no work file: one for want of
// memory is told as such, any other goes on to the caller.
TEST(RepackStopped, ByAnExceptionLeavesNoWorkFile) {
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory);
    ScratchDir dir;
    prepareRepack(dir);
    const auto before = snapshotTree(dir.path());
    FaultHost host(dir.path());
    pack::RepackArguments arguments;
    arguments.folder = "GAME";
    arguments.output = "NEW.ARC";
    const pack::ProgressLine progress = [memory](const std::string&) {
      if (memory) throw std::bad_alloc();
      throw std::runtime_error("stopped");
    };
    if (memory) {
      const pack::CommandOutcome outcome = pack::runRepackCommand(host, arguments, progress);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.errors, "torvex-pack: not enough memory; NEW.ARC was not written\n");
    } else {
      EXPECT_THROW(pack::runRepackCommand(host, arguments, progress), std::runtime_error);
    }
    expectTree(snapshotTree(dir.path()), before);
    EXPECT_EQ(host.openDescriptors(), 0);
  }
}

}  // namespace
}  // namespace torvex::test
