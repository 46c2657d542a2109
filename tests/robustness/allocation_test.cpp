// Every buffer of a whole batch refused in turn: the tool obtains its buffers without
// throwing, so each refusal is reported as a shortage of memory (never as a file that cannot
// be opened or created), or is met by a smaller way of working with the same outputs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/console_text.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace {

// Buffers are the only arrays the tool asks for without throwing: counting those calls counts
// its buffers, and the one numbered refuseAt is refused.
std::atomic<long> buffersAskedFor{0};
std::atomic<long> refuseAt{0};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  const long n = ++buffersAskedFor;
  if (n == refuseAt.load()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

struct Outcome {
  int status = -1;
  std::string console;
  Files files;
  int openDescriptors = 0;
  long buffers = 0;
};

Outcome runRefusing(long n) {
  ScratchDir dir;
  makeDirectories(dir / "in");
  makeDirectories(dir / "out");
  makeDirectories(dir / "tmp");
  BmpMemberShape member;
  member.width = 40;
  member.height = 20;
  const std::string members = buildBmpSequence({buildBmpMember(member), buildBmpMember(member)});
  writeFile(dir / "in/A.ARC", archiveOf({rawImageFile({rawPicture(64, 32, 1)}), members, "other data"}));
  writeFile(dir / "in/B.BIN", members);
  writeFile(dir / "in/C.BIN", rawImageFile({rawPicture(32, 16, 2), rawPicture(16, 8, 3)}));
  FaultHost host(dir.path());
  host.environmentTable["TMP"] = "tmp/";
  Console console{host};
  const CommandLine commandLine = parseCommandLine({"-A", "in/*.*", "out/"});
  buffersAskedFor.store(0);
  refuseAt.store(n);
  Outcome outcome;
  outcome.status = runBatch(commandLine, host, console);
  refuseAt.store(0);
  outcome.buffers = buffersAskedFor.load();
  outcome.console = host.console;
  outcome.files = snapshotTree(dir.path());
  outcome.openDescriptors = host.openDescriptors();
  return outcome;
}

TEST(BufferRefused, EachInTurnIsAShortageOfMemory) {
  const Outcome healthy = runRefusing(0);
  ASSERT_EQ(healthy.status, 0) << healthy.console;
  // Per file an input buffer, per output a buffer, per entry a window and a group buffer,
  // per picture or member its pixels: a good many.
  ASSERT_GE(healthy.buffers, 20);
  int reported = 0;
  for (long n = 1; n <= healthy.buffers; ++n) {
    SCOPED_TRACE("buffer #" + std::to_string(n));
    const Outcome run = runRefusing(n);
    for (MessageId id : {MSG_INPUT_OPEN_ERROR, MSG_OUTPUT_OPEN_ERROR, MSG_WORK_OPEN_ERROR, MSG_READ_ERROR,
                         MSG_WRITE_ERROR, MSG_TEMP_DISK_FULL}) {
      EXPECT_EQ(run.console.find(text(id)), std::string::npos) << "message " << id << " in " << run.console;
    }
    EXPECT_EQ(run.openDescriptors, 0);
    for (const auto& [name, bytes] : run.files) {
      EXPECT_NE(name.substr(name.size() - 4), ".$$$") << name << " left behind";
    }
    if (run.status == 0) {
      // A ring of pieces for the decoding thread gives way to one piece on this thread.
      EXPECT_EQ(run.files, healthy.files);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.console.find(text(MSG_NO_MEMORY)), std::string::npos) << run.console;
      ++reported;
    }
  }
  EXPECT_GT(reported, healthy.buffers / 2);
}

}  // namespace
}  // namespace torvex::test
