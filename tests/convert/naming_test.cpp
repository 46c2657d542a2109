#include "convert/naming.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path.h"
#include "platform/file.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

using test::readFile;
using test::ScratchDir;
using test::snapshotTree;
using test::writeFile;

struct StemCase {
  const char* stem;
  const char* extension;
  int index;
  std::size_t keep;
  const char* expected;
};

class NumberedStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(NumberedStem, NumbersWhenIndexOrArchive) {
  const StemCase& c = GetParam();
  EXPECT_EQ(numberedStem(c.stem, c.extension, c.index, c.keep), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberedStem,
                         ::testing::Values(StemCase{"FOO", ".BIN", 0, 5, "FOO"},
                                           StemCase{"PICTURES", ".BIN", 3, 5, "PICTU_03"},
                                           StemCase{"ab", ".arc", 0, 5, "ab_00"},
                                           StemCase{"LONGNAME", ".DAT", 120, 5, "LONGN_120"},
                                           StemCase{"PICTURES", ".BIN", 1, 6, "PICTUR_01"},
                                           StemCase{"GAME", ".ARC", 7, 5, "GAME_07"},
                                           StemCase{"OPENI_03", ".$$$", 0, 5, "OPENI_03"},
                                           StemCase{"X", "", 9999, 5, "X_9999"},
                                           // ゲーム: 5 bytes would keep ム's lead byte alone,
                                           // which would take the '_' for its second byte.
                                           StemCase{"\x83\x51\x81\x5B\x83\x80", ".ARC", 0, 5,
                                                    "\x83\x51\x81\x5B_00"},
                                           StemCase{"A\x83\x51\x81\x5B\x83\x80", ".ARC", 1, 5,
                                                    "A\x83\x51\x81\x5B_01"},
                                           StemCase{"\x83\x51\x81\x5B\x83\x80", ".BIN", 2, 6,
                                                    "\x83\x51\x81\x5B\x83\x80_02"},
                                           // Half-width katakana are single bytes.
                                           StemCase{"\xB9\xDE\xB0\xD1\xC3\xDE", ".ARC", 0, 5,
                                                    "\xB9\xDE\xB0\xD1\xC3_00"}));

// The output location a command line gives for its output word.
OutputLocation lineWithOutput(const std::string& outputDirectory) {
  const PathParts parts = splitPath(outputDirectory);
  return {parts.drive, parts.directory};
}

TEST(OutputPathFor, UpperCasesTheNameButNotTheDirectory) {
  EXPECT_EQ(outputPathFor(lineWithOutput(""), "foo", ".bmp"), "FOO.BMP");
  EXPECT_EQ(outputPathFor(lineWithOutput("d:\\out\\"), "ab_00", EXT_BMP), "d:\\out\\AB_00.BMP");
  EXPECT_EQ(outputPathFor(lineWithOutput("low/"), "x", EXT_BIN), "low/X.BIN");
}

TEST(AnnounceOutput, PrintsThePathUpperCasedAndLeavesTheLineOpen) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  announceOutput(console, "low/dir\\PIC%1.BMP");
  EXPECT_EQ(host.console, "-->LOW/DIR\\PIC%1.BMP");
}

struct WorkCase {
  std::optional<std::string> tmp;
  std::optional<std::string> temp;
  const char* expected;
  std::optional<std::string> tmpdir = std::nullopt;
};

class TempWorkPath : public ::testing::TestWithParam<WorkCase> {};

TEST_P(TempWorkPath, FollowsTmpThenTempThenTmpdir) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  if (GetParam().tmp) host.environmentTable["TMP"] = *GetParam().tmp;
  if (GetParam().temp) host.environmentTable["TEMP"] = *GetParam().temp;
  if (GetParam().tmpdir) host.environmentTable["TMPDIR"] = *GetParam().tmpdir;
  EXPECT_EQ(tempWorkPath(host, "foo_01"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TempWorkPath,
    ::testing::Values(WorkCase{"C:\\TEMP", std::nullopt, "C:\\TEMP\\FOO_01.$$$"},
                      WorkCase{"C:\\TEMP\\", std::nullopt, "C:\\TEMP\\FOO_01.$$$"},
                      WorkCase{"/tmp", std::nullopt, "/tmp/FOO_01.$$$"},
                      WorkCase{"/tmp/", "/other/", "/tmp/FOO_01.$$$"},
                      WorkCase{std::nullopt, "D:\\W\\", "D:\\W\\FOO_01.$$$"},
                      WorkCase{"", "/other/", "FOO_01.$$$"},  // empty: the current directory
                      WorkCase{std::nullopt, std::nullopt, "FOO_01.$$$"},
                      WorkCase{"dir\x83\x5C", std::nullopt, "dir\x83\x5C\\FOO_01.$$$"},
                      WorkCase{std::nullopt, std::nullopt, "/var/tmp/FOO_01.$$$", "/var/tmp"},
                      WorkCase{std::nullopt, "/w/", "/w/FOO_01.$$$", "/var/tmp"},
                      WorkCase{"/t/", std::nullopt, "/t/FOO_01.$$$", "/var/tmp"},
                      WorkCase{std::nullopt, "", "FOO_01.$$$", "/var/tmp"},  // an empty TEMP counts
                      WorkCase{std::nullopt, std::nullopt, "FOO_01.$$$", ""}));

// A work file beside its output is made as one in the temporary location is: the output's
// stem, a part of the run's own, .$$$; the plain GAME_00.$$$ (another run's file, or a
// user's) stays as it is.
TEST(OutputWork, TakesANameOfItsOwnBesideTheOutput) {
  ScratchDir dir;
  test::makeDirectories(dir / "out");
  test::FaultHost host(dir.path());
  writeFile(dir / "out/GAME_00.$$$", "another run's");
  OutputFile work;
  std::string workPath;
  ASSERT_TRUE(createOutputWork(host, "out/GAME_00.BIN", work, workPath));
  EXPECT_TRUE(work.close());
  EXPECT_EQ(workPath.rfind("out/GAME_00-", 0), 0u) << workPath;
  EXPECT_EQ(workPath.substr(workPath.size() - 4), ".$$$");
  EXPECT_EQ(readFile(dir / "out/GAME_00.$$$"), "another run's");
}

// Three runs over the same output: after the third, the second run's file is the backup and
// the first run's is gone.
TEST(BackupExisting, KeepsThePreviousRunsOutput) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  const ConversionOptions options;
  const OutputLocation line = lineWithOutput("out/");
  RunContext run{options, line, console, host};
  test::makeDirectories(dir / "out");
  const std::string output = outputPathFor(line, "pics", EXT_BMP);
  for (const char* contents : {"first", "second", "third"}) {
    std::string backup;
    EXPECT_TRUE(backupExisting(run, output, "pics", backup));
    EXPECT_EQ(backup, "out/PICS.BAK");
    // A new output takes the name by a rename, as every output does; the backup is a second
    // name of the file that was there.
    writeFile(dir / "out/NEW", contents);
    ASSERT_EQ(std::rename((dir / "out/NEW").c_str(), (dir / output).c_str()), 0);
  }
  EXPECT_EQ(snapshotTree(dir.path()),
            (std::map<std::string, std::string>{{"out/PICS.BAK", "second"}, {"out/PICS.BMP", "third"}}));
}

TEST(BackupExisting, SecondRefusalIsAFailureAndTheOutputStays) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  const ConversionOptions options;
  const OutputLocation line = lineWithOutput("");
  RunContext run{options, line, console, host};
  writeFile(dir / "PICS.BMP", "old");
  // A directory holds the backup name: it can be neither replaced nor removed.
  ASSERT_EQ(mkdir((dir / "PICS.BAK").c_str(), 0755), 0);
  writeFile(dir / "PICS.BAK/keep", "k");
  std::string backup;
  EXPECT_FALSE(backupExisting(run, "PICS.BMP", "PICS", backup));
  EXPECT_EQ(backup, "PICS.BAK");
  EXPECT_EQ(readFile(dir / "PICS.BMP"), "old");
  EXPECT_EQ(host.console, "");
}

TEST(BackupExisting, NothingThereIsSuccess) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  Console console{host};
  const ConversionOptions options;
  const OutputLocation line = lineWithOutput("");
  RunContext run{options, line, console, host};
  std::string backup;
  EXPECT_TRUE(backupExisting(run, "NONE.BMP", "NONE", backup));
  EXPECT_EQ(host.calls(test::HostCall::rename), 0);
  EXPECT_TRUE(snapshotTree(dir.path()).empty());
}

TEST(ReplaceOutput, WorkFileTakesTheOutputName) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  writeFile(dir / "A.$$$", "new");
  writeFile(dir / "A.BIN", "old");
  replaceOutput(host, "A.$$$", "A.BIN");
  EXPECT_EQ(snapshotTree(dir.path()), (std::map<std::string, std::string>{{"A.BIN", "new"}}));
}

TEST(WorkFiles, AreCreatedFreshAndNeverThroughALink) {
  ScratchDir dir;
  test::FaultHost host(dir.path());
  writeFile(dir / "victim", "precious");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "W.$$$").c_str()), 0);
  OutputFile work;
  ASSERT_TRUE(work.createWork(host, "W.$$$", true));
  EXPECT_EQ(work.write("data", 4), 4u);
  EXPECT_TRUE(work.close());
  EXPECT_EQ(readFile(dir / "victim"), "precious");
  EXPECT_EQ(readFile(dir / "W.$$$"), "data");
  struct stat info {};
  ASSERT_EQ(lstat((dir / "W.$$$").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The temporary location may be shared by runs: each work file there gets a name no other
// file has (the stem, a part of its own, .$$$), owner-only, and whatever holds another name,
// the plain stem.$$$ included, stays as it is.
TEST(TempWork, TakesANameOfItsOwnAndLeavesEveryOtherAlone) {
  ScratchDir dir;
  test::makeDirectories(dir / "t");
  test::FaultHost host(dir.path());
  host.environmentTable["TMP"] = "t/";
  writeFile(dir / "t/FOO_01.$$$", "another run's");
  OutputFile first;
  OutputFile second;
  std::string firstPath;
  std::string secondPath;
  ASSERT_TRUE(createTempWork(host, "foo_01", first, firstPath));
  ASSERT_TRUE(createTempWork(host, "foo_01", second, secondPath));
  EXPECT_TRUE(first.close());
  EXPECT_TRUE(second.close());
  EXPECT_NE(firstPath, secondPath);
  for (const std::string& path : {firstPath, secondPath}) {
    EXPECT_EQ(path.rfind("t/FOO_01", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".$$$");
    EXPECT_NE(path, "t/FOO_01.$$$");
    struct stat info {};
    ASSERT_EQ(lstat((dir / path).c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(readFile(dir / "t/FOO_01.$$$"), "another run's");
}

}  // namespace
}  // namespace torvex
