// The batch driver, run as the real binary: usage, pattern expansion, refusals, files passed
// over, Ctrl-C between files and the exit statuses.
#include "driver/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/path.h"
#include "convert/converters.h"
#include "report/messages.h"
#include "support/console_text.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::runTorvex;
using test::ScratchDir;
using test::snapshotTree;
using test::writeFile;

using test::opened;
using test::text;
std::string unknown() { return text(MSG_UNKNOWN_FILE); }
std::string notFound(const std::string& pattern) { return test::withArgument(MSG_NOT_FOUND, pattern); }

// Words made only of options leave nothing to work on. /FOO.BIN, with a single leading slash,
// counts as an option too, whereas the longer path in AbsolutePathsWork is taken as a file.
TEST(Usage, NoFileArgumentPrintsTheBannerAndExits255) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"-A"}, {"-N3-4", "/R"}, {"/FOO.BIN"}}) {
    const auto result = runTorvex(words);
    EXPECT_EQ(result.output, text(MSG_USAGE));
    EXPECT_EQ(result.exitStatus, 255);
  }
}

TEST(Patterns, NothingMatchingPrintsThePatternUpperCased) {
  ScratchDir dir;
  const auto result = runTorvex({"c:\\data\\*.bin"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(result.output, notFound("C:\\DATA\\*.BIN"));
  EXPECT_EQ(result.exitStatus, 1);
  // The %s must come back as text, upper-cased to %S, so the pattern may not be used as a format
  // string.
  const auto missingDir = runTorvex({"nowhere/x%s.bin"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(missingDir.output, notFound("NOWHERE/X%S.BIN"));
}

TEST(Patterns, ExpandsQuotedWildcardsInByteOrderIgnoringCase) {
  ScratchDir dir;
  test::makeDirectories(dir / "disc/sub.dat");
  writeFile(dir / "disc/b.dat", "not a picture file");
  writeFile(dir / "disc/A.DAT", "not a picture file");
  writeFile(dir / "disc/.hidden.dat", "not a picture file");
  writeFile(dir / "disc/c.txt", "not a picture file");
  // The match ignores case, and passes over the directory sub.dat and the dot file though both end
  // in .dat. An option may follow the pattern, and files of unknown kind leave the exit status at
  // 0.
  const auto result = runTorvex({"disc/*.DAT", "-A"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(result.output, opened("A.DAT") + unknown() + opened("b.dat") + unknown());
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(Patterns, AbsolutePathsWork) {
  ScratchDir dir;
  writeFile(dir / "X.DAT", "not a picture file");
  // The lower-case word finds X.DAT, which prints under its stored name. The word ending in a
  // slash names the output directory, so it is not looked up as a pattern.
  const auto result = runTorvex({dir / "x.dat", dir.path() + "/"});
  EXPECT_EQ(result.output, opened("X.DAT") + unknown());
}

// On Windows a drive letter names a drive: wine's Z: is the Linux root, so a scratch
// directory is reached through it with either separator, and outputs are written there.
TEST(Patterns, DriveLettersNameDrivesOnWindows) {
  if (!test::testingWindowsBinary()) GTEST_SKIP() << "on Linux a drive letter is text, part of the name";
  ScratchDir dir;
  test::makeDirectories(dir / "in");
  test::makeDirectories(dir / "out");
  const std::string picture = test::rawImageFile({test::rawPicture(4, 2, 1)});
  writeFile(dir / "in/X.BIN", picture);
  std::string drivePath = "Z:" + dir.path();
  std::replace(drivePath.begin(), drivePath.end(), '/', '\\');
  const auto result = runTorvex({drivePath + "\\in/*.bin", drivePath + "\\out\\"});
  // The output path prints in upper case, while the input prints as it is stored.
  EXPECT_EQ(result.output, opened("X.BIN") + "-->" + upperAscii(drivePath + "\\out\\X.BMP") + text(MSG_NEWLINE));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(snapshotTree(dir / "out").count("X.BMP"), 1u);
}

TEST(Patterns, NamesPrintAsStored) {
  ScratchDir dir;
  // Percent signs must print literally, and the 0x5C byte, a backslash in ASCII, must stay part of
  // the name. The expected order puts '1' (0x31) before 0x83, as comparing unsigned bytes does.
  const std::string names[] = {"100%d %s.bin", "\x83\x5C\x83\x74\x83\x67.bin"};
  for (const std::string& name : names) writeFile(dir / test::hostName(name), "not a picture file");
  const auto result = runTorvex({"*.bin"}, {.workingDirectory = dir.path()});
  EXPECT_EQ(result.output, opened(names[0]) + unknown() + opened(names[1]) + unknown());
}

TEST(Dispatch, ShortFilesArePassedOverAndUnknownKindsReported) {
  ScratchDir dir;
  writeFile(dir / "1.BIN", std::string("BM") + std::string(9, '\0'));               // 11 bytes
  writeFile(dir / "2.BIN", test::bytes({12, 0, 0, 0, 0x0D, 4, 0, 0, 0, 0, 0, 0}));  // 12, 1037
  writeFile(dir / "3.BIN", "");
  const auto result = runTorvex({"*.BIN"}, {.workingDirectory = dir.path()});
  // Kinds are told from 12 bytes, so the 11-byte and empty files get only their opening line, even
  // though the first starts with BM. The second is long enough to classify, but 1037 is not the
  // 1036 of a raw image.
  EXPECT_EQ(result.output, opened("1.BIN") + opened("2.BIN") + unknown() + opened("3.BIN"));
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(Dispatch, ClassifiesByTheFirstTwelveBytes) {
  struct Case {
    std::string header;
    FileKind kind;
  };
  // A raw image starts with 12 and 1036 as 32-bit numbers, low byte first; the 9s after them must
  // not matter. In the last case the fourth byte adds 2^24 to the 12, so a comparison of the low
  // bytes alone would pass it wrongly.
  const Case cases[] = {
      {std::string("elfpak\x1A", 7) + test::bytes({0xFF, 1, 0, 0, 0}), KIND_ARCHIVE},
      {std::string("elfpak\x1B", 7) + test::bytes({0, 1, 0, 0, 0}), KIND_UNKNOWN},
      {"BM" + std::string(10, '\0'), KIND_BMP_SEQUENCE},
      {"Bm" + std::string(10, '\0'), KIND_UNKNOWN},
      {test::bytes({12, 0, 0, 0, 0x0C, 4, 0, 0, 9, 9, 9, 9}), KIND_RAW_IMAGE},
      {test::bytes({12, 0, 0, 1, 0x0C, 4, 0, 0, 0, 0, 0, 0}), KIND_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyHeader(reinterpret_cast<const uint8_t*>(c.header.data())), c.kind);
  }
}

TEST(Refusals, BackupMatchStopsTheRunWith255) {
  ScratchDir dir;
  writeFile(dir / "A.BIN", "not a picture file");
  writeFile(dir / "B.bak", "an earlier output");
  writeFile(dir / "C.BIN", "not a picture file");
  const auto before = snapshotTree(dir.path());
  const auto result = runTorvex({"*.*"}, {.workingDirectory = dir.path()});
  // A.BIN is handled before the match is reached, but C.BIN is never opened: the refusal ends the
  // run instead of skipping one file.
  EXPECT_EQ(result.output, opened("A.BIN") + unknown() + opened("B.bak") + text(MSG_BAK_REFUSED));
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

TEST(CtrlC, BetweenFilesStopsWith130AndOtherKeysAreSwallowed) {
  ScratchDir dir;
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) writeFile(dir / name, "not a picture file");
  // One key is read between files: x is dropped after A.BIN, and 0x03 stops the run after B.BIN.
  // Reading all waiting keys at once would already stop after A.BIN.
  const auto stopped = runTorvex({"*.BIN"}, {.workingDirectory = dir.path(), .standardInput = "x\x03"});
  EXPECT_EQ(stopped.output, opened("A.BIN") + unknown() + opened("B.BIN") + unknown() + text(MSG_ABORTED));
  EXPECT_EQ(stopped.exitStatus, 130);
  const auto keys = runTorvex({"*.BIN"}, {.workingDirectory = dir.path(), .standardInput = "ab"});
  EXPECT_EQ(keys.exitStatus, 0);
  EXPECT_EQ(keys.output, opened("A.BIN") + unknown() + opened("B.BIN") + unknown() + opened("C.BIN") + unknown());
}

TEST(CtrlC, ClosedStandardInputIsNoKey) {
  ScratchDir dir;
  writeFile(dir / "A.BIN", "not a picture file");
  // End of input must count neither as Ctrl-C nor as a reason to wait.
  const auto result = runTorvex({"*.BIN"}, {.workingDirectory = dir.path(), .standardInput = ""});
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(Arguments, VeryLongWordsNeitherCrashNorWrite) {
  ScratchDir dir;
  const std::string longName(5000, 'q');
  // The number of 3000 nines fits no integer type, and the directory name is 4000 characters long.
  // Neither may keep the missing pattern from being reported in full, and the output directory
  // must not be created when nothing matched.
  const auto result = runTorvex({longName + ".BIN", std::string(4000, 'd') + "/", "-N" + std::string(3000, '9')},
                                {.workingDirectory = dir.path()});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, notFound(std::string(5000, 'Q') + ".BIN"));
  EXPECT_TRUE(snapshotTree(dir.path()).empty());
}

}  // namespace
}  // namespace torvex
