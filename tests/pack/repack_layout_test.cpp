// repack over a demo folder whose manifest's layout was edited by hand: with the original
// there, every field that is not the original's is refused; without it, a layout that would
// lead torvex's walk past an entry is refused, and what is harmless is written so that
// torvex reads every entry as unpack found it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

// The demo with two sectors of bytes after its three entries, so that an entry can move.
std::string demoWithTrailingBytes() {
  return readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC") + std::string(4096, 'Z');
}

// The demo unpacked into DEMO/, its manifest edited, and the original kept or taken away.
struct Folder {
  ScratchDir dir;
  std::string original = demoWithTrailingBytes();
  Folder(const std::function<void(nlohmann::json&)>& edit, bool withOriginal) {
    writeFile(dir / "DEMO.ARC", original);
    EXPECT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
    nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "DEMO/torvex-pack.json"));
    edit(manifest);
    writeFile(dir / "DEMO/torvex-pack.json", manifest.dump(2) + "\n");
    if (!withOriginal) {
      EXPECT_EQ(std::remove((dir / "DEMO.ARC").c_str()), 0);
    }
  }
};

// torvex -X over the file: every output by its name with the stem cut off.
std::map<std::string, std::string> torvexOutputs(const std::string& bytes) {
  ScratchDir dir;
  writeFile(dir / "X.ARC", bytes);
  runTorvex({"X.ARC", "-X"}, inDirectory(dir));
  std::map<std::string, std::string> outputs = snapshotTree(dir.path());
  outputs.erase("X.ARC");
  return outputs;
}

void deleteEntry(nlohmann::json& m, int k) {
  m["entries"].erase(k);
  for (std::size_t i = 0; i < m["entries"].size(); ++i) m["entries"][i]["index"] = i;
}

// Entry 2 a sector further on, the end and the bytes after it moved with it.
void moveLastEntry(nlohmann::json& m) {
  m["entries"][2]["offset"] = 6144;
  m["end"]["offset"] = 8192;
  m["trailing"]["size"] = 2048;
}

// Entry 2 gone, the end where entry 1's sectors end.
void dropLastEntry(nlohmann::json& m) {
  deleteEntry(m, 2);
  m["end"]["offset"] = 4096;
  m["trailing"]["size"] = 6144;
}

const std::string MANIFEST = "torvex-pack: DEMO/torvex-pack.json: ";
const std::string NOT_ORIGINALS = "; the manifest's layout must be the original's (unpack again to start afresh)\n";
const std::string NO_ORIGINAL =
    "torvex-pack: note: the original DEMO.ARC is not there; every entry is coded afresh\n";
// The files of an entry taken out of the manifest stay in the folder, and are named.
const std::string ENTRY_1_FILES_LEFT =
    "torvex-pack: note: DEMO/DEMO_01.BIN, DEMO/DEMO_01.act, DEMO/DEMO_01.gpl, DEMO/DEMO_01.pal, DEMO/DEMO_01.png, "
    "DEMO/DEMO_01_01.act, DEMO/DEMO_01_01.gpl, DEMO/DEMO_01_01.pal and 1 more are not in torvex-pack.json: repack "
    "adds no entries (build makes an archive of new entries)\n";
const std::string ENTRY_2_FILE_LEFT =
    "torvex-pack: note: DEMO/DEMO_02.BIN is not in torvex-pack.json: repack adds no entries (build makes an archive "
    "of new entries)\n";
const std::string MUST_HOLD =
    ", where torvex's walk looks for the next entry; with no original to follow, each entry must begin where the "
    "one before ends (unpack again to start afresh)\n";

struct Refusal {
  const char* name;
  std::function<void(nlohmann::json&)> edit;
  bool withOriginal;
  std::vector<std::string> options;
  std::string errors;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class RepackLayoutRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RepackLayoutRefusal, NamesTheFieldAndLeavesEverything) {
  const Refusal& r = GetParam();
  Folder f(r.edit, r.withOriginal);
  const auto before = snapshotTree(f.dir.path());
  std::vector<std::string> arguments = {"repack", "DEMO", "-o", "OUT.ARC"};
  arguments.insert(arguments.end(), r.options.begin(), r.options.end());
  const RunResult result = runTorvexPack(arguments, inDirectory(f.dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, r.errors);
  EXPECT_EQ(result.output, "");
  expectTree(snapshotTree(f.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackLayoutRefusal,
    ::testing::Values(
        Refusal{"OffsetChangedWithTheOriginal", moveLastEntry, true, {},
                MANIFEST + "entry 2: \"offset\" is 6144 but DEMO.ARC has 4096" + NOT_ORIGINALS},
        Refusal{"OffsetChangedWithoutTheOriginal", moveLastEntry, false, {},
                NO_ORIGINAL + MANIFEST + "entry 2: \"offset\" is 6144 but the sectors of entry 1 end at 4096" +
                    MUST_HOLD},
        Refusal{"OffsetChangedUnderDryRun", moveLastEntry, true, {"--dry-run"},
                MANIFEST + "entry 2: \"offset\" is 6144 but DEMO.ARC has 4096" + NOT_ORIGINALS},
        Refusal{"EntryDeletedWithTheOriginal", [](nlohmann::json& m) { deleteEntry(m, 1); }, true, {},
                ENTRY_1_FILES_LEFT + MANIFEST + "\"entries\" lists 2 entries but DEMO.ARC has 3" + NOT_ORIGINALS},
        Refusal{"EntryDeletedWithoutTheOriginal", [](nlohmann::json& m) { deleteEntry(m, 1); }, false, {},
                ENTRY_1_FILES_LEFT + NO_ORIGINAL + MANIFEST + "entry 1: \"offset\" is 4096 but the sectors of entry 0 end at 2048" +
                    MUST_HOLD},
        Refusal{"LastEntryDeletedWithTheOriginal", dropLastEntry, true, {"--relayout"},
                ENTRY_2_FILE_LEFT + MANIFEST + "\"entries\" lists 2 entries but DEMO.ARC has 3" + NOT_ORIGINALS},
        Refusal{"PackedSizeOneLessUnderRelayout",
                [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1809; }, true, {"--relayout"},
                MANIFEST + "entry 1: \"packedSize\" is 1809 but DEMO.ARC has 1810" + NOT_ORIGINALS},
        Refusal{"PackedSizeOneMoreUnderRelayout",
                [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1811; }, true, {"--relayout"},
                MANIFEST + "entry 1: \"packedSize\" is 1811 but DEMO.ARC has 1810" + NOT_ORIGINALS},
        Refusal{"ReservedChanged", [](nlohmann::json& m) { m["entries"][1]["reserved"] = 7; }, true, {},
                MANIFEST + "entry 1: \"reserved\" is 7 but DEMO.ARC has 0" + NOT_ORIGINALS}),
    [](const auto& info) { return std::string(info.param.name); });

// Edits that leave torvex's walk of the new file whole, with no original to follow: every
// entry coded afresh decodes to the bytes unpack found.
struct Harmless {
  const char* name;
  std::function<void(nlohmann::json&)> edit;
  std::vector<std::string> options;
};

void PrintTo(const Harmless& h, std::ostream* out) { *out << h.name; }

class RepackLayoutWithoutOriginal : public ::testing::TestWithParam<Harmless> {};

TEST_P(RepackLayoutWithoutOriginal, KeepsEveryEntry) {
  const Harmless& h = GetParam();
  Folder f(h.edit, false);
  std::vector<std::string> arguments = {"repack", "DEMO", "-o", "OUT.ARC"};
  arguments.insert(arguments.end(), h.options.begin(), h.options.end());
  const RunResult result = runTorvexPack(arguments, inDirectory(f.dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, NO_ORIGINAL);
  EXPECT_EQ(torvexOutputs(readFile(f.dir / "OUT.ARC")), torvexOutputs(f.original));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackLayoutWithoutOriginal,
    ::testing::Values(
        Harmless{"PackedSizeOneLess", [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1809; }, {}},
        Harmless{"PackedSizeOneMore", [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1811; }, {}},
        Harmless{"PackedSizeOneLessUnderRelayout", [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1809; },
                 {"--relayout"}},
        Harmless{"PackedSizeOneMoreUnderRelayout", [](nlohmann::json& m) { m["entries"][1]["packedSize"] = 1811; },
                 {"--relayout"}},
        Harmless{"ReservedChanged", [](nlohmann::json& m) { m["entries"][1]["reserved"] = 7; }, {}},
        // repack reads nothing from it: the decoded bytes are the data file's.
        Harmless{"DecodedSizeChanged", [](nlohmann::json& m) { m["entries"][2]["decodedSize"] = 88; }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry whose 2,036 coded bytes fill its sector to the last byte: one less in the manifest
// would have --relayout put the entries after it a sector early while the header copied from
// the original still leads the walk a sector further, past them all.
TEST(RepackLayout, PackedSizeThatWouldShiftTheEntriesAfterItIsRefusedUnderRelayout) {
  ScratchDir dir;
  std::vector<FixtureEntry> entries = {codedEntry(randomBytes(2036, 1)), codedEntry(randomBytes(3000, 2)),
                                       codedEntry(randomBytes(100, 3)), codedEntry(randomBytes(500, 4))};
  writeFile(dir / "G.ARC", buildArchive(entries));
  ASSERT_EQ(runTorvexPack({"unpack", "G.ARC"}, inDirectory(dir)).exitStatus, 0);
  nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "G/torvex-pack.json"));
  manifest["entries"][0]["packedSize"] = 2035;
  writeFile(dir / "G/torvex-pack.json", manifest.dump(2) + "\n");
  const auto before = snapshotTree(dir.path());
  const RunResult result = runTorvexPack({"repack", "G", "--relayout", "-o", "OUT.ARC"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "torvex-pack: G/torvex-pack.json: entry 0: \"packedSize\" is 2035 but G.ARC has 2036" +
                               NOT_ORIGINALS);
  expectTree(snapshotTree(dir.path()), before);
}

// The manifest's own reserved byte is written where there is no original to take it from.
TEST(RepackLayout, ReservedByteOfTheManifestIsWrittenWithoutTheOriginal) {
  Folder f([](nlohmann::json& m) { m["entries"][1]["reserved"] = 7; }, false);
  const RunResult result = runTorvexPack({"repack", "DEMO", "-o", "OUT.ARC"}, inDirectory(f.dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(readFile(f.dir / "OUT.ARC").at(2048 + 7), '\x07');
}

}  // namespace
}  // namespace torvex::test
