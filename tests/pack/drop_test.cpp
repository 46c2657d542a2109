// Files and folders dropped on torvex-pack: which words count as a drop and what each path
// stands for, the commands run in turn, and the program under test given a bare full path
// (a drop on torvex-pack.exe, a usage error on POSIX).
#include "pack/drop.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_host.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/iso_builder.h"
#include "support/memory_host.h"

namespace torvex::pack {
namespace {

using test::ScratchDir;
using Command = DroppedPath::Command;
using Mapping = std::vector<std::pair<Command, std::string>>;

// A file system of a few names, each a file or a folder.
class NamesHost : public fuzz::MemoryHost {
 public:
  std::map<std::string, bool> folders;  // by name: true for a folder
  bool fileFacts(const std::string& path, FileFacts& facts) override {
    const auto found = folders.find(path);
    if (found == folders.end()) return false;
    facts.directory = found->second;
    facts.regular = !found->second;
    return true;
  }
};

struct DropCase {
  const char* name;
  std::vector<std::string> words;
  std::optional<Mapping> expected;  // nothing: no drop
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class DroppedWords : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedWords, MapEveryFullPathOrNone) {
  NamesHost host;
  host.folders = {{"C:\\Games\\GAME.ARC", false}, {"C:\\Games\\GAME", true}, {"\\\\nas\\share\\PICS.BIN", false},
                  {"c:/games/raw.bin", false},    {"/home/me/GAME", true},   {"GAME.ARC", false},
                  {"C:GAME.ARC", false},          {"unpack", false}};
  const std::optional<std::vector<DroppedPath>> paths = droppedPaths(host, GetParam().words);
  std::optional<Mapping> mapping;
  if (paths) {
    mapping.emplace();
    for (const DroppedPath& path : *paths) mapping->emplace_back(path.command, path.path);
  }
  EXPECT_EQ(mapping, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DroppedWords,
    ::testing::Values(
        DropCase{"File", {"C:\\Games\\GAME.ARC"}, Mapping{{Command::unpack, "C:\\Games\\GAME.ARC"}}},
        DropCase{"Folder", {"C:\\Games\\GAME"}, Mapping{{Command::repack, "C:\\Games\\GAME"}}},
        DropCase{"SeveralInTheirOrder",
                 {"C:\\Games\\GAME", "\\\\nas\\share\\PICS.BIN", "c:/games/raw.bin", "/home/me/GAME"},
                 Mapping{{Command::repack, "C:\\Games\\GAME"},
                         {Command::unpack, "\\\\nas\\share\\PICS.BIN"},
                         {Command::unpack, "c:/games/raw.bin"},
                         {Command::repack, "/home/me/GAME"}}},
        DropCase{"NoWords", {}, std::nullopt},
        DropCase{"Subcommand", {"unpack", "C:\\Games\\GAME.ARC"}, std::nullopt},
        DropCase{"Option", {"C:\\Games\\GAME.ARC", "--jobs"}, std::nullopt},
        DropCase{"RelativePath", {"GAME.ARC"}, std::nullopt},
        DropCase{"DriveRelativePath", {"C:GAME.ARC"}, std::nullopt},
        // Unpack tells why it cannot be opened.
        DropCase{"PathThatNamesNothing",
                 {"C:\\Games\\GAME", "C:\\Games\\GONE"},
                 Mapping{{Command::repack, "C:\\Games\\GAME"}, {Command::unpack, "C:\\Games\\GONE"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every path's command runs even after one failed, each outcome handed over as it ends; the
// last line counts them, and the status is the failure's.
TEST(DroppedPathsRun, RunEveryCommandAndCountThem) {
  ScratchDir dir;
  test::writeFile(dir / "GAME.ARC", test::archiveOf({"first", "second"}));
  test::makeDirectories(dir / "EMPTY");
  PosixHost host;
  std::vector<CommandOutcome> ended;
  const auto keep = [&ended](const CommandOutcome& outcome) { ended.push_back(outcome); };
  const CommandOutcome both = runDroppedPaths(
      host, {{.command = Command::repack, .path = dir / "EMPTY"}, {.command = Command::unpack, .path = dir / "GAME.ARC"}},
      keep);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].status, EXIT_FAILURE_STATUS);
  EXPECT_NE(ended[0].errors, "");
  EXPECT_EQ(ended[1].status, EXIT_SUCCESS_STATUS) << ended[1].errors;
  EXPECT_NE(ended[1].output.find("unpacked into " + dir / "GAME/"), std::string::npos) << ended[1].output;
  EXPECT_TRUE(test::pathExists(dir / "GAME/torvex-pack.json"));
  EXPECT_EQ(both.status, EXIT_FAILURE_STATUS);
  EXPECT_EQ(both.output, "dropped: 1 unpacked, 0 repacked, 1 failed\n");

  // The unpacked folder dropped alone: repacked onto the file it came from, no count.
  ended.clear();
  const CommandOutcome one = runDroppedPaths(host, {{.command = Command::repack, .path = dir / "GAME"}}, keep);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].status, EXIT_SUCCESS_STATUS) << ended[0].errors;
  EXPECT_EQ(one.status, EXIT_SUCCESS_STATUS);
  EXPECT_EQ(one.output, "");
  EXPECT_TRUE(test::readFile(dir / "GAME.ARC") == test::archiveOf({"first", "second"}));
}

// A disc image dropped is unpacked as a disc, and its folder dropped is repacked onto it.
TEST(DroppedPathsRun, DiscImageAndItsFolder) {
  ScratchDir dir;
  const std::string image = test::buildIsoImage(test::isoDirectory("", {test::isoFile("README.TXT;1", "text\n")}));
  test::writeFile(dir / "GAME.iso", image);
  PosixHost host;
  const auto ignore = [](const CommandOutcome&) {};
  EXPECT_EQ(runDroppedPaths(host, {{.command = Command::unpack, .path = dir / "GAME.iso"}}, ignore).status,
            EXIT_SUCCESS_STATUS);
  EXPECT_EQ(test::readFile(dir / "GAME/README.TXT"), "text\n");
  test::writeFile(dir / "GAME/README.TXT", "TEXT\n");
  EXPECT_EQ(runDroppedPaths(host, {{.command = Command::repack, .path = dir / "GAME"}}, ignore).status,
            EXIT_SUCCESS_STATUS);
  EXPECT_TRUE(test::readFile(dir / "GAME.BAK") == image);
  EXPECT_NE(test::readFile(dir / "GAME.iso").find("TEXT\n"), std::string::npos);
}

// A drop gives torvex-pack.exe its file's full path alone (under wine on the drive Z:, which
// is the Linux root); on POSIX a bare path stays the usage error it has been.
TEST(DropOnTheProgram, UnpacksOnWindowsAndIsAUsageErrorOnPosix) {
  ScratchDir dir;
  test::writeFile(dir / "GAME.ARC", test::archiveOf({"data"}));
  if (!test::testingWindowsPackBinary()) {
    const test::RunResult run = test::runTorvexPack({dir / "GAME.ARC"}, test::inDirectory(dir));
    EXPECT_EQ(run.exitStatus, EXIT_USAGE_STATUS);
    EXPECT_NE(run.errors.find("Run 'torvex-pack --help' for the usage."), std::string::npos) << run.errors;
    EXPECT_FALSE(test::pathExists(dir / "GAME"));
    return;
  }
  std::string dropped = "Z:" + dir / "GAME.ARC";
  for (char& c : dropped) c = c == '/' ? '\\' : c;
  const test::RunResult run = test::runTorvexPack({dropped}, test::inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_TRUE(test::pathExists(dir / "GAME/torvex-pack.json"));
  EXPECT_NE(run.output.find("unpacked into "), std::string::npos) << run.output;
  // Standard input is no console here: nothing waits for a key.
  EXPECT_EQ(run.output.find("Press a key"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace torvex::pack
