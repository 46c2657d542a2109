// The manifest's layout held against the original's headers and against itself: a table of
// hand edits, each with the one field it must be caught at (or none where it is harmless),
// the lines that tell them, and the walk of an original's headers on a real file.
#include "folder/layout_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::pack {
namespace {

// The demo's layout: three entries on sectors 0, 1 and 2, 20 bytes after them.
Manifest threeEntries() {
  Manifest m;
  m.inputName = "GAME.ARC";
  m.inputSize = 6164;
  const int32_t packed[] = {1240, 1810, 95};
  for (int k = 0; k < 3; ++k) {
    ManifestEntry entry;
    entry.index = k;
    entry.offset = 2048 * k;
    entry.packedSize = packed[k];
    entry.reserved = static_cast<uint8_t>(k == 1 ? 0x5A : 0);
    entry.data = "GAME_0" + std::to_string(k) + ".BIN";
    m.entries.push_back(entry);
  }
  m.endReason = ArchiveEnd::noMagic;
  m.endOffset = 6144;
  m.trailingSize = 20;
  m.trailingFile = TRAILING_NAME;
  return m;
}

ArchiveHeaders headersOf(const Manifest& m) {
  ArchiveHeaders headers{.endReason = m.endReason, .endOffset = m.endOffset, .size = m.inputSize};
  for (const ManifestEntry& e : m.entries) {
    headers.entries.push_back({.offset = e.offset, .packedSize = e.packedSize, .reserved = e.reserved});
  }
  return headers;
}

// Renumbers the entries after one was taken out, as a hand edit that passes the strict
// check has to.
void renumber(Manifest& m) {
  for (std::size_t k = 0; k < m.entries.size(); ++k) m.entries[k].index = static_cast<int>(k);
}

struct Edit {
  const char* name;
  std::function<void(Manifest&)> edit;
  // What the check against the original finds, and the check of the layout alone.
  LayoutFault withOriginal;
  LayoutFault alone;
  int entry;  // where the first of them is found (-1: no entry)
  const char* field;
  const char* value;
  const char* truth;  // with the original
};

void PrintTo(const Edit& e, std::ostream* out) { *out << e.name; }

const Edit EDITS[] = {
    {"None", [](Manifest&) {}, LayoutFault::none, LayoutFault::none, -1, "", "", ""},
    {"MiddleEntryDeleted",
     [](Manifest& m) {
       m.entries.erase(m.entries.begin() + 1);
       renumber(m);
     },
     LayoutFault::entryCount, LayoutFault::walkDoesNotLead, -1, "entries", "2", "3"},
    {"LastEntryDeleted",
     [](Manifest& m) {
       m.entries.pop_back();
       m.endOffset = 4096;
       m.trailingSize = 2068;
     },
     LayoutFault::entryCount, LayoutFault::none, -1, "entries", "2", "3"},
    {"EntryAdded",
     [](Manifest& m) {
       m.entries.push_back(m.entries.back());
       m.entries.back().index = 3;
       m.entries.back().offset = 6144;
     },
     LayoutFault::entryCount, LayoutFault::none, -1, "entries", "4", "3"},
    {"FirstEntryMoved", [](Manifest& m) { m.entries[0].offset = 2048; }, LayoutFault::notOriginals,
     LayoutFault::walkDoesNotLead, 0, "offset", "2048", "0"},
    {"LastEntryMovedOnASector", [](Manifest& m) { m.entries[2].offset = 8192; }, LayoutFault::notOriginals,
     LayoutFault::walkDoesNotLead, 2, "offset", "8192", "4096"},
    {"PackedSizeOneMoreInItsSectors", [](Manifest& m) { m.entries[1].packedSize += 1; }, LayoutFault::notOriginals,
     LayoutFault::none, 1, "packedSize", "1811", "1810"},
    {"PackedSizeOneLessInItsSectors", [](Manifest& m) { m.entries[1].packedSize -= 1; }, LayoutFault::notOriginals,
     LayoutFault::none, 1, "packedSize", "1809", "1810"},
    // 2036 + 12 fills the sector: one byte more takes a second one, and entry 2 is no longer
    // where the walk goes.
    {"PackedSizeOverItsSector", [](Manifest& m) { m.entries[1].packedSize = 2037; }, LayoutFault::notOriginals,
     LayoutFault::walkDoesNotLead, 1, "packedSize", "2037", "1810"},
    {"ReservedChanged", [](Manifest& m) { m.entries[1].reserved = 0x5B; }, LayoutFault::notOriginals,
     LayoutFault::none, 1, "reserved", "91", "90"},
    {"OffsetBeforePackedSize",
     [](Manifest& m) {
       m.entries[2].packedSize = 90;
       m.entries[2].offset = 6144;
     },
     LayoutFault::notOriginals, LayoutFault::walkDoesNotLead, 2, "offset", "6144", "4096"},
    {"EndReasonSwapped", [](Manifest& m) { m.endReason = ArchiveEnd::damagedSize; }, LayoutFault::notOriginals,
     LayoutFault::none, -1, "reason", "damagedSize", "noMagic"},
    {"TrailingSize", [](Manifest& m) { m.trailingSize = 21; }, LayoutFault::notOriginals, LayoutFault::none, -1,
     "size", "21", "20"},
};

class LayoutEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(LayoutEdits, AreCaughtAtTheirFieldOrPassWhereHarmless) {
  const Edit& e = GetParam();
  const Manifest original = threeEntries();
  Manifest edited = original;
  e.edit(edited);
  const LayoutProblem against = compareWithOriginal(edited, headersOf(original));
  EXPECT_EQ(against.fault, e.withOriginal);
  if (e.withOriginal != LayoutFault::none) {
    EXPECT_EQ(against.entry, e.entry);
    EXPECT_EQ(against.field, e.field);
    EXPECT_EQ(against.value, e.value);
    EXPECT_EQ(against.truth, e.truth);
  }
  EXPECT_EQ(checkOwnLayout(edited).fault, e.alone);
}

INSTANTIATE_TEST_SUITE_P(Table, LayoutEdits, ::testing::ValuesIn(EDITS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutCheck, WalkOfTheLayoutAloneNamesWhereItLooksForTheEntry) {
  Manifest m = threeEntries();
  m.entries[1].packedSize = 2037;  // two sectors: entry 2 must begin at 6144
  const LayoutProblem p = checkOwnLayout(m);
  EXPECT_EQ(p.entry, 2);
  EXPECT_EQ(p.value, "4096");
  EXPECT_EQ(p.truth, "6144");
  EXPECT_EQ(checkOwnLayout(Manifest{}).fault, LayoutFault::none);
}

TEST(LayoutCheck, EachFaultIsOneLineNamingTheFieldAndBothFigures) {
  Manifest m = threeEntries();
  const ArchiveHeaders original = headersOf(m);
  m.entries[1].packedSize = 1811;
  EXPECT_EQ(layoutProblemText(compareWithOriginal(m, original), "GAME.ARC"),
            "entry 1: \"packedSize\" is 1811 but GAME.ARC has 1810; the manifest's layout must be the original's "
            "(unpack again to start afresh)");
  m.entries.resize(1);
  EXPECT_EQ(layoutProblemText(compareWithOriginal(m, original), "GAME.ARC"),
            "\"entries\" lists 1 entry but GAME.ARC has 3; the manifest's layout must be the original's "
            "(unpack again to start afresh)");
  m = threeEntries();
  m.endReason = ArchiveEnd::damagedSize;
  EXPECT_EQ(layoutProblemText(compareWithOriginal(m, original), "GAME.ARC"),
            "end: \"reason\" is damagedSize but GAME.ARC has noMagic; the manifest's layout must be the original's "
            "(unpack again to start afresh)");
  m = threeEntries();
  m.entries[0].offset = 2048;
  EXPECT_EQ(layoutProblemText(checkOwnLayout(m), "GAME.ARC"),
            "entry 0: \"offset\" is 2048 but the first entry begins at 0, where torvex's walk starts; with no "
            "original to follow, each entry must begin where the one before ends (unpack again to start afresh)");
  m = threeEntries();
  m.entries[2].offset = 8192;
  EXPECT_EQ(layoutProblemText(checkOwnLayout(m), "GAME.ARC"),
            "entry 2: \"offset\" is 8192 but the sectors of entry 1 end at 4096, where torvex's walk looks for the "
            "next entry; with no original to follow, each entry must begin where the one before ends (unpack "
            "again to start afresh)");
}

// The walk of a real file: every header's fields, the end and the bytes after it; a read
// that fails within the file is no end of the archive.
TEST(LayoutCheck, HeadersOfAnOriginalAreTheWalksOwn) {
  test::ScratchDir dir;
  std::vector<test::FixtureEntry> entries = {test::codedEntry(std::string(100, 'a')),
                                             test::codedEntry(std::string(2037, 'b')),
                                             test::codedEntry(std::string(5, 'c'))};
  entries[1].reserved = 0x77;
  test::writeFile(dir / "GAME.ARC", test::buildArchive(entries) + "TAIL");
  test::FaultHost host(dir.path());
  ArchiveHeaders headers;
  std::string error;
  ASSERT_TRUE(readArchiveHeaders(host, "GAME.ARC", headers, error)) << error;
  ASSERT_EQ(headers.entries.size(), 3u);
  EXPECT_EQ(headers.entries[1].offset, 2048);
  EXPECT_EQ(headers.entries[1].packedSize, 2037);
  EXPECT_EQ(headers.entries[1].reserved, 0x77);
  EXPECT_EQ(headers.entries[2].offset, 6144);
  EXPECT_EQ(headers.endOffset, 8192);
  EXPECT_EQ(headers.endReason, ArchiveEnd::shortHeader);
  EXPECT_EQ(headers.size, 8196);

  EXPECT_FALSE(readArchiveHeaders(host, "MISSING.ARC", headers, error));
  EXPECT_NE(error.find("MISSING.ARC"), std::string::npos) << error;
  test::FaultHost failing(dir.path());
  failing.failCall(test::HostCall::read, 1);
  EXPECT_FALSE(readArchiveHeaders(failing, "GAME.ARC", headers, error));
  EXPECT_NE(error.find("GAME.ARC"), std::string::npos) << error;
}

}  // namespace
}  // namespace torvex::pack
