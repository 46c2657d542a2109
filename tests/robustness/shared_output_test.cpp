// Runs that share an output folder, and runs killed while they put an output in place. Every
// work file has a name of its own run's, so no run removes or renames another's; an earlier
// output is kept as its backup by a second name before the new file takes its name in one
// rename, so the name never stands empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pack/pack_fixtures.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

bool isWorkName(const std::string& name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".$$$"; }

// The names in the tree that are work files.
std::vector<std::string> workFilesIn(const Files& tree) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree) {
    if (isWorkName(name)) names.push_back(name);
  }
  return names;
}

// An archive of `entries` stored entries (data torvex -X writes as it is), built by
// torvex-pack; the entries' bytes in entryBytes.
std::string storedArchive(const ScratchDir& dir, int entries, std::size_t size, uint32_t seed,
                          std::vector<std::string>& entryBytes) {
  std::vector<std::string> arguments{"build", "BUILT.ARC"};
  entryBytes.clear();
  for (int i = 0; i < entries; ++i) {
    std::string name = "E";
    name += std::to_string(i);
    name += ".DAT";
    entryBytes.push_back(randomBytes(size, seed + static_cast<uint32_t>(i)));
    writeFile(dir / name, entryBytes.back());
    arguments.push_back(name);
  }
  const RunResult built = runTorvexPack(arguments, inDirectory(dir));
  EXPECT_EQ(built.exitStatus, 0) << built.errors;
  return readFile(dir / "BUILT.ARC");
}

// A file at the plain work name beside an output (another run's work file, or a user's
// file) is left as it is, and the output is written all the same.
TEST(SharedOutputFolder, AFileAtThePlainWorkNameIsLeftAlone) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("archives for the test are built by torvex-pack");
  ScratchDir dir;
  std::vector<std::string> entries;
  const std::string archive = storedArchive(dir, 1, 5000, 1, entries);
  makeDirectories(dir / "out");
  writeFile(dir / "GAME.ARC", archive);
  writeFile(dir / "out/GAME_00.$$$", "another run's");
  writeFile(dir / "NEW.$$$", "another run's too");

  const RunResult extracted = runTorvex({"-X", "GAME.ARC", "out/"}, inDirectory(dir));
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.output;
  EXPECT_EQ(snapshotTree(dir / "out"), (Files{{"GAME_00.$$$", "another run's"}, {"GAME_00.BIN", entries[0]}}));

  const RunResult built = runTorvexPack({"build", "NEW.ARC", "E0.DAT"}, inDirectory(dir));
  EXPECT_EQ(built.exitStatus, 0) << built.errors;
  EXPECT_EQ(readFile(dir / "NEW.$$$"), "another run's too");
  EXPECT_TRUE(readFile(dir / "NEW.ARC") == archive);
}

// Two builds into one OUT at once, a few times over: each exits 0, OUT holds one whole
// archive of the two (the last rename wins), its backup a whole file too, and no work file
// stays.
TEST(SharedOutputFolder, TwoBuildsIntoOneArchiveEachLeaveAWholeArchive) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("the two runs are started by the POSIX shell");
  ScratchDir inputs;
  std::vector<std::string> entries;
  const std::string archives[2] = {storedArchive(inputs, 2, 600000, 10, entries),
                                   storedArchive(inputs, 2, 600000, 20, entries)};
  ASSERT_NE(archives[0], archives[1]);
  const std::string script =
      "for k in 0 1; do (\"$0\" build O.ARC A$k.ARC.IN >/dev/null 2>err$k.txt; echo $? >status$k.txt) & done; wait";
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    // Each run codes the entries of one archive: its inputs are that archive's entries,
    // stored whole as one file each run reads.
    for (int k = 0; k < 2; ++k) writeFile(dir / ("A" + std::to_string(k) + ".ARC.IN"), archives[k]);
    writeFile(dir / "O.ARC", "the earlier archive");
    RunOptions options = inDirectory(dir);
    options.binary = "/bin/sh";
    const RunResult run = runTorvex({"-c", script, torvexPackBinary()}, options);
    ASSERT_EQ(run.exitStatus, 0);
    // What each run writes alone: its one input as one entry.
    std::string alone[2];
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(readFile(dir / ("status" + std::to_string(k) + ".txt")), "0\n")
          << readFile(dir / ("err" + std::to_string(k) + ".txt"));
      ScratchDir single;
      writeFile(single / "A.ARC.IN", archives[k]);
      ASSERT_EQ(runTorvexPack({"build", "O.ARC", "A.ARC.IN"}, inDirectory(single)).exitStatus, 0);
      alone[k] = readFile(single / "O.ARC");
    }
    const Files tree = snapshotTree(dir.path());
    const std::string out = tree.at("O.ARC");
    EXPECT_TRUE(out == alone[0] || out == alone[1]) << "O.ARC holds " << out.size() << " bytes of neither run";
    const std::string backup = tree.at("O.BAK");
    EXPECT_TRUE(backup == "the earlier archive" || backup == alone[0] || backup == alone[1]);
    EXPECT_EQ(workFilesIn(tree), std::vector<std::string>{});
  }
}

// Two torvex runs into one output folder at once, over two archives of one name in two
// folders and over one archive twice: each exits 0, every output holds the whole entry of
// one of the runs, and no run fails on the other's work file or leaves one behind.
TEST(SharedOutputFolder, TwoExtractionsIntoOneFolderEachLeaveWholeFiles) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("the two runs are started by the POSIX shell");
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("archives for the test are built by torvex-pack");
  ScratchDir inputs;
  std::vector<std::string> entries[2];
  const std::string archives[2] = {storedArchive(inputs, 3, 400000, 30, entries[0]),
                                   storedArchive(inputs, 3, 400000, 40, entries[1])};
  struct Case {
    const char* label;
    bool sameArchive;
  };
  for (const Case c : {Case{"DifferentArchives", false}, Case{"SameArchive", true}}) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(std::string(c.label) + " trial " + std::to_string(trial));
      ScratchDir dir;
      makeDirectories(dir / "out");
      for (int k = 0; k < 2; ++k) {
        makeDirectories(dir / ("in" + std::to_string(k)));
        writeFile(dir / ("in" + std::to_string(k) + "/X.ARC"), archives[c.sameArchive ? 0 : k]);
      }
      const std::string script =
          "for k in 0 1; do (\"$0\" -X in$k/X.ARC out/ >console$k.txt; echo $? >status$k.txt) & done; wait";
      RunOptions options = inDirectory(dir);
      options.binary = "/bin/sh";
      const RunResult run = runTorvex({"-c", script, torvexBinary()}, options);
      ASSERT_EQ(run.exitStatus, 0);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(readFile(dir / ("status" + std::to_string(k) + ".txt")), "0\n")
            << readFile(dir / ("console" + std::to_string(k) + ".txt"));
      }
      const Files out = snapshotTree(dir / "out");
      EXPECT_EQ(workFilesIn(out), std::vector<std::string>{});
      for (int i = 0; i < 3; ++i) {
        const std::string name = "X_0" + std::to_string(i) + ".BIN";
        ASSERT_EQ(out.count(name), 1u) << name;
        const std::string& bytes = out.at(name);
        EXPECT_TRUE(bytes == entries[0][i] || bytes == entries[1][i]) << name << " is no run's whole entry";
      }
    }
  }
}

// strace kills the run at the rename that puts the new file in place, the last step: the
// output's name still holds the earlier file whole (and the backup a second name of it).
// Before, the earlier file was renamed to the backup first and the name stood empty there.
TEST(KilledWhilePlacing, TheOutputsNameStillHoldsTheEarlierFile) {
  TORVEX_SKIP_FOR_WINDOWS_BINARY("strace traces Linux processes");
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("strace traces Linux processes");
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  std::vector<std::string> entries;
  const std::string archive = storedArchive(dir, 1, 20000, 50, entries);
  writeFile(dir / "GAME.ARC", archive);
  makeDirectories(dir / "out");
  writeFile(dir / "out/GAME_00.BIN", "the earlier entry");
  writeFile(dir / "out/GAME_00.BAK", "an older backup");
  writeFile(dir / "O.ARC", "the earlier archive");
  struct Case {
    const char* label;
    std::string binary;
    std::vector<std::string> arguments;
    // The rename-type call that puts the new file in place, as strace counts it: torvex moves
    // a file only onto a free name first (renameat2), and replaces with rename() where that
    // is refused; torvex-pack renames with rename().
    const char* inject;
    const char* output;
    const char* earlier;
  };
  const Case cases[] = {
      {"TorvexBackup", torvexBinary(), {"-X", "GAME.ARC", "out/"}, "inject=renameat2:signal=SIGKILL:when=2",
       "out/GAME_00.BIN", "the earlier entry"},
      {"PackBuild", torvexPackBinary(), {"build", "O.ARC", "E0.DAT"}, "inject=rename:signal=SIGKILL:when=2", "O.ARC",
       "the earlier archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options = inDirectory(dir);
    options.binary = strace;
    // LeakSanitizer cannot work under a tracer; a sanitizer build checks leaks elsewhere.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    std::vector<std::string> arguments{"-f", "-qq", "-o", "/dev/null", "-e", c.inject, c.binary};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = runTorvex(arguments, options);
    EXPECT_EQ(run.exitStatus, 128 + 9) << run.errors;
    EXPECT_TRUE(readFile(dir / c.output) == c.earlier) << c.output << " holds " << readFile(dir / c.output).size()
                                                        << " bytes";
  }
}

}  // namespace
}  // namespace torvex::test
