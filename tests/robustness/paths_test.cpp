// Odd paths and locations, end to end with the real binary: each gives the message its
// failure is due, and nothing is written outside the output and temporary locations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/path.h"
#include "driver/messages.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

std::string text(MessageId id) { return std::string(messageText(id)); }

std::string withArgument(MessageId id, const std::string& argument) {
  std::string out = text(id);
  out.replace(out.find("%s"), 2, argument);
  return out;
}

std::string opened(const std::string& name) { return withArgument(MSG_OPEN, name); }
std::string named(const std::string& path) { return withArgument(MSG_OUTPUT_NAME, path); }

RunOptions in(const ScratchDir& dir) {
  RunOptions options;
  options.workingDirectory = dir.path();
  return options;
}

// A file that is converted is never replaced or removed on the way, also when its own name
// is that of its output or of its work file: the output or work file is then refused.
TEST(Paths, TheInputIsNeverItsOwnOutputOrWorkFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string console;
  };
  const std::string newline = text(MSG_NEWLINE);
  const Case cases[] = {
      // A raw image whose output takes its own name.
      {"SCREEN.BMP", rawImageFile({rawPicture(600, 300, 2)}),
       named("SCREEN.BMP") + newline + text(MSG_OUTPUT_OPEN_ERROR)},
      // An archive named as the work file of its entry 0, which is decoded where it lies: a
      // raw image in the temporary location (the current directory) ...
      {"A.$$$", archiveOf({rawImageFile({rawPicture(8, 4, 1)})}), named("A.BMP") + newline + text(MSG_WORK_OPEN_ERROR)},
      // ... other data beside its output.
      {"B.$$$", archiveOf({"other data"}), named("B.BIN") + newline + text(MSG_OUTPUT_OPEN_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir / c.name, c.bytes);
    const RunResult run = runTorvex({c.name}, in(dir));
    EXPECT_EQ(run.output, opened(c.name) + c.console);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(snapshotTree(dir.path()), (Files{{c.name, c.bytes}}));
  }
}

// Directory names in UTF-8 whose last byte is a Shift_JIS lead byte (入力 ends in 0x9B,
// 出力 too): the '/' behind them still ends the directory, so the input is found there and
// the outputs land there, not in the current directory.
TEST(Paths, SlashAfterALeadByteStillSeparates) {
  const std::string input = "\xE5\x85\xA5\xE5\x8A\x9B/";   // 入力/
  const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B/";  // 出力/
  EXPECT_EQ(splitPath(input + "A.DAT").directory, input);
  ScratchDir dir;
  makeDirectories(dir / input);
  makeDirectories(dir / output);
  const std::string archive = archiveOf({"other data"});
  writeFile(dir / (input + "A.DAT"), archive);
  const RunResult run = runTorvex({input + "a.dat", output}, in(dir));
  EXPECT_EQ(run.output, opened("A.DAT") + named(output + "A.BIN") + text(MSG_NEWLINE));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(snapshotTree(dir.path()), (Files{{input + "A.DAT", archive}, {output + "A.BIN", "other data"}}));
}

}  // namespace
}  // namespace torvex::test
