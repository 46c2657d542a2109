// Every single host call of a whole batch made to fail in turn: whatever call the medium
// refuses, the run does not crash, tells the user what the tool's messages say about that
// failure, exits with the status those messages earn, keeps every output it was about to
// replace (in place or in its .BAK), leaves its inputs as they were, closes every descriptor
// and leaves no work file behind but those it keeps on purpose.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/naming.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"
#include "support/console_text.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

// Outputs are written to work files of names of their own and renamed into place, an earlier
// output kept by a link; nothing is created by truncating a file under its final name, and
// no work file by removing what held its name.
constexpr HostCall KINDS[] = {HostCall::openRead, HostCall::createUniqueWork, HostCall::link,
                              HostCall::read,     HostCall::write,            HostCall::close,
                              HostCall::rename,   HostCall::remove,           HostCall::list,
                              HostCall::nameTaken};

const char* kindName(HostCall kind) {
  switch (kind) {
    case HostCall::openRead: return "openRead";
    case HostCall::createOutput: return "createOutput";
    case HostCall::createWork: return "createWork";
    case HostCall::createUniqueWork: return "createUniqueWork";
    case HostCall::link: return "link";
    case HostCall::read: return "read";
    case HostCall::write: return "write";
    case HostCall::copy: return "copy";
    case HostCall::close: return "close";
    case HostCall::rename: return "rename";
    case HostCall::remove: return "remove";
    case HostCall::list: return "list";
    case HostCall::nameTaken: return "nameTaken";
    case HostCall::count: break;
  }
  return "?";
}

// One host call as the run made it: its kind, the path it named (or the path of the
// descriptor it used) and whether that descriptor was opened for reading.
struct Call {
  HostCall kind;
  std::string path;
  bool onInput = false;
  std::string to = {};  // a rename's new name
};

// A FaultHost that also notes every call, so that a failing call can be told by its path.
// An archive is read on a thread of its own while the other calls go on, so the log is
// shared. Every kind of call but reads comes in a fixed order; the reads of an archive may
// come between those of a converter, so a failing read may hit either (no read failure is
// reported: either way only the checks that hold after any run apply).
class RecordingHost : public FaultHost {
 public:
  using FaultHost::FaultHost;
  std::vector<Call> log;

  int openRead(const std::string& path) override {
    logCall({HostCall::openRead, path, true});
    return remember(FaultHost::openRead(path), path, true);
  }
  int createOutput(const std::string& path) override {
    logCall({HostCall::createOutput, path});
    return remember(FaultHost::createOutput(path), path, false);
  }
  int createWork(const std::string& path, bool ownerOnly) override {
    logCall({HostCall::createWork, path});
    return remember(FaultHost::createWork(path, ownerOnly), path, false);
  }
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override {
    logCall({HostCall::createUniqueWork, base});
    return remember(FaultHost::createUniqueWork(base, extension, ownerOnly, path), path, false);
  }
  long readAt(int fd, void* buffer, std::size_t size, int64_t offset) override {
    note(HostCall::read, fd);
    return FaultHost::readAt(fd, buffer, size, offset);
  }
  long writeAt(int fd, const void* data, std::size_t size, int64_t offset) override {
    note(HostCall::write, fd);
    return FaultHost::writeAt(fd, data, size, offset);
  }
  int closeFile(int fd) override {
    note(HostCall::close, fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      descriptors_.erase(fd);
    }
    return FaultHost::closeFile(fd);
  }
  bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                  std::string& path) override {
    logCall({HostCall::link, from});
    return FaultHost::linkUnique(from, base, extension, path);
  }
  RenameOutcome renameFile(const std::string& from, const std::string& to) override {
    logCall({HostCall::rename, from, false, to});
    return FaultHost::renameFile(from, to);
  }
  int removeFile(const std::string& path) override {
    logCall({HostCall::remove, path});
    return FaultHost::removeFile(path);
  }
  bool nameTaken(const std::string& path) override {
    logCall({HostCall::nameTaken, path});
    return FaultHost::nameTaken(path);
  }
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override {
    logCall({HostCall::list, directory});
    return FaultHost::listDirectory(directory, names);
  }

 private:
  void logCall(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back(std::move(call));
  }
  int remember(int fd, const std::string& path, bool forReading) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd != -1) descriptors_[fd] = {path, forReading};
    return fd;
  }
  void note(HostCall kind, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) {
      log.push_back({kind, "?"});
    } else {
      log.push_back({kind, found->second.first, found->second.second});
    }
  }
  std::mutex mutex_;
  std::map<int, std::pair<std::string, bool>> descriptors_;
};

// ---- The input set ----

// in/MIX.ARC: a raw image larger than the output buffer (entry 0), a BMP entry of two
// members (1), other data (2) and an entry without coded data (3). in/SEQ.BIN: a BMP
// sequence of two members. in/RAW1.BIN, in/RAW2.BIN: raw images, the second of two pictures.
// The archive needs several reads of the input buffer, and the raw image of entry 0 several
// writes of the output buffer, as work file and as picture.
struct InputSet {
  Files inputs;
  // Outputs of earlier runs, each to be moved to its .BAK before it is replaced.
  Files backedUp;
  // Outputs of earlier runs that raw images replace without a backup.
  Files replaced;
};

const InputSet& inputSet() {
  static const InputSet set = [] {
    InputSet s;
    const std::string bigRaw = rawImageFile({rawPicture(600, 480, 3)});
    BmpMemberShape first;
    first.width = 40;
    first.height = 24;
    BmpMemberShape second;
    second.width = 9;
    second.height = 7;
    second.bitCount = 24;
    second.blockSize = 0;
    second.seed = 5;
    const std::string bmpEntry = buildBmpSequence({buildBmpMember(first), buildBmpMember(second)});
    std::string other;
    for (int i = 0; i < 5000; ++i) other += static_cast<char>('a' + i % 23);
    FixtureEntry empty;
    empty.packedSize = 0;
    s.inputs["in/MIX.ARC"] = buildArchive({codedEntry(lzssEncode(bigRaw)), codedEntry(lzssEncode(bmpEntry)),
                                           codedEntry(lzssEncode(other)), empty});

    BmpMemberShape seqFirst;
    seqFirst.width = 64;
    seqFirst.height = 32;
    seqFirst.seed = 9;
    BmpMemberShape seqSecond;
    seqSecond.width = 13;
    seqSecond.height = 5;
    seqSecond.bitCount = 4;
    seqSecond.blockSize = 64;
    s.inputs["in/SEQ.BIN"] = buildBmpSequence({buildBmpMember(seqFirst), buildBmpMember(seqSecond)});
    s.inputs["in/RAW1.BIN"] = rawImageFile({rawPicture(320, 200, 7)});
    s.inputs["in/RAW2.BIN"] = rawImageFile({rawPicture(16, 8, 1), rawPicture(5, 3, 2)});

    for (const char* name : {"MIX_00.BMP", "MIX_00.BIN", "MIX_01.BMP", "MIX_01_01.BMP", "MIX_02.BIN",
                             "MIX_03.BIN", "SEQ.BMP", "SEQ_01.BMP"}) {
      s.backedUp[std::string("out/") + name] = std::string("earlier ") + name;
    }
    s.replaced["out/RAW1.BMP"] = "earlier RAW1.BMP";
    return s;
  }();
  return set;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool isWorkFile(const std::string& path) { return endsWith(path, EXT_WORK.data()); }

std::string backupOf(const std::string& output) {
  return output.substr(0, output.rfind('.')) + std::string(EXT_BACKUP);
}

struct RunOutcome {
  int status = -1;
  std::string console;
  int openDescriptors = 0;
  Files files;
  std::vector<Call> log;
  std::array<int, static_cast<int>(HostCall::count)> calls{};
};

// What the tool's messages say about a failing call.
struct Expected {
  std::string message;               // printed in the run; empty: none is due
  bool endsRun = false;              // the batch stops there: nothing but a line end follows
  std::set<std::string> keptWorkFiles;  // work files the tool leaves on purpose
};

Expected expectationFor(const Call& call) {
  const std::string& path = call.path;
  switch (call.kind) {
    case HostCall::openRead:
      return {text(MSG_INPUT_OPEN_ERROR), true, {}};
    case HostCall::createOutput:
    case HostCall::createUniqueWork:
      // An entry's work file in the temporary location ends the batch. An output's work file
      // is an output that cannot be created: a raw image ends the batch, a member of a BMP
      // sequence only its file.
      if (startsWith(path, "tmp/")) return {text(MSG_WORK_OPEN_ERROR), true, {}};
      return {text(MSG_OUTPUT_OPEN_ERROR), false, {}};
    case HostCall::createWork:
      return {text(startsWith(path, "tmp/") ? MSG_WORK_OPEN_ERROR : MSG_OUTPUT_OPEN_ERROR), true, {}};
    case HostCall::write:
    case HostCall::close:
      // A work file that could not be written whole is removed.
      if (call.onInput) return {};
      if (startsWith(path, "tmp/")) return {text(MSG_TEMP_DISK_FULL), true, {}};
      return {text(MSG_WRITE_ERROR), true, {}};
    case HostCall::rename:
      // A work file that cannot take its output's name is an output that cannot be created,
      // and is removed; an output whose backup cannot take the .BAK name stays in place
      // unsaved, and the batch stops.
      if (endsWith(call.to, EXT_BACKUP.data())) {
        return {withArgument(MSG_RENAME_REFUSED, call.to) + text(MSG_WIN95_NOTE), true, {}};
      }
      return {text(MSG_OUTPUT_OPEN_ERROR), false, {}};
    case HostCall::link:  // the backup is then a copy
    case HostCall::remove:
      return {"", false, {path}};  // nothing more can be done about it
    case HostCall::list:
      return {withArgument(MSG_NOT_FOUND, "IN/*.*"), true, {}};
    case HostCall::read:       // read errors look like the end of the file
    case HostCall::nameTaken:  // a look-up that cannot tell makes the backup try a move
    case HostCall::copy:       // torvex copies nothing between files
    case HostCall::count:
      break;
  }
  return {};
}

// The message is printed, the status is a failure's, and a failure that ends the batch is
// the last thing printed (a raw image still ends its line).
void checkReported(const RunOutcome& run, const Expected& expected) {
  if (expected.message.empty()) return;
  EXPECT_EQ(run.status, 1);
  const std::size_t at = run.console.rfind(expected.message);
  if (at == std::string::npos) {
    ADD_FAILURE() << "not reported: " << run.console;
  } else if (expected.endsRun) {
    const std::string rest = run.console.substr(at + expected.message.size());
    EXPECT_TRUE(rest.empty() || rest == text(MSG_NEWLINE)) << "the run went on after the failure: " << run.console;
  }
}

bool printedAFailure(const std::string& console) {
  for (MessageId id : {MSG_READ_ERROR, MSG_WRITE_ERROR, MSG_NO_MEMORY, MSG_OUTPUT_OPEN_ERROR,
                       MSG_INPUT_OPEN_ERROR, MSG_WORK_OPEN_ERROR, MSG_TEMP_DISK_FULL}) {
    if (console.find(text(id)) != std::string::npos) return true;
  }
  // The texts with arguments, by the longer of their fixed ends.
  for (MessageId id : {MSG_RANGE_HINT, MSG_NOT_FOUND, MSG_RENAME_REFUSED}) {
    const std::string t = text(id);
    const std::string head = t.substr(0, t.find('%'));
    const std::string tail = t.substr(t.rfind('%') + 2);
    if (console.find(head.size() > tail.size() ? head : tail) != std::string::npos) return true;
  }
  return false;
}

// A call that fails: the n-th of its kind, or (a medium that stays broken) every one from
// the n-th on.
struct Failing {
  HostCall kind;
  int n;
  bool fromThenOn;
};

RunOutcome runOnce(const std::vector<std::string>& options, std::optional<Failing> failing) {
  ScratchDir dir;
  makeDirectories(dir / "in");
  makeDirectories(dir / "out");
  makeDirectories(dir / "tmp");
  const InputSet& set = inputSet();
  for (const Files* files : {&set.inputs, &set.backedUp, &set.replaced}) {
    for (const auto& [name, bytes] : *files) writeFile(dir / name, bytes);
  }
  RecordingHost host(dir.path());
  host.environmentTable["TMP"] = "tmp/";
  if (failing && failing->fromThenOn) host.failFrom(failing->kind, failing->n);
  if (failing && !failing->fromThenOn) host.failCall(failing->kind, failing->n);
  Console console{host};
  std::vector<std::string> words = options;
  words.push_back("in/*.*");
  words.push_back("out/");
  RunOutcome outcome;
  outcome.status = runBatch(parseCommandLine(words), host, console);
  outcome.console = host.console;
  outcome.openDescriptors = host.openDescriptors();
  outcome.files = snapshotTree(dir.path());
  outcome.log = host.log;
  for (HostCall kind : KINDS) outcome.calls[static_cast<int>(kind)] = host.calls(kind);
  return outcome;
}

// The checks that hold after any run, failing or not.
void checkInvariants(const RunOutcome& run, const Expected& expected) {
  const InputSet& set = inputSet();
  EXPECT_NE(run.status, 130);
  EXPECT_EQ(run.status, printedAFailure(run.console) ? 1 : 0) << run.console;
  EXPECT_EQ(run.openDescriptors, 0);
  for (const auto& [name, bytes] : set.inputs) {
    const auto found = run.files.find(name);
    EXPECT_TRUE(found != run.files.end() && found->second == bytes) << name << " changed";
  }
  for (const auto& [name, bytes] : set.backedUp) {
    const auto inPlace = run.files.find(name);
    const auto inBackup = run.files.find(backupOf(name));
    const bool kept = (inPlace != run.files.end() && inPlace->second == bytes) ||
                      (inBackup != run.files.end() && inBackup->second == bytes);
    EXPECT_TRUE(kept) << "the earlier " << name << " is lost";
  }
  for (const auto& [name, bytes] : run.files) {
    EXPECT_TRUE(startsWith(name, "in/") || startsWith(name, "out/") || startsWith(name, "tmp/"))
        << name << " written outside the output and temporary locations";
    if (startsWith(name, "in/")) {
      EXPECT_TRUE(set.inputs.count(name) != 0) << name << " written among the inputs";
    }
    if (isWorkFile(name)) {
      EXPECT_TRUE(expected.keptWorkFiles.count(name) != 0) << name << " left behind";
    }
  }
}

class FaultInjection : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FaultInjection, EveryFailingHostCallIsHandled) {
  const std::vector<std::string>& options = GetParam();
  const RunOutcome healthy = runOnce(options, std::nullopt);
  ASSERT_EQ(healthy.status, 0) << healthy.console;
  checkInvariants(healthy, {});
  // The run touches every kind of call (work files are removed only after a conversion,
  // which -X leaves out), and needs several buffers' worth of reads and writes.
  const bool converts = options != std::vector<std::string>{"-X"};
  for (HostCall kind : KINDS) {
    if (kind != HostCall::remove || converts) {
      EXPECT_GT(healthy.calls[static_cast<int>(kind)], 0) << kindName(kind);
    }
  }
  EXPECT_GE(healthy.calls[static_cast<int>(HostCall::read)], 8);
  EXPECT_GT(healthy.calls[static_cast<int>(HostCall::write)], 8);

  for (HostCall kind : KINDS) {
    const int count = healthy.calls[static_cast<int>(kind)];
    for (int n = 1; n <= count; ++n) {
      // The run up to the failing call is the healthy one, so the call is known by its path.
      int seen = 0;
      const Call* failing = nullptr;
      for (const Call& call : healthy.log) {
        if (call.kind == kind && ++seen == n) {
          failing = &call;
          break;
        }
      }
      ASSERT_NE(failing, nullptr);
      const Expected expected = expectationFor(*failing);
      // A disk that fills up or a medium that stops answering stays so.
      const bool lasting = kind == HostCall::read || kind == HostCall::write;
      for (const bool fromThenOn : {false, true}) {
        if (fromThenOn && !lasting) continue;
        SCOPED_TRACE(std::string(kindName(kind)) + (fromThenOn ? " from #" : " #") + std::to_string(n) + " on " +
                     failing->path);
        const RunOutcome run = runOnce(options, Failing{kind, n, fromThenOn});
        checkInvariants(run, expected);
        checkReported(run, expected);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OptionSets, FaultInjection,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-A"},
                                           std::vector<std::string>{"-R"}, std::vector<std::string>{"-A", "-R"},
                                           std::vector<std::string>{"-X"}),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& option : info.param) name += option.substr(1);
                           return name.empty() ? std::string("Plain") : name;
                         });

}  // namespace
}  // namespace torvex::test
