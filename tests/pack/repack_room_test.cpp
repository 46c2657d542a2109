// The room repack reports in every entry's sectors, with the real binaries: it adds up with
// the file written (sectors, header, the code's own length), for changed, copied and
// freshly coded entries, with the layout kept or not, and --best tells the room it gains.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "archive/lzss_encoder.h"
#include "common/bytes.h"
#include "common/text_format.h"
#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

constexpr int64_t SECTOR = 2048;
constexpr int64_t HEADER = 12;

// The archive's decoded entries and, per entry, the data file as the translator leaves it
// (unchanged where none is given).
struct RoomFixture {
  std::vector<std::string> decoded;
  std::map<int, std::string> edits;
  bool cut = false;  // the file ends with the last entry's code, inside its sectors
};

// Entry 0 of several sectors edited to codes far shorter (the code is lengthened to keep
// its sectors), entry 2 edited a little, entries 1 and 3 left as they were.
RoomFixture severalEntries() {
  RoomFixture f{.decoded = {randomBytes(6000, 1), mixedBytes(1500, 2), mixedBytes(30000, 3), textBytes(500)}};
  f.edits[0] = std::string(6000, '\0');
  f.edits[2] = f.decoded[2];
  f.edits[2].replace(100, 40, "a new line of the translation, longer one");
  return f;
}

// The last entry, of several sectors, ends the file: a stretch of it made zeros codes
// shorter, and its room runs to the file's end.
RoomFixture cutLastEntry() {
  RoomFixture f{.decoded = {mixedBytes(1500, 2), mixedBytes(30000, 4)}, .cut = true};
  f.edits[1] = f.decoded[1];
  f.edits[1].replace(2000, 600, std::string(600, '\0'));
  return f;
}

struct RoomCase {
  const char* name;
  RoomFixture (*fixture)();
  std::vector<std::string> options;
  bool withoutOriginal = false;  // every entry coded afresh
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

std::string entryFile(int index) { return "ROOM/ROOM_0" + std::to_string(index) + ".BIN"; }

int64_t sectorsOf(int64_t packedSize) { return (packedSize + HEADER) / SECTOR + 1; }

int64_t headerPackedSize(const std::string& file, int64_t offset) {
  return static_cast<int32_t>(loadLe32(reinterpret_cast<const uint8_t*>(file.data() + offset + 8)));
}

int64_t codedLength(const std::string& data, LzssLevel level) {
  std::vector<uint8_t> code;
  EXPECT_EQ(torvex::lzssEncode({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, level, code),
            LzssStatus::ok);
  return static_cast<int64_t>(code.size());
}

bool has(const std::vector<std::string>& options, const std::string& option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// The table's row of entry `index`, split at its spaces, the commas of its numbers dropped.
std::vector<std::string> tableRow(const std::string& output, int index) {
  std::istringstream lines(output);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.find("entry  sectors  coded bytes  room left") != std::string::npos) {
      inTable = true;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) {
      word.erase(std::remove(word.begin(), word.end(), ','), word.end());
      row.push_back(word);
    }
    if (inTable && !row.empty() && row[0] == std::to_string(index)) return row;
  }
  return {};
}

// The changed entry's line of the report.
std::string changedLine(const std::string& output, int index) {
  std::istringstream lines(output);
  const std::string start = "entry " + std::to_string(index) + " ROOM_0" + std::to_string(index) + ".BIN: ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

class RepackRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RepackRoom, RoomOfEveryEntryAddsUpWithTheFileWritten) {
  const RoomCase& c = GetParam();
  const RoomFixture fixture = c.fixture();
  const bool relayout = has(c.options, "--relayout");
  const bool best = has(c.options, "--best");
  ScratchDir dir;
  std::vector<FixtureEntry> entries;
  for (const std::string& decoded : fixture.decoded) entries.push_back(codedEntry(lzssEncode(decoded)));
  const std::string original = buildArchive(entries, {.fillLastEntry = !fixture.cut});
  const std::vector<std::size_t> starts = archiveEntryStarts(entries);
  writeFile(dir / "ROOM.ARC", original);
  ASSERT_EQ(runTorvexPack({"unpack", "ROOM.ARC"}, inDirectory(dir)).exitStatus, 0);
  for (const auto& [index, data] : fixture.edits) writeFile(dir / entryFile(index), data);
  if (c.withoutOriginal) writeFile(dir / "ROOM.ARC", "another file");

  std::vector<std::string> arguments = {"repack", "ROOM", "-o", "NEW.ARC", "--json"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const nlohmann::json report = nlohmann::json::parse(result.output);
  const std::string written = readFile(dir / "NEW.ARC");
  const nlohmann::json& room = report["room"];
  ASSERT_EQ(room.size(), fixture.decoded.size()) << result.output;

  arguments.erase(arguments.begin() + 4);  // the same run, reported as text
  arguments.push_back("--dry-run");
  const RunResult text = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(text.exitStatus, 0) << text.errors;

  int64_t gained = 0;
  for (std::size_t k = 0; k < room.size(); ++k) {
    const nlohmann::json& e = room[k];
    SCOPED_TRACE("entry " + std::to_string(k));
    const int64_t offset = e["sector"].get<int64_t>() * SECTOR;
    const int64_t packed = e["packedSize"];
    const int64_t coded = e["codedSize"];
    const int64_t span = e["spanBytes"];
    EXPECT_EQ(e["index"], k);
    EXPECT_EQ(e["room"], span - HEADER - coded);
    EXPECT_EQ(e["sectors"], sectorsOf(packed));
    EXPECT_EQ(span, std::min(e["sectors"].get<int64_t>() * SECTOR, static_cast<int64_t>(written.size()) - offset));
    EXPECT_LE(coded, packed);
    ASSERT_LE(offset + HEADER, static_cast<int64_t>(written.size()));
    EXPECT_EQ(written.substr(static_cast<std::size_t>(offset), 7), std::string("elfpak\x1A", 7));
    EXPECT_EQ(headerPackedSize(written, offset), packed);
    if (k + 1 < room.size()) {
      EXPECT_EQ(room[k + 1]["sector"], e["sector"].get<int64_t>() + e["sectors"].get<int64_t>());
    }

    const bool edited = fixture.edits.count(static_cast<int>(k)) != 0;
    const std::string data = edited ? fixture.edits.at(static_cast<int>(k)) : fixture.decoded[k];
    const char* state = edited ? "changed" : c.withoutOriginal ? "coded afresh" : "copied";
    EXPECT_EQ(e["state"], state);
    if (std::string(state) == "copied") {
      EXPECT_EQ(coded, static_cast<int64_t>(entries[k].coded.size()));
    } else {
      EXPECT_EQ(coded, codedLength(data, best ? LzssLevel::best : LzssLevel::standard));
    }
    // The row of the table tells what the JSON does.
    const std::vector<std::string> row = tableRow(text.output, static_cast<int>(k));
    ASSERT_GE(row.size(), 5u) << text.output;
    EXPECT_EQ(row[1], std::to_string(e["sectors"].get<int64_t>()));
    EXPECT_EQ(row[2], std::to_string(coded));
    EXPECT_EQ(row[3], std::to_string(e["room"].get<int64_t>()));
    std::string rowState = row[4];
    for (std::size_t w = 5; w < row.size(); ++w) rowState += " " + row[w];
    EXPECT_EQ(rowState, state);
    if (!edited) {
      EXPECT_FALSE(e.contains("roomBefore"));
      continue;
    }
    // A changed entry: its room in the original's sectors, and the room it has now.
    const int64_t before = std::min<int64_t>(sectorsOf(static_cast<int64_t>(entries[k].coded.size())) * SECTOR,
                                             static_cast<int64_t>(original.size() - starts[k])) -
                           HEADER - static_cast<int64_t>(entries[k].coded.size());
    EXPECT_EQ(e["roomBefore"], before);
    const std::string line = changedLine(text.output, static_cast<int>(k));
    const int64_t sectors = e["sectors"];
    EXPECT_NE(line.find(withThousands(static_cast<int64_t>(entries[k].coded.size())) + " -> " + withThousands(coded) +
                        " coded bytes, " + (relayout ? "takes " : "fits its ") + std::to_string(sectors) +
                        (sectors == 1 ? " sector" : " sectors") + "; room " + withThousands(before) + " -> " +
                        withThousands(e["room"].get<int64_t>()) + " bytes"),
              std::string::npos)
        << text.output;
    if (best) {
      const int64_t standard = codedLength(data, LzssLevel::standard);
      EXPECT_EQ(e["roomGained"], standard - coded);
      EXPECT_NE(line.find(", " + withThousands(standard - coded) + " gained by --best"), std::string::npos) << line;
      gained += standard - coded;
    } else {
      EXPECT_FALSE(e.contains("roomGained"));
      EXPECT_EQ(line.find("gained"), std::string::npos) << line;
    }
  }
  if (best) {
    EXPECT_EQ(report["roomGained"], gained);
    EXPECT_GT(gained, 0);
    EXPECT_NE(text.output.find("--best gained " + withThousands(gained) + " bytes of room over the standard level in " +
                               std::to_string(fixture.edits.size()) + " changed entr"),
              std::string::npos)
        << text.output;
  } else {
    EXPECT_TRUE(report["roomGained"].is_null());
    EXPECT_EQ(text.output.find("--best gained"), std::string::npos) << text.output;
  }
  // With the layout kept, the new file is as long as the original, and the sectors add up
  // to it (no bytes follow the last entry here).
  if (!relayout) {
    EXPECT_EQ(written.size(), original.size());
    EXPECT_EQ(room.back()["sector"].get<int64_t>() * SECTOR + room.back()["spanBytes"].get<int64_t>(),
              static_cast<int64_t>(written.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepackRoom,
    ::testing::Values(RoomCase{"LayoutKept", severalEntries, {}}, RoomCase{"Best", severalEntries, {"--best"}},
                      RoomCase{"Relayout", severalEntries, {"--relayout"}},
                      RoomCase{"RelayoutBest", severalEntries, {"--relayout", "--best"}},
                      RoomCase{"WithoutOriginal", severalEntries, {}, true},
                      RoomCase{"CutLastEntry", cutLastEntry, {}},
                      RoomCase{"CutLastEntryRelayout", cutLastEntry, {"--relayout"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry whose new code is far shorter than its sectors: the header's packed size is the
// code lengthened to keep them, the report the code's own length and the room it leaves.
TEST(RepackRoomReport, ShortenedEntryTellsItsCodeNotTheLengthenedOne) {
  const RoomFixture fixture = severalEntries();
  ScratchDir dir;
  writeFile(dir / "ROOM.ARC", archiveOf(fixture.decoded));
  ASSERT_EQ(runTorvexPack({"unpack", "ROOM.ARC"}, inDirectory(dir)).exitStatus, 0);
  writeFile(dir / entryFile(0), fixture.edits.at(0));
  const RunResult json = runTorvexPack({"repack", "ROOM", "--json", "--dry-run"}, inDirectory(dir));
  ASSERT_EQ(json.exitStatus, 0) << json.errors;
  const nlohmann::json report = nlohmann::json::parse(json.output);
  const nlohmann::json& changed = report["changed"][0];
  const int64_t coded = codedLength(fixture.edits.at(0), LzssLevel::standard);
  EXPECT_EQ(changed["codedAfter"], coded);
  EXPECT_GT(changed["packedAfter"].get<int64_t>(), coded + SECTOR);  // lengthened by sectors' worth
  EXPECT_EQ(changed["room"], changed["sectors"].get<int64_t>() * SECTOR - HEADER - coded);

  const RunResult text = runTorvexPack({"repack", "ROOM", "--dry-run"}, inDirectory(dir));
  ASSERT_EQ(text.exitStatus, 0) << text.errors;
  EXPECT_NE(text.output.find(" -> " + withThousands(coded) + " coded bytes, fits its "), std::string::npos)
      << text.output;
}

}  // namespace
}  // namespace torvex::test
