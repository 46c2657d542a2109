// repack --relayout with nothing edited, over archives whose entries decode from more than
// their counted bytes: cut short by the end of the file, or with a last back-reference that
// reads the byte after the count. torvex must find every entry's decoded bytes unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "archive/container.h"
#include "common/sector.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

// torvex -X on an archive: every entry's decoded bytes, by name with the stem cut off.
std::map<std::string, std::string> decodedEntries(const std::string& archive) {
  ScratchDir dir;
  writeFile(dir / "G.ARC", archive);
  runTorvex({"G.ARC", "-X"}, inDirectory(dir));
  std::map<std::string, std::string> outputs = snapshotTree(dir.path());
  outputs.erase("G.ARC");
  return outputs;
}

std::string text(std::size_t size) {
  std::string out;
  for (std::size_t k = 0; out.size() < size; ++k) out += "entry " + std::to_string(k * 37 % 101) + " of the archive\n";
  out.resize(size);
  return out;
}

// A literal 'A', then a back-reference begun on the last counted byte: its second byte is
// the one after the count, which the file may hold (the padding) or not (its end).
const std::string READS_PAST = bytes({0x01, 'A', 0x00});

struct Archive {
  const char* name;
  std::string bytes;
  std::string summary;  // repack's standard output
  std::string note;     // what standard error holds, empty: nothing
  bool codeKept;        // every entry's header and code copied as they are
};

std::vector<Archive> archives() {
  const std::string demo = readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC");
  ArchiveLayout padded;
  padded.fill = '\x5A';
  ArchiveLayout cutAtCount;
  cutAtCount.fillLastEntry = false;
  FixtureEntry claimsMore = codedEntry(lzssEncode(text(3000)));
  claimsMore.packedSize = 400000;
  return {
      {"DemoCutInsideEntry1", demo.substr(0, 3000), "NEW.ARC: 2 entries, 0 changed, 1 copied, 1 coded afresh; written\n",
       "torvex-pack: note: entry 1: CUT.ARC ends inside its code (940 of 1,810 coded bytes there), which would "
       "decode otherwise once moved; coded afresh from CUT/CUT_01.BIN into 1,029 coded bytes, it decodes to the "
       "same 3,309 bytes\n",
       false},
      {"LastReferenceReadsThePadding",
       buildArchive({codedEntry(READS_PAST), codedEntry(lzssEncode(text(2500)))}, padded),
       "NEW.ARC: 2 entries, 0 changed, 2 copied; written\n", "", true},
      {"CutBeforeTheByteTheLastReferenceReads",
       buildArchive({codedEntry(lzssEncode(text(700))), codedEntry(READS_PAST)}, cutAtCount),
       "NEW.ARC: 2 entries, 0 changed, 1 copied, 1 coded afresh; written\n",
       "torvex-pack: note: entry 1: CUT.ARC ends before the byte after its code that its last back-reference "
       "reads, which would decode otherwise once moved; coded afresh from CUT/CUT_01.BIN into 2 coded bytes, it "
       "decodes to the same 1 byte\n",
       false},
      {"HeaderClaimsFarMoreThanTheFile", buildArchive({codedEntry(lzssEncode(text(900))), claimsMore}, cutAtCount),
       "NEW.ARC: 2 entries, 0 changed, 1 copied, 1 coded afresh; written\n", "coded afresh from CUT/CUT_01.BIN", false},
      {"WholeAndPaddedWithZeros", demo, "NEW.ARC: 3 entries, 0 changed, 3 copied; written\n", "", true},
  };
}

void PrintTo(const Archive& archive, std::ostream* os) { *os << archive.name; }

class Relayout : public ::testing::TestWithParam<Archive> {};

TEST_P(Relayout, NothingEditedKeepsEveryEntrysDecodedBytes) {
  const Archive& archive = GetParam();
  ScratchDir dir;
  writeFile(dir / "CUT.ARC", archive.bytes);
  ASSERT_EQ(runTorvexPack({"unpack", "CUT.ARC"}, inDirectory(dir)).exitStatus, 0);
  const RunResult relaid = runTorvexPack({"repack", "CUT", "-o", "NEW.ARC", "--relayout"}, inDirectory(dir));
  ASSERT_EQ(relaid.exitStatus, 0) << relaid.errors;
  // The summary, after the table of every entry's room.
  EXPECT_TRUE(relaid.output.ends_with("\n" + archive.summary)) << relaid.output;
  if (archive.note.find("torvex-pack: ") == 0 || archive.note.empty()) {
    EXPECT_EQ(relaid.errors, archive.note);
  } else {
    EXPECT_NE(relaid.errors.find(archive.note), std::string::npos) << relaid.errors;
  }
  const std::string written = readFile(dir / "NEW.ARC");
  EXPECT_EQ(decodedEntries(written), decodedEntries(archive.bytes));
  EXPECT_TRUE(readFile(dir / "CUT.ARC") == archive.bytes);
  if (archive.codeKept) {
    // No entry moved, and each one's header and code are the original's.
    ASSERT_EQ(written.size() % SECTOR_SIZE, 0u);
    std::size_t at = 0;
    while (at < archive.bytes.size()) {
      const ArchiveEntryHeader header = loadEntryHeader(reinterpret_cast<const uint8_t*>(archive.bytes.data() + at));
      const auto code = ENTRY_HEADER_SIZE + static_cast<std::size_t>(header.packedSize);
      EXPECT_EQ(written.substr(at, code), archive.bytes.substr(at, code));
      at += static_cast<std::size_t>(entrySpan(header.packedSize));
    }
  }
}

TEST_P(Relayout, JsonNamesTheEntriesCodedAfresh) {
  const Archive& archive = GetParam();
  ScratchDir dir;
  writeFile(dir / "CUT.ARC", archive.bytes);
  ASSERT_EQ(runTorvexPack({"unpack", "CUT.ARC"}, inDirectory(dir)).exitStatus, 0);
  const RunResult dry =
      runTorvexPack({"repack", "CUT", "-o", "NEW.ARC", "--relayout", "--json", "--dry-run"}, inDirectory(dir));
  ASSERT_EQ(dry.exitStatus, 0) << dry.errors;
  EXPECT_FALSE(pathExists(dir / "NEW.ARC"));
  const nlohmann::json report = nlohmann::json::parse(dry.output);
  const nlohmann::json& cut = report["cutCodedAfresh"];
  ASSERT_TRUE(cut.is_array()) << dry.output;
  if (archive.codeKept) {
    EXPECT_TRUE(cut.empty()) << dry.output;
    EXPECT_EQ(report["codedAfresh"], 0);
    return;
  }
  ASSERT_EQ(cut.size(), 1u) << dry.output;
  EXPECT_EQ(cut[0]["index"], 1);
  EXPECT_EQ(report["codedAfresh"], 1);
  const nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "CUT/torvex-pack.json"));
  const nlohmann::json& entry = manifest["entries"][1];
  EXPECT_EQ(cut[0]["packedBefore"], entry["packedSize"]);
  EXPECT_EQ(cut[0]["decodedSize"], entry["decodedSize"]);
  const int64_t inFile = static_cast<int64_t>(archive.bytes.size()) - entry["offset"].get<int64_t>() - ENTRY_HEADER_SIZE;
  EXPECT_EQ(cut[0]["codedBytesInOriginal"], std::min(inFile, entry["packedSize"].get<int64_t>()));

  // The file written takes the sectors of the code made afresh, not those the header claimed.
  ASSERT_EQ(runTorvexPack({"repack", "CUT", "-o", "NEW.ARC", "--relayout"}, inDirectory(dir)).exitStatus, 0);
  const int64_t offset = entry["offset"].get<int64_t>();
  EXPECT_EQ(static_cast<int64_t>(readFile(dir / "NEW.ARC").size()),
            offset + entrySpan(cut[0]["packedAfter"].get<int32_t>()));
}

INSTANTIATE_TEST_SUITE_P(Archives, Relayout, ::testing::ValuesIn(archives()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
