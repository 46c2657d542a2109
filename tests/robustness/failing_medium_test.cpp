// Single failures of the medium that once went unreported or cost an output of an earlier
// run, each run in-process over a host that fails the one call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/messages.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

std::string text(MessageId id) { return std::string(messageText(id)); }

std::string withArgument(MessageId id, const std::string& argument) {
  std::string out = text(id);
  out.replace(out.find("%s"), 2, argument);
  return out;
}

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

}  // namespace
}  // namespace torvex::test
