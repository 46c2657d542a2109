// What torvex-pack says on success and on failure: the system's reason for a file it cannot
// open or create, the folder that is missing, the file a picture cannot be read from, and
// one line that sums a build up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

struct PackFailureCase {
  const char* name;
  std::vector<std::string> words;
  const char* line;  // the whole line on standard error
};

void PrintTo(const PackFailureCase& c, std::ostream* out) { *out << c.name; }

class PackFailureLines : public ::testing::TestWithParam<PackFailureCase> {};

TEST_P(PackFailureLines, NameTheFileAndTheReason) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("the reasons are the POSIX host's texts");
  const PackFailureCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "A.BIN", rawImageFile({rawPicture(4, 2, 1)}));
  writeFile(dir / "TEXT.TXT", "no picture");
  makeDirectories(dir / "SUB");
  const RunResult run = runTorvexPack(c.words, inDirectory(dir));
  EXPECT_EQ(run.errors, std::string("torvex-pack: ") + c.line + "\n");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackFailureLines,
    ::testing::Values(
        PackFailureCase{"BuildInputMissing", {"build", "NEW.ARC", "A.BIN", "NOPE.BIN"},
                        "cannot open NOPE.BIN: No such file or directory"},
        PackFailureCase{"BuildInputIsAFolder", {"build", "NEW.ARC", "SUB"}, "cannot open SUB: Is a directory"},
        PackFailureCase{"BuildIntoAMissingFolder", {"build", "nodir/E.ARC", "A.BIN"},
                        "cannot create nodir/E.ARC: the folder nodir/ does not exist"},
        PackFailureCase{"BuildLikeMissing", {"build", "NEW.ARC", "A.BIN", "--like", "OLD.ARC"},
                        "cannot open OLD.ARC: No such file or directory"},
        PackFailureCase{"ListMissing", {"list", "NOPE.ARC"}, "cannot open NOPE.ARC: No such file or directory"},
        PackFailureCase{"PictureEditedMissing", {"picture", "NOPE.BMP", "--into", "A.BIN"},
                        "cannot open NOPE.BMP: No such file or directory"},
        PackFailureCase{"PictureEditedNoPicture", {"picture", "TEXT.TXT", "--into", "A.BIN"},
                        "TEXT.TXT: the edited picture cannot be read: it is neither a BMP nor a PNG file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A build that succeeds says what it wrote, and where the file it replaced went.
// A usage error points at the help of the subcommand it was made in.
TEST(PackUsage, PointsAtTheSubcommandsHelp) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"repack"}, "torvex-pack: DIR is required\nRun 'torvex-pack repack --help' for the usage.\n"},
      {{"unpack", "--bogus", "X.ARC"},
       "torvex-pack: The following argument was not expected: --bogus\nRun 'torvex-pack unpack --help' for the "
       "usage.\n"},
      {{"list"}, "torvex-pack: ARCHIVE is required\nRun 'torvex-pack list --help' for the usage.\n"},
      {{"frob"}, "torvex-pack: A subcommand is required\nRun 'torvex-pack --help' for the usage.\n"},
  };
  for (const auto& [words, errors] : cases) {
    const RunResult run = runTorvexPack(words);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, errors);
  }
}

TEST(PackBuild, SumsUpWhatItWrote) {
  ScratchDir dir;
  writeFile(dir / "A.BIN", "some data");
  writeFile(dir / "B.BIN", "more data");
  const RunResult first = runTorvexPack({"build", "NEW.ARC", "A.BIN", "B.BIN"}, inDirectory(dir));
  EXPECT_EQ(first.output, "built NEW.ARC: 2 entries, 4,096 bytes\n");
  EXPECT_EQ(first.exitStatus, 0);
  const RunResult again = runTorvexPack({"build", "NEW.ARC", "A.BIN"}, inDirectory(dir));
  EXPECT_EQ(again.output, "built NEW.ARC: 1 entry, 2,048 bytes; the old file kept as NEW.BAK\n");
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(readFile(dir / "NEW.BAK").size(), 4096u);  // two entries, a sector each
}

}  // namespace
}  // namespace torvex::test
