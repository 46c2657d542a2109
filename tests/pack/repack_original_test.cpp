// repack over days of edits, with the real binaries: the file that was unpacked survives
// every repack onto its name (as its .BAK, which later repacks find and leave alone), an
// original named that is not it is refused, two repacks at once keep it too, files added to
// the folder are named, and --json tells a failure as a document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "support/harness.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

void removePath(const std::string& path) { std::remove(path.c_str()); }

constexpr std::size_t SECTOR = 2048;

std::string demo() { return readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"); }

struct Unpacked {
  ScratchDir dir;
  std::string original = demo();
  Unpacked() {
    writeFile(dir / "DEMO.ARC", original);
    EXPECT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  }
  void editText(const std::string& text) { writeFile(dir / "DEMO/DEMO_02.BIN", text); }
  RunResult repack(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"repack", "DEMO"});
    return runTorvexPack(arguments, inDirectory(dir));
  }
};

// Entry 2 (the text) of the archive torvex extracts, the two picture entries before it as
// the original has them, coded byte for byte.
void expectEditedText(const std::string& archive, const std::string& original, const std::string& text) {
  ASSERT_EQ(archive.size(), original.size());
  EXPECT_TRUE(archive.substr(0, 2 * SECTOR) == original.substr(0, 2 * SECTOR)) << "entries 0 and 1 were recoded";
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", archive);
  ASSERT_EQ(runTorvex({"-X", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "DEMO_02.BIN"), text);
}

TEST(RepackOriginal, SurvivesEveryRepackOntoItsNameAndIsFoundAgain) {
  Unpacked u;
  const std::string edits[] = {"first edit of the text\n", "first edit of the text\n", "second edit, longer\n"};
  for (int day = 0; day < 3; ++day) {
    SCOPED_TRACE(day);
    u.editText(edits[day]);
    const RunResult run = u.repack();
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // Only the first run keeps the file at DEMO.ARC (the original) as DEMO.BAK; later ones
    // find the original there and replace their own earlier output.
    EXPECT_EQ(run.output.substr(run.output.find("\nDEMO.ARC: ") + 1),
              day == 0 ? "DEMO.ARC: 3 entries, 1 changed, 2 copied; written, the old file kept as DEMO.BAK\n"
                       : "DEMO.ARC: 3 entries, 1 changed, 2 copied; written\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(readFile(u.dir / "DEMO.BAK") == u.original);
    expectEditedText(readFile(u.dir / "DEMO.ARC"), u.original, edits[day]);
  }
  // Written elsewhere, the original is still found as DEMO.BAK.
  const RunResult elsewhere = u.repack({"-o", "ELSEWHERE.ARC", "--json"});
  ASSERT_EQ(elsewhere.exitStatus, 0) << elsewhere.errors;
  const nlohmann::json report = nlohmann::json::parse(elsewhere.output);
  EXPECT_EQ(report["original"], "DEMO.BAK");
  EXPECT_EQ(report["originalUsed"], true);
  expectEditedText(readFile(u.dir / "ELSEWHERE.ARC"), u.original, edits[2]);
}

struct WrongOriginal {
  const char* name;
  const char* original;  // named with --original
  const char* line;      // the end of standard error's last line
};

void PrintTo(const WrongOriginal& c, std::ostream* out) { *out << c.name; }

class RepackWrongOriginal : public ::testing::TestWithParam<WrongOriginal> {};

TEST_P(RepackWrongOriginal, IsRefusedAndNothingIsWritten) {
  const WrongOriginal& c = GetParam();
  Unpacked u;
  u.editText("an edit\n");
  std::string other = u.original;
  other[SECTOR + 40] ^= 0x01;
  writeFile(u.dir / "OTHER.ARC", other);
  const Files before = snapshotTree(u.dir.path());
  for (const bool json : {false, true}) {
    std::vector<std::string> arguments = {"-o", "W.ARC", "--original", c.original};
    if (json) arguments.push_back("--json");
    const RunResult run = u.repack(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.errors.ends_with(c.line)) << run.errors;
    EXPECT_NE(run.errors.find(c.original), std::string::npos) << run.errors;
    expectTree(snapshotTree(u.dir.path()), before);
    if (!json) {
      EXPECT_EQ(run.output, "");
      continue;
    }
    const nlohmann::json document = nlohmann::json::parse(run.output);
    EXPECT_EQ(document["error"]["file"], c.original);
    EXPECT_EQ(document["error"]["entry"], nullptr);
    EXPECT_TRUE(run.errors.ends_with(document["error"]["reason"].get<std::string>() + "\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackWrongOriginal,
    ::testing::Values(
        WrongOriginal{"Missing", "NONEXISTENT.ARC",
                      // after the system's words for a missing file
                      "; --original names the file that was unpacked; nothing was written\n"},
        WrongOriginal{"AnotherFile", "DEMO/index.html",
                      "torvex-pack: DEMO/index.html is not the file that was unpacked (its size or hash is not the "
                      "one torvex-pack.json holds); nothing was written\n"},
        WrongOriginal{"SameSizeOtherBytes", "OTHER.ARC",
                      "torvex-pack: OTHER.ARC is not the file that was unpacked (its size or hash is not the one "
                      "torvex-pack.json holds); nothing was written\n"}));

TEST(RepackOriginal, NamedOriginalThatWasReplacedPointsAtItsBackup) {
  Unpacked u;
  u.editText("an edit\n");
  ASSERT_EQ(u.repack().exitStatus, 0);
  const RunResult run = u.repack({"-o", "W.ARC", "--original", "DEMO.ARC"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.errors.ends_with("; DEMO.BAK is: name it with --original; nothing was written\n")) << run.errors;
  EXPECT_FALSE(pathExists(u.dir / "W.ARC"));
}

TEST(RepackOriginal, NoneFoundCodesEveryEntryAfreshAndSaysSo) {
  Unpacked u;
  removePath(u.dir / "DEMO.ARC");
  const RunResult run = u.repack({"-o", "W.ARC", "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const std::string note = "the original DEMO.ARC is not there; every entry is coded afresh";
  EXPECT_EQ(run.errors, "torvex-pack: note: " + note + "\n");
  const nlohmann::json report = nlohmann::json::parse(run.output);
  EXPECT_EQ(report["originalUsed"], false);
  EXPECT_EQ(report["notes"], nlohmann::json::array({note}));
}

// Two repacks of two folders, each with its own edit, onto the original's name at once, a
// few times over: whichever rename comes last, DEMO.BAK holds the original and DEMO.ARC
// one run's whole output.
TEST(RepackOriginal, TwoRepacksAtOnceKeepTheOriginal) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("the two runs are started by the POSIX shell");
  Unpacked u;
  ASSERT_EQ(runTorvexPack({"unpack", "DEMO.ARC", "-o", "DEMO1"}, inDirectory(u.dir)).exitStatus, 0);
  const std::string texts[2] = {"the edit of the first folder\n", "the second folder's edit\n"};
  u.editText(texts[0]);
  writeFile(u.dir / "DEMO1/DEMO_02.BIN", texts[1]);
  std::string alone[2];
  for (int k = 0; k < 2; ++k) {
    const std::string folder = k == 0 ? "DEMO" : "DEMO1";
    ASSERT_EQ(runTorvexPack({"repack", folder, "-o", "ALONE.ARC"}, inDirectory(u.dir)).exitStatus, 0);
    alone[k] = readFile(u.dir / "ALONE.ARC");
    removePath(u.dir / "ALONE.ARC");
    removePath(u.dir / "ALONE.BAK");
  }
  const std::string script =
      "for f in DEMO DEMO1; do (\"$0\" repack $f -o DEMO.ARC --original DEMO.ARC >/dev/null 2>err$f.txt || "
      "echo failed >>err$f.txt) & done; wait";
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    writeFile(u.dir / "DEMO.ARC", u.original);
    removePath(u.dir / "DEMO.BAK");
    RunOptions options = inDirectory(u.dir);
    options.binary = "/bin/sh";
    ASSERT_EQ(runTorvex({"-c", script, torvexPackBinary()}, options).exitStatus, 0);
    EXPECT_TRUE(readFile(u.dir / "DEMO.BAK") == u.original);
    const std::string out = readFile(u.dir / "DEMO.ARC");
    EXPECT_TRUE(out == alone[0] || out == alone[1]);
  }
}

TEST(RepackOriginal, FilesAddedToTheFolderAreNamed) {
  Unpacked u;
  writeFile(u.dir / "DEMO/DEMO_03.BIN", "new\n");
  writeFile(u.dir / "DEMO/notes.txt", "my notes\n");
  const RunResult run = u.repack({"-o", "W.ARC"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors,
            "torvex-pack: note: DEMO/DEMO_03.BIN, DEMO/notes.txt are not in torvex-pack.json: repack adds no "
            "entries (build makes an archive of new entries)\n");
  EXPECT_TRUE(readFile(u.dir / "W.ARC") == u.original);
  const nlohmann::json report = nlohmann::json::parse(u.repack({"-o", "W.ARC", "--json"}).output);
  EXPECT_EQ(report["notInManifest"], nlohmann::json::array({"DEMO_03.BIN", "notes.txt"}));
}

// A failure under --json: the document alone on standard output, naming every fault told.
TEST(RepackOriginal, FailureUnderJsonIsADocumentOfEveryFault) {
  Unpacked u;
  writeFile(u.dir / "DEMO/DEMO_00.BIN", std::string(40000, '\x01') + std::string(20000, '\x7E'));
  removePath(u.dir / "DEMO/DEMO_02.BIN");
  const Files before = snapshotTree(u.dir.path());
  const RunResult run = u.repack({"--json"});
  EXPECT_EQ(run.exitStatus, 1);
  expectTree(snapshotTree(u.dir.path()), before);
  const nlohmann::json document = nlohmann::json::parse(run.output);
  ASSERT_EQ(document["faults"].size(), 2u) << run.output;
  EXPECT_EQ(document["faults"][0]["fault"], "fileUnreadable");
  EXPECT_EQ(document["faults"][0]["file"], "DEMO/DEMO_02.BIN");
  EXPECT_EQ(document["error"]["fault"], "nothingWritten");
  EXPECT_EQ(document["faults"][1], document["error"]);
  EXPECT_EQ(run.errors, "torvex-pack: " + document["faults"][0]["reason"].get<std::string>() + "\ntorvex-pack: " +
                            document["faults"][1]["reason"].get<std::string>() + "\n");
}

}  // namespace
}  // namespace torvex::test
