// Single failures of the medium that once went unreported or cost an output of an earlier
// run, each run in-process over a host that fails the one call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/console_text.h"

namespace torvex::test {
namespace {

struct Batch {
  int status = -1;
  std::string console;
};

Batch run(FaultHost& host, const std::vector<std::string>& words) {
  Console console{host};
  Batch batch;
  batch.status = runBatch(parseCommandLine(words), host, console);
  batch.console = host.console;
  return batch;
}

TEST(FailingMedium, DirectoryThatCannotBeListedIsReportedAsNothingFound) {
  ScratchDir dir;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) writeFile(dir / name, "not a picture file");
  FaultHost host(dir.path());
  host.failCall(HostCall::list, 1);
  const Batch batch = run(host, {"*.DAT"});
  EXPECT_EQ(batch.console, withArgument(MSG_NOT_FOUND, "*.DAT"));
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(host.calls(HostCall::list), 1);
}

// Outputs of an earlier run that are there but cannot be opened for reading (every open
// after the input's own fails) are moved to their backup all the same, never replaced unsaved.
TEST(FailingMedium, OutputThatCannotBeOpenedIsStillBackedUp) {
  struct Case {
    const char* input;
    std::string bytes;
    const char* output;
    const char* backup;
  };
  const Case cases[] = {
      {"A.DAT", archiveOf({"decoded entry"}), "A.BIN", "A.BAK"},
      {"S.DAT", buildBmpSequence({buildBmpMember({})}), "S.BMP", "S.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    writeFile(dir / c.input, c.bytes);
    writeFile(dir / c.output, "earlier output");
    FaultHost host(dir.path());
    host.failFrom(HostCall::openRead, 2);  // the input's one open succeeds
    const Batch batch = run(host, {c.input});
    EXPECT_EQ(batch.status, 0) << batch.console;
    EXPECT_EQ(readFile(dir / c.backup), "earlier output");
    EXPECT_NE(readFile(dir / c.output), "earlier output");
  }
}

// An output whose move to its backup fails (for any reason but the refusal the second try
// is for) stays in place: the batch stops with the refusal's message instead of replacing it.
TEST(FailingMedium, OutputThatCannotBeBackedUpIsNotReplaced) {
  struct Case {
    const char* input;
    std::string bytes;
    const char* output;
  };
  const Case cases[] = {
      {"A.DAT", archiveOf({"decoded entry"}), "A.BIN"},
      {"S.DAT", buildBmpSequence({buildBmpMember({})}), "S.BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    writeFile(dir / c.input, c.bytes);
    writeFile(dir / "Z.DAT", c.bytes);  // never reached
    writeFile(dir / c.output, "earlier output");
    FaultHost host(dir.path());
    host.failCall(HostCall::rename, 1);
    const Batch batch = run(host, {"*.DAT"});
    EXPECT_EQ(batch.console, withArgument(MSG_OPEN, c.input) + withArgument(MSG_OUTPUT_NAME, c.output) +
                                 withArgument(MSG_RENAME_REFUSED, std::string(c.input, 1) + ".BAK") +
                                 text(MSG_WIN95_NOTE));
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(snapshotTree(dir.path()),
              (std::map<std::string, std::string>{
                  {c.input, c.bytes}, {"Z.DAT", c.bytes}, {c.output, "earlier output"}}));
  }
}

}  // namespace
}  // namespace torvex::test
