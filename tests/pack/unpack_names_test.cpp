// Where unpack and repack put things: a folder for an input whose name leaves no room for
// the work name's mark, and repack run inside the folder it repacks.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace torvex::test {
namespace {

std::string demo() { return readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"); }

// 252 bytes: the stem's folder takes 248, which ".unpacking.$$$" would take past 255.
TEST(UnpackLongName, FillsTheDefaultFolderOfA252ByteName) {
  const std::string stem(248, 'L');
  const std::string name = stem + ".ARC";
  ASSERT_EQ(name.size(), 252u);
  ScratchDir dir;
  writeFile(dir / name, demo());
  const RunResult unpacked = runTorvexPack({"unpack", name}, inDirectory(dir));
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  EXPECT_EQ(unpacked.errors, "");
  EXPECT_TRUE(pathExists(dir / (stem + "/torvex-pack.json")));
  // Nothing else beside it: the work folder took the folder's name.
  const std::map<std::string, std::string> tree = snapshotTree(dir.path());
  for (const auto& [path, bytes] : tree) {
    EXPECT_TRUE(path == name || path.starts_with(stem + "/")) << path;
  }
  const RunResult repacked = runTorvexPack({"repack", stem, "-o", "NEW.ARC"}, inDirectory(dir));
  ASSERT_EQ(repacked.exitStatus, 0) << repacked.errors;
  EXPECT_TRUE(readFile(dir / "NEW.ARC") == demo());
}

// "." and ".." name the folder from inside it and from a folder below: the original and
// OUT lie in its parent, never inside it.
TEST(RepackInsideFolder, FindsTheOriginalBesideTheFolder) {
  struct Case {
    const char* folder;       // as given to repack
    const char* workingBelow;  // the directory repack runs in, below the scratch one
    const char* told;          // how the summary names OUT
  };
  for (const Case& c : {Case{".", "DEMO", "../DEMO.ARC"}, Case{"..", "DEMO/SUB", "../../DEMO.ARC"}}) {
    SCOPED_TRACE(c.folder);
    ScratchDir dir;
    writeFile(dir / "DEMO.ARC", demo());
    ASSERT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
    makeDirectories(dir / "DEMO/SUB");
    std::map<std::string, std::string> before = snapshotTree(dir.path());
    RunOptions inside;
    inside.workingDirectory = dir / c.workingBelow;
    const RunResult repacked = runTorvexPack({"repack", c.folder}, inside);
    ASSERT_EQ(repacked.exitStatus, 0) << repacked.errors;
    const std::string told = c.told;
    // The summary, after the table of every entry's room.
    EXPECT_TRUE(repacked.output.ends_with("\n" + told + ": 3 entries, 0 changed, 3 copied; written, the old file kept as " +
                                          told.substr(0, told.size() - 4) + ".BAK\n"))
        << repacked.output;
    before["DEMO.BAK"] = demo();
    expectTree(snapshotTree(dir.path()), before);
  }
}

}  // namespace
}  // namespace torvex::test
