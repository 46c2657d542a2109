// Hostile situations for the real binary: two runs sharing one temporary location, a second
// run over a file that the first converted in place, links at the output names, a kill at
// any moment, a file size limit, a directory at an output name, a file that ends inside an
// entry. In none of them is a file lost, torn or mixed up with another run's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/bmp_reader.h"
#include "support/console_text.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The files of the tree that are not work files.
Files withoutWorkFiles(const Files& files) {
  Files kept;
  for (const auto& [name, bytes] : files) {
    if (!endsWith(name, ".$$$")) kept[name] = bytes;
  }
  return kept;
}

// The tool run by /bin/sh: `script` sees the binary as $0 and the arguments as $@.
RunResult runThroughShell(const ScratchDir& dir, const std::string& script, std::vector<std::string> arguments,
                          const std::map<std::string, std::optional<std::string>>& environment = {}) {
  RunOptions options = inDirectory(dir);
  options.binary = "/bin/sh";
  options.environment = environment;
  arguments.insert(arguments.begin(), {"-c", script, torvexBinary()});
  return runTorvex(arguments, options);
}

BmpMemberShape memberShape(int32_t width, int32_t height, int seed) {
  BmpMemberShape shape;
  shape.width = width;
  shape.height = height;
  shape.seed = seed;
  return shape;
}

// ---- Two runs, one temporary location ----

// What a run that went wrong leaves to look at: its console (both streams) and every file
// below the directory, by name and size.
std::string runAccount(const RunResult& run, const ScratchDir& dir) {
  std::string account = "exit status " + std::to_string(run.exitStatus) + "\nstandard output:\n" + run.output +
                        "\nstandard error:\n" + run.errors + "\nfiles:\n";
  for (const auto& [name, bytes] : snapshotTree(dir.path())) {
    account += "  " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return account;
}

// The same for one side of the runs at once, whose console the shell put in files there.
std::string sideAccount(const ScratchDir& dir, const std::string& side) {
  std::string account;
  for (const char* file : {"status.txt", "console.txt", "errors.txt"}) {
    const std::string path = dir / (side + "/" + file);
    account += std::string(file) + ":\n" + (pathExists(path) ? readFile(path) : std::string("(none)")) + "\n";
  }
  account += "files:\n";
  for (const auto& [name, bytes] : snapshotTree(dir.path())) {
    account += "  " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return account;
}

// Two archives of one name in two directories, converted at the same time with one TMP:
// their entries' work files there would have the same names. Each run gives exactly what it
// gives alone, and the temporary location is empty again.
TEST(SharedTemporaryLocation, TwoRunsAtOnceEachGiveTheirOwnPictures) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the two runs are started by the POSIX shell");
  const auto archiveFor = [](int seed) {
    std::vector<std::string> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(rawImageFile({rawPicture(320, 200, seed + i)}));
    return archiveOf(entries);
  };
  const std::string archives[2] = {archiveFor(1), archiveFor(101)};
  Files alone[2];
  for (int k = 0; k < 2; ++k) {
    ScratchDir dir;
    makeDirectories(dir / "out");
    makeDirectories(dir / "tmp");
    writeFile(dir / "GAME.ARC", archives[k]);
    RunOptions options = inDirectory(dir);
    options.environment["TMP"] = "tmp/";
    const RunResult run = runTorvex({"GAME.ARC", "out/"}, options);
    ASSERT_EQ(run.exitStatus, 0) << runAccount(run, dir);
    alone[k] = snapshotTree(dir / "out");
    ASSERT_EQ(alone[k].size(), 40u);
  }
  ASSERT_NE(alone[0], alone[1]);

  // Both runs start together and take turns with the temporary location for a while.
  const std::string script =
      "for d in a b; do (cd $d && \"$0\" GAME.ARC out/ >console.txt 2>errors.txt; echo $? >status.txt) & done; wait";
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    makeDirectories(dir / "shared");
    const char* sides[2] = {"a", "b"};
    for (int k = 0; k < 2; ++k) {
      makeDirectories(dir / (std::string(sides[k]) + "/out"));
      writeFile(dir / (std::string(sides[k]) + "/GAME.ARC"), archives[k]);
    }
    const RunResult run = runThroughShell(dir, script, {}, {{"TMP", dir / "shared/"}});
    ASSERT_EQ(run.exitStatus, 0) << runAccount(run, dir);
    for (int k = 0; k < 2; ++k) {
      const std::string side = sides[k];
      EXPECT_EQ(readFile(dir / (side + "/status.txt")), "0\n") << side << "\n" << sideAccount(dir, side);
      EXPECT_TRUE(snapshotTree(dir / (side + "/out")) == alone[k]) << side << " differs from its run alone";
    }
    EXPECT_TRUE(snapshotTree(dir / "shared").empty());
  }
}

// ---- A file converted in place, twice ----

// A file whose first output takes its own name is moved to its backup by the first run. A
// second run meets that backup and must not replace it: it is refused as a backup that cannot
// be made, and the original stays in the .BAK.
TEST(ConvertedInPlace, ASecondRunKeepsTheOriginalInTheBackup) {
  struct Case {
    const char* label;
    const char* name;
    std::string bytes;
    std::string firstConsole;  // after the open line
    Files firstOutputs;
    std::string secondAnnounced;
  };
  const std::vector<std::string> members{buildBmpMember(memberShape(16, 8, 1)), buildBmpMember(memberShape(8, 4, 2))};
  // An archive whose entry 0, other data, is itself an archive: stored as A.BIN, it is an
  // archive again for the second run.
  const std::string inner = archiveOf({"inner data"});
  const Case cases[] = {
      {"BmpSequence", "PICS.BMP", buildBmpSequence(members), line("PICS.BMP") + line("PICS_01.BMP"),
       {{"PICS.BMP", members[0]}, {"PICS_01.BMP", members[1]}}, "PICS.BMP"},
      {"Archive", "A.BIN", archiveOf({inner}), line("A.BIN"), {{"A.BIN", inner}}, "A.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    writeFile(dir / c.name, c.bytes);
    const std::string backup = std::string(c.name).substr(0, std::string(c.name).rfind('.')) + ".BAK";

    const RunResult first = runTorvex({c.name}, inDirectory(dir));
    EXPECT_EQ(first.output, opened(c.name) + c.firstConsole);
    EXPECT_EQ(first.exitStatus, 0);
    Files afterFirst = c.firstOutputs;
    afterFirst[backup] = c.bytes;
    ASSERT_EQ(snapshotTree(dir.path()), afterFirst);

    const RunResult second = runTorvex({c.name}, inDirectory(dir));
    EXPECT_EQ(second.output, opened(c.name) + announced(c.secondAnnounced) + withArgument(MSG_RENAME_REFUSED, backup) +
                                 text(MSG_WIN95_NOTE));
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(snapshotTree(dir.path()), afterFirst);
  }
}

// ---- Links at the output names ----

struct LinkCase {
  std::string label;
  std::string input;
  std::string bytes;
  std::string linkedOutput;  // below out/
  bool hard;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

std::vector<LinkCase> linkCases() {
  const std::string twoPictures = rawImageFile({rawPicture(24, 10, 3), rawPicture(12, 6, 4)});
  const std::vector<std::string> members{buildBmpMember(memberShape(16, 8, 5)), buildBmpMember(memberShape(8, 4, 6))};
  const struct {
    const char* label;
    const char* input;
    std::string bytes;
    const char* output;
  } outputs[] = {
      {"RawPicture0", "SCREEN.BIN", twoPictures, "SCREEN.BMP"},
      {"RawPicture1", "SCREEN.BIN", twoPictures, "SCREEN_01.BMP"},
      {"RawEntryPicture1", "GAME.ARC", archiveOf({twoPictures}), "GAME_00_01.BMP"},
      {"BmpMember", "PICS.BIN", buildBmpSequence(members), "PICS_01.BMP"},
  };
  std::vector<LinkCase> cases;
  for (const auto& o : outputs) {
    for (const bool hard : {false, true}) {
      cases.push_back({std::string(o.label) + (hard ? "HardLink" : "SymbolicLink"), o.input, o.bytes, o.output, hard});
    }
  }
  return cases;
}

class LinkAtOutput : public ::testing::TestWithParam<LinkCase> {};

// The output takes the name in place of the link; the file the link led to is not written.
TEST_P(LinkAtOutput, IsReplacedNotWrittenThrough) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("no POSIX links to test");
  const LinkCase& c = GetParam();
  ScratchDir dir;
  makeDirectories(dir / "out");
  makeDirectories(dir / "tmp");
  writeFile(dir / c.input, c.bytes);
  writeFile(dir / "victim", "precious");
  const std::string link = dir / ("out/" + c.linkedOutput);
  ASSERT_EQ(c.hard ? ::link((dir / "victim").c_str(), link.c_str()) : symlink("../victim", link.c_str()), 0);

  RunOptions options = inDirectory(dir);
  options.environment["TMP"] = "tmp/";
  const RunResult run = runTorvex({c.input, "out/"}, options);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(readFile(dir / "victim"), "precious");
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  std::string error;
  EXPECT_TRUE(parseBmp(readFile(link), &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, LinkAtOutput, ::testing::ValuesIn(linkCases()),
                         [](const auto& info) { return info.param.label; });

// ---- A kill at any moment ----

// The input is made by the test that runs it, not when the table is registered: every
// process of the test binary registers every table, and these inputs take 30 MB.
struct KillCase {
  const char* label;
  const char* input;
  std::string (*bytes)();
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

// Large enough that a kill mostly lands while a file is written.
std::string killedRawImages() {
  std::vector<RawPicture> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(rawPicture(1600, 1200, 20 + i));
  return rawImageFile(pictures);
}

std::string killedBmpSequence() {
  std::vector<std::string> members;
  for (int i = 0; i < 8; ++i) members.push_back(buildBmpMember(memberShape(1600, 1200, 40 + i)));
  return buildBmpSequence(members);
}

std::vector<KillCase> killCases() {
  return {{"RawImages", "SCREEN.BIN", killedRawImages}, {"BmpSequence", "PICS.BIN", killedBmpSequence}};
}

class KilledAtRandom : public ::testing::TestWithParam<KillCase> {};

// Outputs of an earlier run (-A: other bytes than this run's) are in place when the run is
// killed at a random moment. Every final name then holds a whole BMP file, the earlier one or
// the new one; an earlier output that is not at its name is whole in its backup.
TEST_P(KilledAtRandom, EveryNameHoldsAWholeFileOldOrNew) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("no POSIX signals to test");
  const KillCase& c = GetParam();
  const std::string bytes = c.bytes();
  const auto prepare = [&c, &bytes](const ScratchDir& dir) {
    makeDirectories(dir / "out");
    writeFile(dir / c.input, bytes);
  };
  Files earlier;
  {
    ScratchDir dir;
    prepare(dir);
    ASSERT_EQ(runTorvex({"-A", c.input, "out/"}, inDirectory(dir)).exitStatus, 0);
    earlier = snapshotTree(dir / "out");
  }
  Files fresh;
  std::chrono::microseconds healthy{};
  {
    ScratchDir dir;
    prepare(dir);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runTorvex({c.input, "out/"}, inDirectory(dir)).exitStatus, 0);
    healthy = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    fresh = snapshotTree(dir / "out");
  }
  ASSERT_EQ(earlier.size(), fresh.size());

  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(healthy.count()));
  for (int trial = 0; trial < 12; ++trial) {
    ScratchDir dir;
    prepare(dir);
    for (const auto& [name, bytes] : earlier) writeFile(dir / ("out/" + name), bytes);
    RunOptions options = inDirectory(dir);
    options.signal = SIGKILL;
    options.signalWhenOutputShows = "-->";
    options.signalDelayMicroseconds = moment(random);
    SCOPED_TRACE("killed " + std::to_string(options.signalDelayMicroseconds) + " us after the first name");
    const RunResult run = runTorvex({c.input, "out/"}, options);
    if (!run.signalled) continue;

    const Files left = withoutWorkFiles(snapshotTree(dir / "out"));
    for (const auto& [name, bytes] : left) {
      std::string error;
      EXPECT_TRUE(parseBmp(bytes, &error)) << name << ": " << error;
      if (endsWith(name, ".BAK")) continue;
      const auto old = earlier.find(name);
      const auto made = fresh.find(name);
      EXPECT_TRUE((old != earlier.end() && old->second == bytes) || (made != fresh.end() && made->second == bytes))
          << name << " holds neither the earlier file nor the new one";
    }
    for (const auto& [name, bytes] : earlier) {
      const auto atName = left.find(name);
      const auto inBackup = left.find(name.substr(0, name.rfind('.')) + ".BAK");
      EXPECT_TRUE(atName != left.end() || (inBackup != left.end() && inBackup->second == bytes))
          << "the earlier " << name << " is lost";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KilledAtRandom, ::testing::ValuesIn(killCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- A file size limit, a directory at an output name ----

// The input is made by the test that runs it (the size limit's inputs take a while), not
// when the table is registered, which every process of the test binary does.
struct RefusedCase {
  std::string label;
  std::string input;
  std::function<std::string()> bytes;
  std::string output;       // below out/: where an earlier file (or a directory) stands
  std::string console;      // after the open line
  Files left;               // below out/ afterwards
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

std::string otherData(std::size_t size) {
  std::string data;
  uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    data += static_cast<char>(state >> 24);
  }
  return data;
}

// Each output far beyond the limit of the next test, each input well within it.
std::string bigRawImage() { return rawImageFile({rawPicture(1024, 600, 7)}); }

std::vector<RefusedCase> sizeLimitCases() {
  const std::string earlier = "earlier";
  return {
      {"StoredEntry", "GAME.ARC", [] { return archiveOf({otherData(600000)}); }, "GAME_00.BIN",
       announced("OUT/GAME_00.BIN") + text(MSG_WRITE_ERROR), {{"GAME_00.BAK", earlier}, {"GAME_00.BIN", earlier}}},
      {"ConvertedEntry", "GAME.ARC", [] { return archiveOf({bigRawImage()}); }, "GAME_00.BMP",
       announced("OUT/GAME_00.BMP") + text(MSG_TEMP_DISK_FULL), {{"GAME_00.BAK", earlier}, {"GAME_00.BMP", earlier}}},
      {"RawImage", "SCREEN.BIN", bigRawImage, "SCREEN.BMP",
       announced("OUT/SCREEN.BMP") + text(MSG_WRITE_ERROR) + text(MSG_NEWLINE), {{"SCREEN.BMP", earlier}}},
      {"BmpMember", "PICS.BIN", [] { return buildBmpSequence({buildBmpMember(memberShape(1024, 600, 8))}); },
       "PICS.BMP", announced("OUT/PICS.BMP") + text(MSG_WRITE_ERROR), {{"PICS.BAK", earlier}, {"PICS.BMP", earlier}}},
  };
}

class FileSizeLimit : public ::testing::TestWithParam<RefusedCase> {};

// Under `ulimit -f` a write beyond the limit fails as on a full disk: the message, status 1,
// no work file anywhere, and the earlier output kept at its name (and in its backup, where
// the tool keeps one).
TEST_P(FileSizeLimit, IsAWriteErrorAndLeavesNoWorkFile) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the file size limit is set by the POSIX shell");
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  makeDirectories(dir / "out");
  makeDirectories(dir / "tmp");
  writeFile(dir / c.input, c.bytes());
  writeFile(dir / ("out/" + c.output), "earlier");
  const RunResult run =
      runThroughShell(dir, "ulimit -f 256 && exec \"$0\" \"$@\"", {c.input, "out/"}, {{"TMP", "tmp/"}});
  EXPECT_EQ(run.output, opened(c.input) + c.console);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(snapshotTree(dir / "out"), c.left);
  EXPECT_TRUE(snapshotTree(dir / "tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FileSizeLimit, ::testing::ValuesIn(sizeLimitCases()),
                         [](const auto& info) { return info.param.label; });

std::vector<RefusedCase> directoryCases() {
  const std::string picture = rawImageFile({rawPicture(24, 10, 9)});
  const std::string nl = text(MSG_NEWLINE);
  const std::string refused = text(MSG_OUTPUT_OPEN_ERROR);
  return {
      {"StoredEntry", "GAME.ARC", [] { return archiveOf({"other data"}); }, "GAME_00.BIN",
       announced("OUT/GAME_00.BIN") + nl + refused, {}},
      {"ConvertedEntry", "GAME.ARC", [picture] { return archiveOf({picture}); }, "GAME_00.BMP",
       announced("OUT/GAME_00.BMP") + nl + refused, {}},
      {"RawImage", "SCREEN.BIN", [picture] { return picture; }, "SCREEN.BMP",
       announced("OUT/SCREEN.BMP") + nl + refused, {}},
      {"BmpMember", "PICS.BIN", [] { return buildBmpSequence({buildBmpMember(memberShape(16, 8, 10))}); }, "PICS.BMP",
       announced("OUT/PICS.BMP") + refused, {}},
  };
}

class DirectoryAtOutput : public ::testing::TestWithParam<RefusedCase> {};

// A name that the output cannot take is an output that cannot be created: the message,
// status 1, the directory as it was and no work file left.
TEST_P(DirectoryAtOutput, IsReportedAndLeavesNoWorkFile) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  makeDirectories(dir / ("out/" + c.output));
  makeDirectories(dir / "tmp");
  writeFile(dir / c.input, c.bytes());
  RunOptions options = inDirectory(dir);
  options.environment["TMP"] = "tmp/";
  const RunResult run = runTorvex({c.input, "out/"}, options);
  EXPECT_EQ(run.output, opened(c.input) + c.console);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(snapshotTree(dir / "out"), c.left);
  struct stat info {};
  EXPECT_TRUE(stat((dir / ("out/" + c.output)).c_str(), &info) == 0 && S_ISDIR(info.st_mode));
  EXPECT_TRUE(snapshotTree(dir / "tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DirectoryAtOutput, ::testing::ValuesIn(directoryCases()),
                         [](const auto& info) { return info.param.label; });

// ---- An archive that ends inside an entry ----

// The entry is completed as the format says (the rest reads as 0xFF) and the console and
// status are those of any good run; standard error tells how far the file went.
TEST(TruncatedArchive, ConvertsAsBeforeAndSaysSoOnStandardError) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("standard error is caught by the POSIX shell");
  for (const int present : {1234, 12}) {
    SCOPED_TRACE(present);
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 4; ++i) entries.push_back(codedEntry(lzssEncode(otherData(3000 + 100 * i))));
    ArchiveLayout layout;
    layout.truncateTo = archiveEntryStarts(entries)[3] + 12 + static_cast<std::size_t>(present);
    ScratchDir dir;
    writeFile(dir / "GAME.ARC", buildArchive(entries, layout));
    const RunResult run = runThroughShell(dir, "exec \"$0\" \"$@\" 2>stderr.txt", {"GAME.ARC"});
    EXPECT_EQ(run.output, opened("GAME.ARC") + line("GAME_00.BIN") + line("GAME_01.BIN") + line("GAME_02.BIN") +
                              line("GAME_03.BIN"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(dir / "stderr.txt"), "torvex: GAME.ARC entry 3: the file ends " +
                                                std::string(present == 1234 ? "1,234" : "12") +
                                                " bytes into its coded data; the rest reads as 0xFF\n");
    // A note like any other: TORVEX_NOTES=0 silences it, and nothing else changes.
    ScratchDir quietDir;
    writeFile(quietDir / "GAME.ARC", buildArchive(entries, layout));
    const RunResult quiet =
        runThroughShell(quietDir, "exec \"$0\" \"$@\" 2>stderr.txt", {"GAME.ARC"}, {{"TORVEX_NOTES", "0"}});
    EXPECT_EQ(quiet.output, run.output);
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(readFile(quietDir / "stderr.txt"), "");
  }
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", archiveOf({otherData(3000)}));
  const RunResult run = runThroughShell(dir, "exec \"$0\" \"$@\" 2>stderr.txt", {"GAME.ARC"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(dir / "stderr.txt"), "");
}

// ---- A limit of the address space ----

// Whatever the limit, the run ends by its own exit status: the memory message and 1 where
// memory ran out (1 alone where not even that can be printed), never an abort or a signal.
// (Below about 6 MB the system cannot even load the program; that failure is the loader's,
// status 127, and is left out.)
TEST(AddressSpaceLimit, NeverEndsByASignal) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the address-space limit is set by the POSIX shell");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
#endif
#endif
  ScratchDir dir;
  makeDirectories(dir / "out");
  makeDirectories(dir / "tmp");
  std::vector<std::string> members;
  for (int i = 0; i < 3; ++i) members.push_back(buildBmpMember(memberShape(320, 200, 60 + i)));
  writeFile(dir / "A.ARC", archiveOf({rawImageFile({rawPicture(640, 400, 11)}), buildBmpSequence(members), "data"}));
  writeFile(dir / "B.BIN", buildBmpSequence(members));
  writeFile(dir / "C.BIN", rawImageFile({rawPicture(640, 400, 12)}));
  int completed = 0;
  int reported = 0;
  for (int kib = 4096; kib <= 16384; kib += 128) {
    const RunResult run = runThroughShell(dir, "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\" 2>/dev/null",
                                          {"-A", "*.*", "out/"}, {{"TMP", "tmp/"}});
    if (run.exitStatus == 127 && run.output.empty()) continue;
    SCOPED_TRACE(std::to_string(kib) + " KiB: " + run.output.substr(0, 300));
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.exitStatus;
    if (run.exitStatus == 1) {
      EXPECT_TRUE(run.output.empty() || run.output.find(text(MSG_NO_MEMORY)) != std::string::npos);
      ++reported;
    } else {
      ++completed;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(completed, 0);
#endif
}

}  // namespace
}  // namespace torvex::test
