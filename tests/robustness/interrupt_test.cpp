// Ctrl-C as a signal, sent to the real binary while it converts: the entry or member under
// way is finished, the run stops at the next poll with its message and status 130, and no
// work file is left anywhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"
#include "support/console_text.h"

namespace torvex::test {
namespace {

constexpr int UNITS = 2000;

// The input is made by the test that runs it, not when the table is registered, which every
// process of the test binary does.
struct InterruptCase {
  const char* name;
  const char* file;
  std::string (*bytes)();
  std::string stopAfter;  // the signal goes when the console shows this
};

// Raw images (decoded into the temporary location, then converted) take turns with other
// data (decoded beside its output, then renamed), so both kinds of work file are in play.
std::string manyEntries() {
  const FixtureEntry raw = codedEntry(lzssEncode(rawImageFile({rawPicture(64, 48, 4)})));
  const FixtureEntry other = codedEntry(lzssEncode(std::string(3000, 'o') + "data"));
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < UNITS; ++i) entries.push_back(i % 2 == 0 ? raw : other);
  return buildArchive(entries);
}

std::string manyMembers() {
  BmpMemberShape shape;
  shape.width = 32;
  shape.height = 16;
  return buildBmpSequence(std::vector<std::string>(UNITS, buildBmpMember(shape)));
}

std::vector<InterruptCase> interruptCases() {
  return {
      {"ArchiveEntries", "MANY.ARC", manyEntries, withArgument(MSG_OUTPUT_NAME, "OUT/MANY_03.BIN")},
      {"SequenceMembers", "MANY.BIN", manyMembers, withArgument(MSG_OUTPUT_NAME, "OUT/MANY_03.BMP")},
  };
}

// The run in a directory of its own: the input, out/ for the outputs, tmp/ as TMP.
struct Converted {
  ScratchDir dir;
  RunResult result;
};

void convert(Converted& run, const InterruptCase& c, const std::string& bytes, int signal) {
  makeDirectories(run.dir / "out");
  makeDirectories(run.dir / "tmp");
  writeFile(run.dir / c.file, bytes);
  RunOptions options;
  options.workingDirectory = run.dir.path();
  options.environment["TMP"] = "tmp/";
  options.signal = signal;
  options.signalWhenOutputShows = c.stopAfter;
  run.result = runTorvex({c.file, "out/"}, options);
}

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, StopsAtTheNextPollWithTheUnitUnderWayFinished) {
  const InterruptCase& c = GetParam();
  const std::string bytes = c.bytes();
  Converted whole;
  convert(whole, c, bytes, 0);
  ASSERT_EQ(whole.result.exitStatus, 0) << whole.result.output.substr(0, 2000);
  const std::map<std::string, std::string> complete = snapshotTree(whole.dir / "out");
  ASSERT_EQ(complete.size(), static_cast<std::size_t>(UNITS));

  // A terminal hanging up and a plain kill stop the run as Ctrl-C does, each with 128 + its
  // number as the status.
  // (The Windows tool under wine knows Ctrl-C only.)
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (signal != SIGINT && testingWindowsBinary()) continue;
    SCOPED_TRACE(signal);
    Converted stopped;
    convert(stopped, c, bytes, signal);
    ASSERT_TRUE(stopped.result.signalled);
    EXPECT_EQ(stopped.result.exitStatus, 128 + signal);

    // The console is the healthy run's up to a finished unit, then the message: the unit whose
    // name was shown when the signal came was finished, and no other was begun. (A sequence
    // polls before it ends a member's line; the message starts on a line of its own.)
    const std::string& console = stopped.result.output;
    const std::string aborted = text(MSG_ABORTED);
    ASSERT_GE(console.size(), aborted.size());
    ASSERT_EQ(console.substr(console.size() - aborted.size()), aborted) << console.substr(0, 2000);
    const std::string before = console.substr(0, console.size() - aborted.size());
    EXPECT_EQ(whole.result.output.substr(0, before.size()), before);
    const std::string lastLine = before.substr(before.rfind('\n') + 1);
    EXPECT_TRUE(lastLine.empty() || lastLine.rfind("-->", 0) == 0) << lastLine;
    EXPECT_GE(before.size(), stopped.result.outputWhenSignalled);

    // Every output named is complete, and there is no other; it stopped well before the end.
    const std::map<std::string, std::string> left = snapshotTree(stopped.dir / "out");
    std::size_t announced = 0;
    for (std::size_t at = before.find("-->"); at != std::string::npos; at = before.find("-->", at + 3)) ++announced;
    EXPECT_EQ(left.size(), announced);
    EXPECT_LT(left.size(), complete.size() / 2);
    for (const auto& [name, bytes] : left) {
      const auto found = complete.find(name);
      EXPECT_TRUE(found != complete.end() && found->second == bytes) << name << " is not complete";
    }
    EXPECT_TRUE(snapshotTree(stopped.dir / "tmp").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Interrupt, ::testing::ValuesIn(interruptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// torvex-pack build stopped by each signal as it writes its work file (strace sends the
// signal at the first write, so that the run is surely under way): the status is 128 + the
// signal's number, the work file is gone and OUT is as it was.
TEST(PackInterrupt, EachStoppingSignalLeavesNoWorkFile) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("strace traces Linux processes");
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  struct Stopping {
    const char* name;
    int number;
  };
  const Stopping signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  std::string text;
  for (int i = 0; text.size() < 3000000; ++i) text += "line " + std::to_string(i * 7919L % 100003) + "\n";
  for (const Stopping& stopping : signals) {
    SCOPED_TRACE(stopping.name);
    ScratchDir dir;
    writeFile(dir / "A.TXT", text);
    writeFile(dir / "K.ARC", "the earlier archive");
    RunOptions options = inDirectory(dir);
    options.binary = strace;
    // LeakSanitizer cannot work under a tracer; a sanitizer build checks leaks elsewhere.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    const RunResult run = runTorvex({"-f", "-qq", "-o", "/dev/null", "-e",
                                     std::string("inject=pwrite64:signal=") + stopping.name + ":when=1",
                                     torvexPackBinary(), "build", "K.ARC", "A.TXT"},
                                    options);
    const int number = stopping.number;
    EXPECT_EQ(run.exitStatus, 128 + number) << run.errors;
    EXPECT_EQ(run.errors, "torvex-pack: interrupted; K.ARC was not written\n");
    EXPECT_EQ(snapshotTree(dir.path()), (std::map<std::string, std::string>{{"A.TXT", text}, {"K.ARC", "the earlier archive"}}));
  }
}

}  // namespace
}  // namespace torvex::test
