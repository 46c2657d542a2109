/*
 * Checks how archive entries are spaced, recognised and walked, on small files made for each test.
 * The walks share one path: fixture entries are laid out by the archive builder, written to a
 * scratch folder, opened through FaultHost and read from an InputFile, after which results such as
 * the position, the console bytes and the number of Ctrl-C polls are compared. The seek tests go
 * through seekShown, which joins the archive code to the console's progress marks, while the
 * listing tests hand a visitor to walkArchive and use no Console.
 */
#include "archive/container.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "report/walk_progress.h"
#include "support/archive_builder.h"
#include "support/console_text.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex {
namespace {

using test::FixtureEntry;
using test::bytes;
using test::FaultHost;
using test::ScratchDir;

// ---- Entry spacing ----

struct SpanCase {
  int32_t packedSize;
  int32_t span;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << "packedSize " << c.packedSize; }

class EntrySpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(EntrySpan, PlacesTheNextEntry) { EXPECT_EQ(entrySpan(GetParam().packedSize), GetParam().span); }

// The rows follow (floor((12 + size) / 2048) + 1) * 2048, wrapped to 32 bits. For 2036 that is (1
// + 1) * 2048 = 4096; for -13 it is (-1 + 1) * 2048 = 0, where a division rounding towards zero
// would give 2048.
INSTANTIATE_TEST_SUITE_P(
    Table, EntrySpan,
    ::testing::Values(
        SpanCase{0, 2048}, SpanCase{2035, 2048},   // 12 + size fits one sector: fill behind
        SpanCase{2036, 4096},                      // 12 + size is one sector: a whole sector of fill
        SpanCase{4083, 4096}, SpanCase{4084, 6144},
        // Damaged sizes: what 32-bit arithmetic with floor division gives, without overflow.
        SpanCase{-12, 2048}, SpanCase{-13, 0}, SpanCase{-2060, 0}, SpanCase{-2061, -2048},
        SpanCase{INT32_MIN, -2147481600},
        SpanCase{INT32_MAX - 2060, 2147481600},    // the largest size whose span stays positive
        SpanCase{INT32_MAX - 2059, INT32_MIN}, SpanCase{INT32_MAX, -2147481600}));

// ---- The header test ----

TEST(EntryHeader, ReadsFieldsAndTestsOnlyTheMagic) {
  struct Case {
    std::string file;
    bool present;
    // Bytes 8 to 11 of the file, lowest byte first: 34 12 00 00 is 0x1234.
    int32_t packedSize;
  };
  const std::string magic{"elfpak\x1A", 7};
  const Case cases[] = {
      {magic + bytes({0x00, 0x34, 0x12, 0x00, 0x00}), true, 0x1234},
      {magic + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, -1},  // byte 7 is never examined
      {"elfpak\x1B" + bytes({0x00, 0x01, 0x00, 0x00, 0x00}), false, 1},
      {"ELFPAK\x1A" + bytes({0x00, 0x01, 0x00, 0x00, 0x00}), false, 1},
      {magic + bytes({0x00, 0x01, 0x00, 0x00}), false, 0},  // 11 bytes: the end of the file
  };
  ScratchDir dir;
  FaultHost host(dir.path());
  for (const Case& c : cases) {
    // The extra bytes give the position check its meaning: a reader that took more than the 12
    // header bytes would end beyond 12. The 11-byte case must stay short, so it gets none.
    test::writeFile(dir / "E.ARC", c.file + (c.file.size() == 12 ? "more" : ""));
    InputFile stream;
    ASSERT_TRUE(stream.open(host, "E.ARC"));
    ArchiveEntryHeader header{};
    EXPECT_EQ(readEntryHeader(stream, header), c.present) << c.file;
    // Complete headers are compared field by field even when the magic is wrong, so the reader has
    // to fill in the fields whatever it returns. For a header cut short only the result is
    // checked.
    if (c.file.size() == 12) {
      EXPECT_EQ(header.packedSize, c.packedSize);
      EXPECT_EQ(header.reserved, static_cast<uint8_t>(c.file[7]));
      EXPECT_EQ(stream.position(), 12);
    }
  }
}

// ---- The walk ----

enum class Damage { none, negativeSize, lowestSize, hugeSize, wrongMagic, shortHeader };

struct WalkCase {
  const char* name;
  int goodEntries;  // well-formed entries first
  Damage damage;    // then one damaged entry, followed by two good ones
  int index;
  // What seekShown returns: 0 for an entry that is reached, else the number of entries passed. The
  // 0 of NegativeSizeAtEntryZero is the second kind, an archive that ends before anything is
  // passed.
  int result;
  int marks;
  bool lineEnded;
};

// Builds the entries of a case and, for a short header, sets where the layout cuts the file. The
// two good entries behind a damaged one are there to be missed: a walk that ran on past the damage
// would count too many or reach the wanted index.
std::vector<FixtureEntry> walkArchive(const WalkCase& c, test::ArchiveLayout& layout) {
  std::vector<FixtureEntry> entries;
  for (int k = 0; k < c.goodEntries + (c.damage == Damage::none ? 0 : 3); ++k) {
    // Data that does not compress, of sizes that make the spans 1 to 3 sectors.
    std::mt19937 rng(static_cast<unsigned>(k));
    std::string data(static_cast<std::size_t>(k) * 997 % 5000, '\0');
    for (char& byte : data) byte = static_cast<char>(rng());
    entries.push_back(test::codedEntry(test::lzssEncode(data)));
  }
  if (c.damage != Damage::none) {
    FixtureEntry& damaged = entries[static_cast<std::size_t>(c.goodEntries)];
    switch (c.damage) {
      case Damage::negativeSize: damaged.packedSize = -1; break;
      case Damage::lowestSize: damaged.packedSize = INT32_MIN; break;
      case Damage::hugeSize: damaged.packedSize = INT32_MAX; break;
      case Damage::wrongMagic: damaged.magic = std::string("elfpak\x1B", 7); break;
      // The file is to end inside the damaged entry, so the two behind it are dropped. Shrinking
      // leaves the reference to the damaged entry valid, as that entry is now the last one.
      case Damage::shortHeader: entries.resize(static_cast<std::size_t>(c.goodEntries) + 1); break;
      case Damage::none: break;
    }
    if (c.damage == Damage::shortHeader) {
      // Computed after the resize, when the last entry is the damaged one: 7 bytes leave its magic
      // whole but its 12-byte header incomplete.
      layout.truncateTo = test::archiveEntryStarts(entries).back() + 7;
    }
  }
  return entries;
}

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// The walk as the extraction shows it on the console: 0 when the entry is reached, the
// number of entries when it is not there, -1 when Ctrl-C stopped it.
int seekShown(Console& console, InputFile& stream, int index) {
  ConsoleWalkProgress progress(console);
  const SeekResult result = seekArchiveEntry(stream, index, progress);
  endWalkLine(console, result);
  if (result.end == SeekEnd::stopped) return -1;
  return result.end == SeekEnd::reached ? 0 : result.passed;
}

class ArchiveWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ArchiveWalk, FindsTheEntryOrCountsTheEntries) {
  const WalkCase& c = GetParam();
  test::ArchiveLayout layout;
  layout.fill = 'f';
  // Has to run before buildArchive, because it may set layout.truncateTo.
  const std::vector<FixtureEntry> entries = walkArchive(c, layout);
  ScratchDir dir;
  test::writeFile(dir / "GAME.ARC", test::buildArchive(entries, layout));
  FaultHost host(dir.path());
  Console console{host};
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "GAME.ARC"));

  EXPECT_EQ(seekShown(console, stream, c.index), c.result);
  std::string expectedConsole;
  for (int k = 0; k < c.marks; ++k) expectedConsole += test::text(MSG_PROGRESS);
  if (c.lineEnded) expectedConsole += test::text(MSG_NEWLINE);
  EXPECT_EQ(host.console, expectedConsole);
  // The position is checked only where the result is 0: it must be the start of the entry, with
  // its header still to be read.
  if (c.result == 0) {
    EXPECT_EQ(stream.position(), static_cast<int64_t>(test::archiveEntryStarts(entries)[static_cast<std::size_t>(c.index)]));
  }
  // One poll per entry skipped.
  EXPECT_EQ(host.polls(), c.result == 0 ? c.index : c.result);
  // An archive that ends before the wanted entry is no failure at this level, not even when damage
  // ended it.
  EXPECT_FALSE(console.failureReported);
}

// Marks fall on the 12th and 24th entry passed, so 25 entries give two, and the line is ended only
// if there was at least one. The huge size ends the archive because its span wraps to -2147481600,
// which would lead backwards.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveWalk,
    ::testing::Values(
        WalkCase{"IndexZeroStaysAtTheStart", 3, Damage::none, 0, 0, 0, false},
        WalkCase{"WantedEntryPresent", 3, Damage::none, 2, 0, 0, false},
        WalkCase{"IndexEqualsTheEntryCount", 3, Damage::none, 3, 3, 0, false},
        WalkCase{"IndexBeyondTheEnd", 3, Damage::none, 5, 3, 0, false},
        WalkCase{"ElevenSkippedNoMark", 30, Damage::none, 11, 0, 0, false},
        WalkCase{"TwelveSkippedOneMark", 30, Damage::none, 12, 0, 1, true},
        WalkCase{"TwentyFiveSkippedTwoMarks", 30, Damage::none, 25, 0, 2, true},
        WalkCase{"EndAfterThirteenSkipped", 13, Damage::none, 20, 13, 1, true},
        WalkCase{"ShortHeaderWhileSkipping", 2, Damage::shortHeader, 4, 2, 0, false},
        // A damaged size ends the archive where it stands, as the end of the file would.
        WalkCase{"NegativeSizeWhileSkipping", 2, Damage::negativeSize, 4, 2, 0, false},
        WalkCase{"NegativeSizeAfterTwelve", 13, Damage::negativeSize, 20, 13, 1, true},
        WalkCase{"NegativeSizeAtTheWantedEntry", 2, Damage::negativeSize, 2, 2, 0, false},
        WalkCase{"NegativeSizeAtEntryZero", 0, Damage::negativeSize, 0, 0, 0, false},
        WalkCase{"LowestSizeWhileSkipping", 1, Damage::lowestSize, 3, 1, 0, false},
        WalkCase{"SizeWhoseSpanWrapsWhileSkipping", 1, Damage::hugeSize, 3, 1, 0, false},
        // A wrong magic is the end of the archive too.
        WalkCase{"WrongMagicWhileSkipping", 2, Damage::wrongMagic, 4, 2, 0, false},
        WalkCase{"WrongMagicAfterTwelve", 12, Damage::wrongMagic, 13, 12, 1, true},
        WalkCase{"WrongMagicAtTheWantedEntry", 2, Damage::wrongMagic, 2, 2, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveWalk, SkipsBySectorSpans) {
  // Sizes around the sector boundaries; the coded bytes are never looked at.
  const int32_t sizes[] = {0, 2035, 2036, 4083, 4084, 0};
  // Written out as numbers, so that an error shared by the builder and the reader would still
  // show. Each start adds the span of the entry before it: 8192 + 4096 for size 4083 gives 12288,
  // and 12288 + 6144 for size 4084 gives 18432.
  const int64_t starts[] = {0, 2048, 4096, 8192, 12288, 18432};
  std::vector<FixtureEntry> entries;
  for (int32_t size : sizes) entries.push_back(test::codedEntry(std::string(static_cast<std::size_t>(size), 'e')));
  ScratchDir dir;
  test::writeFile(dir / "GAME.ARC", test::buildArchive(entries));
  FaultHost host(dir.path());
  Console console{host};
  for (int index = 0; index < 6; ++index) {
    InputFile stream;
    ASSERT_TRUE(stream.open(host, "GAME.ARC"));
    EXPECT_EQ(seekShown(console, stream, index), 0);
    EXPECT_EQ(stream.position(), starts[index]) << "entry " << index;
  }
}

TEST(ArchiveWalk, CtrlCStopsTheWalkWithoutEndingTheLine) {
  struct Case {
    int breakAtPoll;
    int marks;
  };
  // Each entry passed prints its mark before Ctrl-C is polled, so a break at poll 12 still shows
  // the mark for the 12th entry, and one at poll 30 shows those for 12 and 24. Index 35 of 40
  // entries lies beyond all three breaks, so only the break can end the walk.
  for (const Case c : {Case{30, 2}, Case{12, 1}, Case{1, 0}}) {
    std::vector<FixtureEntry> entries(40, test::codedEntry(test::lzssEncode("data")));
    ScratchDir dir;
    test::writeFile(dir / "GAME.ARC", test::buildArchive(entries));
    FaultHost host(dir.path());
    host.breakAtPoll(c.breakAtPoll);
    Console console{host};
    InputFile stream;
    ASSERT_TRUE(stream.open(host, "GAME.ARC"));
    EXPECT_EQ(seekShown(console, stream, 35), -1);
    std::string expectedConsole;
    for (int k = 0; k < c.marks; ++k) expectedConsole += test::text(MSG_PROGRESS);
    // MSG_ABORTED starts with a line feed of its own, so no MSG_NEWLINE comes between.
    expectedConsole += test::text(MSG_ABORTED);
    EXPECT_EQ(host.console, expectedConsole);
    EXPECT_EQ(host.polls(), c.breakAtPoll);
    EXPECT_TRUE(console.aborted);
  }
}

// ---- The listing walk: every entry with its offset and header, and why the walk ended ----

struct ListingCase {
  const char* name;
  FixtureEntry last;               // behind three good entries
  // 0 ends the file right where the entry would start, 11 one byte before its header is complete;
  // nullopt leaves the file whole.
  std::optional<std::size_t> cut;  // bytes kept of the last entry's header
  EntryCheck end;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ArchiveListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ArchiveListing, GivesEveryEntryAndTheEnd) {
  const ListingCase& c = GetParam();
  std::vector<FixtureEntry> entries;
  // By the spacing rule these take 2048, 4096 and 2048 bytes, so the last entry starts at 8192.
  for (const std::size_t size : {5u, 3000u, 0u}) entries.push_back(test::codedEntry(std::string(size, 'c')));
  entries.push_back(c.last);
  test::ArchiveLayout layout;
  const std::vector<std::size_t> starts = test::archiveEntryStarts(entries);
  if (c.cut) layout.truncateTo = starts[3] + *c.cut;
  ScratchDir dir;
  test::writeFile(dir / "A.ARC", test::buildArchive(entries, layout));
  FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "A.ARC"));

  std::vector<std::pair<int64_t, int32_t>> seen;
  // The visitor sees good entries only; the one that ends the walk comes back as the return value,
  // with its own offset and the reason.
  const ArchiveEntryInfo end = walkArchive(stream, [&](int index, const ArchiveEntryInfo& info) {
    EXPECT_EQ(index, static_cast<int>(seen.size()));
    EXPECT_EQ(info.check, EntryCheck::ok);
    seen.emplace_back(info.offset, info.header.packedSize);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int32_t>>{
                      {starts[0], 5}, {starts[1], 3000}, {starts[2], 0}}));
  EXPECT_EQ(end.check, c.end);
  EXPECT_EQ(end.offset, static_cast<int64_t>(starts[3]));
  EXPECT_EQ(host.polls(), 0);  // a format never polls the console
  EXPECT_EQ(host.console, "");
}

FixtureEntry withSize(int32_t size) {
  FixtureEntry entry = test::codedEntry("xyz");
  entry.packedSize = size;
  return entry;
}

FixtureEntry withMagic(const char* magic) {
  FixtureEntry entry = test::codedEntry("xyz");
  entry.magic = std::string(magic, 7);
  return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveListing,
    ::testing::Values(ListingCase{"CutShort", test::codedEntry("xyz"), 11, EntryCheck::cutShort},
                      ListingCase{"NothingBehind", test::codedEntry("xyz"), 0, EntryCheck::cutShort},
                      ListingCase{"WrongMagic", withMagic("elfpak\x1B"), std::nullopt, EntryCheck::wrongMagic},
                      ListingCase{"NegativeSize", withSize(-1), std::nullopt, EntryCheck::damagedSize},
                      ListingCase{"SpanWraps", withSize(INT32_MAX), std::nullopt, EntryCheck::damagedSize}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveListing, StopsWhenTheVisitorSaysSo) {
  ScratchDir dir;
  test::writeFile(dir / "A.ARC", test::archiveOf({"one", "two", "three"}));
  FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "A.ARC"));
  int visits = 0;
  const ArchiveEntryInfo last = walkArchive(stream, [&](int index, const ArchiveEntryInfo&) {
    ++visits;
    // True for entry 0 and false for entry 1, so the visitor runs twice and the walk returns entry
    // 1 itself: check ok, offset 2048, since "one" fits in the first sector.
    return index < 1;
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(last.check, EntryCheck::ok);
  EXPECT_EQ(last.offset, 2048);
}

}  // namespace
}  // namespace torvex
