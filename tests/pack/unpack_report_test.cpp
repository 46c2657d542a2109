// What unpack tells: --json of what it wrote and of a failure, --dry-run that writes nothing,
// an entry that runs past the end of its file, and a disk without room for the folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "pack/pack_fixtures.h"
#include "pack/unpack_command.h"
#include "common/text_format.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

using Json = nlohmann::json;

// The path is joined at compile time from the TORVEX_SOURCE_DIR literal. Tests below hold this
// archive's entry count, kinds, picture sizes and byte counts as plain numbers, so a changed
// DEMO.ARC means changing them too.
std::string demo() { return readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"); }

// One entry header and 4,096 coded bytes: the header claims `claimed` packed bytes.
std::string cutArchive(int32_t claimed) {
  // Whatever length the encoder gives, resize makes it exactly 4,096 bytes: a longer stream is
  // cut, a shorter one padded with 0x33. runPastEndLine spells that count out, so the two must
  // change together.
  std::string coded = lzssEncode(textBytes(20000));
  coded.resize(4096, '\x33');
  std::string header = "elfpak\x1A";
  header += '\x5A';
  // The claim goes in low byte first: 20000 is 0x4E20, stored as 20 4E 00 00. With the seven bytes
  // and the one before it the header is 12 bytes, which makes the whole archive 4,108.
  for (int k = 0; k < 4; ++k) header += static_cast<char>((static_cast<uint32_t>(claimed) >> (8 * k)) & 0xFF);
  return header + coded;
}

// The exact line expected on standard error, newline included, for an archive from cutArchive. The
// claim is printed with separators, so 20000 reads as 20,000.
std::string runPastEndLine(const std::string& input, int32_t claimed) {
  return "torvex-pack: entry 0 runs past the end of " + input + ": it claims " + withThousands(claimed) +
         " packed bytes and the file holds 4,096 of them; the missing bytes decode as 0xFF, as torvex decodes them\n";
}

// Every file a document names, with the size it gives.
std::map<std::string, int64_t> sizesIn(const Json& document) {
  // Keyed by file name, so the result compares directly with a map of what is on disk, and a file
  // missing on either side shows as a difference. The document is const, where operator[] must not
  // be given an absent key: "trailing" and a picture's "file" have to be present even when they
  // are null.
  std::map<std::string, int64_t> sizes;
  for (const Json& entry : document["entries"]) {
    sizes[entry["data"]] = entry["dataSize"];
    for (const Json& picture : entry["pictures"]) {
      // A null file means the picture has no file of its own to count; its palettes are still
      // counted.
      if (!picture["file"].is_null()) sizes[picture["file"]] = picture["size"];
      for (const Json& palette : picture["palettes"]) sizes[palette["file"]] = palette["size"];
    }
  }
  if (!document["trailing"].is_null()) sizes[document["trailing"]["file"]] = document["trailing"]["size"];
  sizes[document["gallery"]["file"]] = document["gallery"]["size"];
  sizes[document["manifest"]["file"]] = document["manifest"]["size"];
  return sizes;
}

// One input for the parameterised test. The part of `file` before its first dot is also the folder
// the test expects, and `name` becomes the test's suffix, so it must be unique and hold only
// letters and digits.
struct Layout {
  const char* name;
  const char* file;
  std::string bytes;
  std::vector<std::string> options;
};

class UnpackReport : public ::testing::TestWithParam<Layout> {};

// The dry run's document and list name every file of the real run with its very size, and
// it leaves the directory as it was.
TEST_P(UnpackReport, DryRunTellsTheFilesARunWrites) {
  const Layout& layout = GetParam();
  ScratchDir dir;
  writeFile(dir / layout.file, layout.bytes);
  const std::string folder = std::string(layout.file).substr(0, std::string(layout.file).find('.'));
  // Runs the tool inside the scratch directory with the layout's own options first, so the dry and
  // real runs differ only in `extra`.
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"unpack", layout.file};
    arguments.insert(arguments.end(), layout.options.begin(), layout.options.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runTorvexPack(arguments, inDirectory(dir));
  };
  // Both dry runs come before the real one, while the directory still holds nothing but the input;
  // afterwards the checks that nothing was written could not tell whose files they saw.
  const RunResult dryJson = run({"--dry-run", "--json"});
  const RunResult dryText = run({"--dry-run"});
  ASSERT_EQ(dryJson.exitStatus, 0) << dryJson.errors;
  ASSERT_EQ(dryText.exitStatus, 0) << dryText.errors;
  EXPECT_EQ(snapshotTree(dir.path()).size(), 1u);
  EXPECT_FALSE(pathExists(dir / folder));

  const RunResult real = run({"--json"});
  ASSERT_EQ(real.exitStatus, 0) << real.errors;
  const Json dry = Json::parse(dryJson.output);
  const Json written = Json::parse(real.output);
  EXPECT_EQ(dry["written"], false);
  EXPECT_EQ(written["written"], true);
  EXPECT_EQ(written["folder"], folder);
  // Sizes and total are taken from the files themselves, so both documents are checked against the
  // disk and not merely against each other.
  std::map<std::string, int64_t> onDisk;
  int64_t total = 0;
  for (const auto& [path, bytes] : snapshotTree(dir / folder)) {
    onDisk[path] = static_cast<int64_t>(bytes.size());
    total += static_cast<int64_t>(bytes.size());
  }
  EXPECT_EQ(sizesIn(written), onDisk);
  EXPECT_EQ(sizesIn(dry), onDisk);
  EXPECT_EQ(written["files"], onDisk.size());
  EXPECT_EQ(written["bytes"], total);
  EXPECT_EQ(dry["bytes"], total);

  std::string lines;
  // Builds the expected text of the dry run from the sizes on disk. A name the disk lacks would be
  // looked up as 0 bytes.
  const auto line = [&](const std::string& file) {
    lines += "would write " + folder + "/" + file + " (" + withThousands(static_cast<int64_t>(onDisk[file])) + " bytes)\n";
  };
  // The order matters here, unlike in the maps above: an entry's data, then each picture followed
  // by its palettes, then trailing bytes, the gallery and the manifest last.
  for (const Json& entry : written["entries"]) {
    line(entry["data"]);
    for (const Json& picture : entry["pictures"]) {
      if (!picture["file"].is_null()) line(picture["file"]);
      for (const Json& palette : picture["palettes"]) line(palette["file"]);
    }
  }
  if (!written["trailing"].is_null()) line("trailing-bytes.bin");
  line("index.html");
  line("torvex-pack.json");
  // This has to stop the test on failure: the substr below cuts off the length of `lines`, which
  // throws if the output is shorter and gives a meaningless summary if it differs.
  ASSERT_TRUE(dryText.output.starts_with(lines)) << dryText.output;
  const std::string summary = dryText.output.substr(lines.size());
  EXPECT_NE(summary.find(", would be unpacked into " + folder + "/ ("), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with("); nothing was written\n")) << summary;
}

// The layouts reach the optional branches: "TAIL" after the archive gives trailing bytes, --bmp is
// tried on an archive and on a raw image file, and the plain demo runs without options.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UnpackReport,
    ::testing::Values(Layout{"Demo", "DEMO.ARC", demo(), {}}, Layout{"DemoAsBmp", "DEMO.ARC", demo(), {"--bmp"}},
                      Layout{"Trailing", "GAME.ARC", archiveOf({textBytes(900)}) + "TAIL", {}},
                      Layout{"RawImage", "SCREEN.BIN", rawImageFile({rawPicture(30, 20, 1), rawPicture(9, 4, 2)}),
                             {"--bmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackJson, EntriesTellTheirIndexKindAndPictures) {
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", demo());
  const RunResult run = runTorvexPack({"unpack", "DEMO.ARC", "--json"}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const Json document = Json::parse(run.output);
  EXPECT_EQ(document["input"], "DEMO.ARC");
  // Stops the test unless there are three entries, since the indexing below would otherwise reach
  // past the array.
  ASSERT_EQ(document["entries"].size(), 3u);
  const Json& entries = document["entries"];
  EXPECT_EQ(entries[0]["index"], 0);
  EXPECT_EQ(entries[0]["kind"], "raw");
  EXPECT_EQ(entries[0]["pictures"][0]["width"], 64);
  EXPECT_EQ(entries[0]["pictures"][0]["height"], 48);
  EXPECT_EQ(entries[1]["kind"], "bmp");
  EXPECT_EQ(entries[1]["pictures"].size(), 2u);
  EXPECT_EQ(entries[2]["kind"], "data");
  EXPECT_EQ(entries[2]["data"], "DEMO_02.BIN");
  EXPECT_TRUE(entries[2]["pictures"].empty());
  for (const Json& entry : entries) EXPECT_EQ(entry["runsPastEnd"], false);
}

// A refusal with --json: standard output holds the failure's document alone, standard error
// its line, and nothing is left behind.
TEST(UnpackJson, FailurePrintsItsDocumentAlone) {
  // `reason` is checked twice, in the line on standard error and in the document, so both must
  // carry the same words.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* fault;
    Json file;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"FolderNotEmpty", {"unpack", "DEMO.ARC", "-o", "FULL"}, "folderNotEmpty", "FULL",
       "FULL exists and is not empty; nothing was unpacked"},
      {"NoInput", {"unpack", "MISSING.ARC"}, "cannotOpenInput", "MISSING.ARC", "cannot open MISSING.ARC for reading"},
      {"NotAnInput", {"unpack", "NOTES.TXT"}, "notAnInput", "NOTES.TXT",
       "NOTES.TXT is neither an archive, a BMP file nor a raw image file"},
      {"FolderIsAFile", {"unpack", "DEMO.ARC", "-o", "NOTES.TXT"}, "folderNotAFolder", "NOTES.TXT",
       "NOTES.TXT exists and is not a folder; nothing was unpacked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Every case gets the same directory: NOTES.TXT serves both as an unreadable input and as a
    // file standing where the folder should go, and KEEP is what makes FULL not empty.
    writeFile(dir / "DEMO.ARC", demo());
    writeFile(dir / "NOTES.TXT", "notes on the translation, not a file torvex reads");
    makeDirectories(dir / "FULL");
    writeFile(dir / "FULL/KEEP", "kept");
    const std::map<std::string, std::string> before = snapshotTree(dir.path());
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--json");
    const RunResult run = runTorvexPack(arguments, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "torvex-pack: " + std::string(c.reason) + "\n");
    // The entry is null because these refusals concern the command as a whole; the room test below
    // expects an entry number instead.
    const Json error = {{"fault", c.fault}, {"entry", nullptr}, {"file", c.file}, {"reason", c.reason}};
    // The same failure appears alone under "error" and again in the "faults" list. Json::array
    // makes the one-element list explicit instead of leaving the braces to be interpreted.
    const Json expected = {{"error", error}, {"faults", Json::array({error})}};
    // Comparing whole documents also catches an extra key, and parse throws if other text
    // surrounds the document.
    EXPECT_EQ(Json::parse(run.output), expected) << run.output;
    expectTree(snapshotTree(dir.path()), before);
  }
}

// torvex's bytes for the missing part (0xFF) are kept, and standard error says the entry is
// cut: how many bytes it claims, how many the file holds.
TEST(UnpackRunPastEnd, KeepsTorvexsBytesAndSaysSo) {
  constexpr int32_t claimed = 20000;
  ScratchDir dir;
  writeFile(dir / "CUT.ARC", cutArchive(claimed));
  const RunResult run = runTorvexPack({"unpack", "CUT.ARC", "--json"}, inDirectory(dir));
  // A cut entry is a warning, not a failure: the status is 0 although 15,904 of the 20,000 claimed
  // bytes are absent.
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, runPastEndLine("CUT.ARC", claimed));
  EXPECT_EQ(Json::parse(run.output)["entries"][0]["runsPastEnd"], true);
  // torvex writes CUT_00.BIN beside its input, while unpack puts it in CUT/. A second directory
  // keeps the reference output apart from the one under test.
  ScratchDir torvexDir;
  writeFile(torvexDir / "CUT.ARC", cutArchive(claimed));
  runTorvex({"CUT.ARC", "-X"}, inDirectory(torvexDir));
  const std::string torvexBytes = readFile(torvexDir / "CUT_00.BIN");
  EXPECT_TRUE(readFile(dir / "CUT/CUT_00.BIN") == torvexBytes);
  EXPECT_EQ(torvexBytes.back(), '\xFF');
}

// Arguments for calling the command in-process, which lets a test pass its own host; fields not
// set here keep their defaults.
pack::UnpackArguments unpackOf(const std::string& input, bool json) {
  pack::UnpackArguments arguments;
  arguments.input = input;
  arguments.jobs = 1;
  arguments.json = json;
  return arguments;
}

// A disk without room: refused before the entry's bytes are written, naming the bytes needed
// and free, and nothing is left behind. The 4,108-byte archive whose entry claims 2 GB would
// decode to 1.9 GB.
TEST(UnpackRoom, RefusesAFolderTheDiskHasNoRoomFor) {
  constexpr int32_t claimed = 2147481587;
  ScratchDir dir;
  writeFile(dir / "HUGE.ARC", cutArchive(claimed));
  FaultHost host(dir.path());
  // The free space the host reports, below the 1,908,892,521 bytes needed, so the refusal does not
  // depend on the real disk.
  host.freeBytes = 1000000000;
  const pack::CommandOutcome outcome = pack::runUnpackCommand(host, unpackOf("HUGE.ARC", true));
  EXPECT_EQ(outcome.status, 1);
  const std::string refusal =
      "no room on the disk for entry 0: HUGE needs 1,908,892,521 bytes with it and 1,000,000,000 are free; nothing was "
      "unpacked (make room, or unpack elsewhere with -o)";
  // The run-past-end line still comes first, then the refusal, even though nothing is unpacked.
  EXPECT_EQ(outcome.errors, runPastEndLine("HUGE.ARC", claimed) + "torvex-pack: " + refusal + "\n");
  const Json error = {{"fault", "noRoom"}, {"entry", 0}, {"file", "HUGE"}, {"reason", refusal}};
  const Json expected = {{"error", error}, {"faults", Json::array({error})}};
  EXPECT_EQ(Json::parse(outcome.output), expected);
  EXPECT_EQ(snapshotTree(dir.path()).size(), 1u);
  // The directory iterator also counts an empty folder, so a HUGE created and left behind would
  // make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The room counts every file written before the entry: the demo's entry 1 does not fit in
// what entry 0's files leave.
TEST(UnpackRoom, CountsTheFilesWrittenBefore) {
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", demo());
  FaultHost host(dir.path());
  // Adds up to 13,320. The refusal names 13,321, the total for the folder so far plus entry 1's
  // data, not that entry's 8,192 alone.
  host.freeBytes = 4116 + 1013 + 8191;  // entry 0's data and picture, and a byte short of entry 1's data
  const pack::CommandOutcome refused = pack::runUnpackCommand(host, unpackOf("DEMO.ARC", false));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors,
            "torvex-pack: no room on the disk for entry 1: DEMO needs 13,321 bytes with it and 13,320 are free; "
            "nothing was unpacked (make room, or unpack elsewhere with -o)\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The same host and directory are used again with 15,446 bytes free, so this run also shows that
  // the refused one left nothing in its way.
  host.freeBytes = 4116 + 1013 + 8192 + 918 + 1120 + 87;
  const pack::CommandOutcome fits = pack::runUnpackCommand(host, unpackOf("DEMO.ARC", false));
  EXPECT_EQ(fits.status, 0) << fits.errors;
}

}  // namespace
}  // namespace torvex::test
