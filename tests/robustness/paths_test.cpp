// Odd paths and locations, end to end with the real binary: each gives the message its
// failure is due, and nothing is written outside the output and temporary locations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/path.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"
#include "support/console_text.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

// An archive of a raw image, converted through a work file in the temporary location, and
// of other data, decoded beside its output.
const std::string& mixedArchive() {
  static const std::string archive = archiveOf({rawImageFile({rawPicture(30, 20, 6)}), "other data"});
  return archive;
}

// The files of `after` that are new or changed since `before` all lie below one of the
// locations, and no file of `before` is gone.
void expectChangesOnlyIn(const Files& before, const Files& after, const std::vector<std::string>& locations) {
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) ADD_FAILURE() << name << " is gone";
  }
  for (const auto& [name, bytes] : after) {
    const auto earlier = before.find(name);
    if (earlier != before.end() && earlier->second == bytes) continue;
    bool inside = false;
    for (const std::string& location : locations) inside = inside || name.rfind(location, 0) == 0;
    EXPECT_TRUE(inside) << name << " written outside the output and temporary locations";
  }
}

// A directory path of about `length` characters below `base`, in components of 200.
std::string deepDirectory(const std::string& base, std::size_t length) {
  std::string path = base;
  for (char letter = 'a'; path.size() + 201 <= length; ++letter) path += std::string(200, letter) + "/";
  path += std::string(length - path.size() - 1, 'z') + "/";
  return path;
}

// A file that is converted is never replaced or removed on the way, also when its own name
// is that of its output: the output is then refused.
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
       announced("SCREEN.BMP") + newline + text(MSG_OUTPUT_OPEN_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without TMP the work file of A.$$$ would be the archive itself.
    if (testingWindowsBinary() && std::string(c.name) == "A.$$$") continue;  // wine always sets TMP
    ScratchDir dir;
    writeFile(dir / c.name, c.bytes);
    const RunResult run = runTorvex({c.name}, inDirectory(dir));
    EXPECT_EQ(run.output, opened(c.name) + c.console);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(snapshotTree(dir.path()), (Files{{c.name, c.bytes}}));
  }
}

// An archive named as the plain work name of its entry 0 beside its output: work files there
// take names of their own too, so the archive is read on untouched and its entry stored.
TEST(Paths, AnArchiveAtThePlainOutputWorkNameIsExtracted) {
  ScratchDir dir;
  const std::string archive = archiveOf({"other data"});
  writeFile(dir / "B.$$$", archive);
  const RunResult run = runTorvex({"B.$$$"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("B.$$$") + announced("B.BIN") + text(MSG_NEWLINE));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(snapshotTree(dir.path()), (Files{{"B.$$$", archive}, {"B.BIN", "other data"}}));
}

// An archive named as the plain work name of its entry 0 in the temporary location (here the
// current directory): a work file there takes a name of its own, so the archive is read on
// untouched and its picture converted.
TEST(Paths, AnArchiveAtThePlainTemporaryWorkNameIsConverted) {
  ScratchDir dir;
  const std::string archive = archiveOf({rawImageFile({rawPicture(8, 4, 1)})});
  writeFile(dir / "A.$$$", archive);
  const RunResult run = runTorvex({"A.$$$"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("A.$$$") + announced("A.BMP") + text(MSG_NEWLINE));
  EXPECT_EQ(run.exitStatus, 0);
  const Files left = snapshotTree(dir.path());
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left.at("A.$$$"), archive);
  EXPECT_EQ(left.count("A.BMP"), 1u);
}

// Directory names in UTF-8 whose last byte is a Shift_JIS lead byte (入力 ends in 0x9B,
// 出力 too): the '/' behind them still ends the directory, so the input is found there and
// the outputs land there, not in the current directory.
TEST(Paths, SlashAfterALeadByteStillSeparates) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("UTF-8 names are Linux's; the Windows tool takes every name as Shift_JIS");
  const std::string input = "\xE5\x85\xA5\xE5\x8A\x9B/";   // 入力/
  const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B/";  // 出力/
  EXPECT_EQ(splitPath(input + "A.DAT").directory, input);
  ScratchDir dir;
  makeDirectories(dir / input);
  makeDirectories(dir / output);
  const std::string archive = archiveOf({"other data"});
  writeFile(dir / (input + "A.DAT"), archive);
  const RunResult run = runTorvex({input + "a.dat", output}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("A.DAT") + announced(output + "A.BIN") + text(MSG_NEWLINE));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(snapshotTree(dir.path()), (Files{{input + "A.DAT", archive}, {output + "A.BIN", "other data"}}));
}

// The characters the system puts before a path that the tool under test is given relative
// to `dir`: none for the Linux binary, which hands such a path on as it is; under wine the
// whole Linux path of the directory behind the prefix's link to the root drive
// ($WINEPREFIX/dosdevices/z:), through which wine opens every file.
std::size_t systemPrefixLength(const ScratchDir& dir) {
  if (!testingWindowsBinary()) return 0;
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  const std::string winePrefix =
      prefix != nullptr && *prefix != '\0' ? prefix : std::string(home != nullptr ? home : "") + "/.wine";
  return (winePrefix + "/dosdevices/z:" + dir.path() + "/").size();
}

// Input, output and temporary locations of 300 and 4,000 characters (about what the system
// takes for a path, 4,096 bytes with the name and its end), or as near 4,000 as the place
// the tool runs in leaves room for, and an output location beyond that: the long ones work
// like any other, the one too long is reported as an output that cannot be created.
TEST(Paths, LongLocationsWorkAndTooLongOnesAreReported) {
  // The longest name put in a location: a work file's ("A_00-<process>-<count>.$$$").
  constexpr std::size_t LONGEST_NAME = 32;
  constexpr std::size_t SYSTEM_PATH_BYTES = 4096;  // with the terminating 0
  for (const std::size_t wanted : {300u, 4000u}) {
    ScratchDir dir;
    const std::size_t room = SYSTEM_PATH_BYTES - 1 - systemPrefixLength(dir) - LONGEST_NAME;
    const std::size_t length = std::min(wanted, room);
    SCOPED_TRACE(length);
    ASSERT_GE(room, 3000u) << dir.path() << " lies too deep for a long location";
    const std::string input = deepDirectory("i/", length);
    const std::string output = deepDirectory("o/", length);
    const std::string temporary = deepDirectory("t/", length);
    ASSERT_EQ(output.size(), length);
    for (const std::string& location : {input, output, temporary}) makeDirectories(dir / location);
    writeFile(dir / (input + "A.ARC"), mixedArchive());
    const Files before = snapshotTree(dir.path());
    RunOptions options = inDirectory(dir);
    options.environment["TMP"] = temporary;
    const RunResult run = runTorvex({input + "A.ARC", output}, options);
    EXPECT_EQ(run.output, opened("A.ARC") + announced(upperAscii(output) + "A_00.BMP") + text(MSG_NEWLINE) +
                              announced(upperAscii(output) + "A_01.BIN") + text(MSG_NEWLINE));
    EXPECT_EQ(run.exitStatus, 0);
    const Files after = snapshotTree(dir.path());
    EXPECT_EQ(after.size(), before.size() + 2);
    EXPECT_EQ(after.count(output + "A_00.BMP"), 1u);
    EXPECT_EQ(after.count(output + "A_01.BIN"), 1u);
    expectChangesOnlyIn(before, after, {output});
  }
  ScratchDir dir;
  writeFile(dir / "A.ARC", mixedArchive());
  makeDirectories(dir / "t");
  RunOptions options = inDirectory(dir);
  options.environment["TMP"] = "t/";
  const std::string tooLong = std::string(5000, 'o') + "/";
  const RunResult run = runTorvex({"A.ARC", tooLong}, options);
  EXPECT_EQ(run.output, opened("A.ARC") + announced(upperAscii(tooLong) + "A_00.BMP") + text(MSG_NEWLINE) +
                            text(MSG_OUTPUT_OPEN_ERROR));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(snapshotTree(dir.path()), (Files{{"A.ARC", mixedArchive()}}));
}

// Names with Shift_JIS characters (ソ is 0x83 0x5C, its second byte a backslash), spaces
// and '%' in the input, the output and the temporary location, the input named with
// backslashes: found, named and written where they belong, printed as they are.
TEST(Paths, ShiftJisSpacesAndPercentInNames) {
  const std::string so = "\x83\x5C";
  ScratchDir dir;
  const std::string input = "in " + so + "/%s " + so + "/";
  const std::string output = "out %d " + so + "/";
  const std::string temporary = "tmp " + so + "%/";
  for (const std::string& location : {input, output, temporary}) makeDirectories(dir / hostName(location));
  const std::string name = so + " 100%s.arc";
  writeFile(dir / hostName(input + name), mixedArchive());
  const Files before = snapshotTree(dir.path());
  RunOptions options = inDirectory(dir);
  options.environment["TMP"] = hostName(temporary);
  // The pattern with backslashes for separators; ソ's trail byte stays a part of the name.
  const RunResult run =
      runTorvex({hostName("in " + so + "\\%s " + so + "\\" + so + "*.ARC"), hostName(output)}, options);
  // The stem keeps 5 bytes: ソ, the space and "10".
  const std::string stem = so + " 10";
  EXPECT_EQ(run.output, opened(name) + announced("OUT %D " + so + "/" + stem + "_00.BMP") + text(MSG_NEWLINE) +
                            announced("OUT %D " + so + "/" + stem + "_01.BIN") + text(MSG_NEWLINE));
  EXPECT_EQ(run.exitStatus, 0);
  const Files after = snapshotTree(dir.path());
  EXPECT_EQ(after.count(hostName(output + stem + "_00.BMP")), 1u);
  EXPECT_EQ(after.count(hostName(output + stem + "_01.BIN")), 1u);
  EXPECT_EQ(after.size(), before.size() + 2);
  expectChangesOnlyIn(before, after, {hostName(output)});
}

// On Windows, a name with a character that Shift_JIS lacks (here a snowman) has no name
// inside the tool: it is found and shown with '|' in the character's place, and reported
// as a file that cannot be opened; no other file is taken for it.
TEST(Paths, NameWithoutShiftJisFormCannotBeOpenedOnWindows) {
  if (!testingWindowsBinary()) GTEST_SKIP() << "on Linux every name is the bytes it has";
  ScratchDir dir;
  const std::string picture = rawImageFile({rawPicture(4, 2, 1)});
  writeFile(dir / "\xE2\x98\x83.BIN", picture);  // U+2603 in UTF-8, as wine names it
  writeFile(dir / "X.BIN", picture);
  const Files before = snapshotTree(dir.path());
  const RunResult run = runTorvex({"?.BIN"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("X.BIN") + line("X.BMP") + opened("|.BIN") + text(MSG_INPUT_OPEN_ERROR));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(snapshotTree(dir.path()).size(), before.size() + 1);
}

// An output location or a temporary location that is a regular file: the file that cannot
// be created there is reported, and nothing is written anywhere.
TEST(Paths, LocationThatIsARegularFileIsReported) {
  struct Case {
    const char* name;
    std::string outputArgument;
    std::string tmp;
    std::string console;
  };
  const std::string newline = text(MSG_NEWLINE);
  const Case cases[] = {
      // The raw image's work file goes to t/; its picture cannot be created in FILE.
      {"OutputLocation", "FILE/", "t/", announced("FILE/A_00.BMP") + newline + text(MSG_OUTPUT_OPEN_ERROR)},
      // TMP names the file whether or not a separator ends it.
      {"TemporaryLocation", "o/", "FILE", announced("O/A_00.BMP") + newline + text(MSG_WORK_OPEN_ERROR)},
      {"TemporaryLocationWithSeparator", "o/", "FILE/", announced("O/A_00.BMP") + newline + text(MSG_WORK_OPEN_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (testingWindowsBinary() && c.tmp != "t/") continue;  // wine sets TMP itself
    ScratchDir dir;
    writeFile(dir / "A.ARC", mixedArchive());
    writeFile(dir / "FILE", "a file in the way");
    makeDirectories(dir / "t");
    makeDirectories(dir / "o");
    const Files before = snapshotTree(dir.path());
    RunOptions options = inDirectory(dir);
    options.environment["TMP"] = c.tmp;
    const RunResult run = runTorvex({"A.ARC", c.outputArgument}, options);
    EXPECT_EQ(run.output, opened("A.ARC") + c.console);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
}

// A host on which one directory is read-only: nothing can be created, renamed or removed
// in it, as the system refuses it to a user without write permission there.
class ReadOnlyDirectoryHost : public FaultHost {
 public:
  ReadOnlyDirectoryHost(std::string base, std::string directory)
      : FaultHost(std::move(base)), directory_(std::move(directory)) {}
  int createOutput(const std::string& path) override {
    return inside(path) ? -1 : FaultHost::createOutput(path);
  }
  int createWork(const std::string& path, bool ownerOnly) override {
    return inside(path) ? -1 : FaultHost::createWork(path, ownerOnly);
  }
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override {
    return inside(base) ? -1 : FaultHost::createUniqueWork(base, extension, ownerOnly, path);
  }
  bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                  std::string& path) override {
    return !inside(base) && FaultHost::linkUnique(from, base, extension, path);
  }
  RenameOutcome renameFile(const std::string& from, const std::string& to) override {
    return inside(from) || inside(to) ? RenameOutcome::denied : FaultHost::renameFile(from, to);
  }
  int removeFile(const std::string& path) override { return inside(path) ? -1 : FaultHost::removeFile(path); }

 private:
  bool inside(const std::string& path) const { return path.rfind(directory_, 0) == 0; }
  std::string directory_;
};

// A read-only output directory: an entry's picture cannot be created there, or, when an
// earlier output is there, cannot be moved to its backup; either stops the batch with its
// message and leaves the directory as it was.
TEST(Paths, ReadOnlyOutputDirectoryIsReported) {
  struct Case {
    const char* name;
    bool earlierOutput;
    std::string console;
  };
  const Case cases[] = {
      {"Empty", false, announced("OUT/A_00.BMP") + text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR)},
      {"WithEarlierOutput", true,
       announced("OUT/A_00.BMP") + withArgument(MSG_RENAME_REFUSED, "out/A_00.BAK") + text(MSG_WIN95_NOTE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir / "A.ARC", mixedArchive());
    writeFile(dir / "Z.ARC", mixedArchive());  // never reached
    makeDirectories(dir / "out");
    makeDirectories(dir / "t");
    if (c.earlierOutput) writeFile(dir / "out/A_00.BMP", "earlier output");
    const Files before = snapshotTree(dir.path());
    ReadOnlyDirectoryHost host(dir.path(), "out/");
    host.environmentTable["TMP"] = "t/";
    Console console{host};
    const int status = runBatch(parseCommandLine({"*.ARC", "out/"}), host, console);
    EXPECT_EQ(host.console, opened("A.ARC") + c.console);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(host.openDescriptors(), 0);
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
}

// The same with the directory's permission bits, which only a user who is not root feels:
// run as root (as in CI), the tool runs as nobody.
TEST(Paths, ReadOnlyOutputDirectoryByPermissions) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("no POSIX modes to test");
  ScratchDir dir;
  writeFile(dir / "A.ARC", mixedArchive());
  makeDirectories(dir / "out");
  makeDirectories(dir / "t");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "t").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "out").c_str(), 0555), 0);
  const Files before = snapshotTree(dir.path());
  RunOptions options = inDirectory(dir);
  options.withoutPrivileges = true;
  // A copy of the binary that nobody may run, wherever the build tree lies.
  ScratchDir bin;
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  options.binary = bin / "torvex";
  writeFile(options.binary, readFile(torvexBinary()));
  ASSERT_EQ(chmod(options.binary.c_str(), 0755), 0);
  options.environment["TMP"] = "t/";
  const RunResult run = runTorvex({"A.ARC", "out/"}, options);
  EXPECT_EQ(run.output, opened("A.ARC") + announced("OUT/A_00.BMP") + text(MSG_NEWLINE) + text(MSG_OUTPUT_OPEN_ERROR));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

}  // namespace
}  // namespace torvex::test
