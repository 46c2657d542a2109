// torvex-pack list: the entries, their contents and their names as torvex itself walks,
// classifies and names them, for whole and damaged archives.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "archive/container.h"
#include "pack/list_command.h"
#include "pack/pack_fixtures.h"
#include "platform/posix_host.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

using pack::ArchiveListing;
using pack::EntryKind;

// Lists the archive in process, without running the program. A failure is recorded with EXPECT and
// not ASSERT, so the test goes on with whatever the listing holds; callers check the number of
// entries before they index into it.
ArchiveListing listed(const std::string& path) {
  PosixHost host;
  ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(pack::listArchive(host, path, listing, error)) << error;
  return listing;
}

// The files a run of torvex leaves in the directory, the archive left out.
std::set<std::string> filesWritten(const ScratchDir& dir, const std::string& archive) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : snapshotTree(dir.path())) {
    // The archive lies in the same folder as the files torvex makes from it, so it is dropped by
    // name. Any other file a test puts there beforehand would count as written by torvex.
    if (name != archive) names.insert(name);
  }
  return names;
}

// The order of packFixtures() is kept, so entry k of an archive built from this holds fixture k.
std::vector<std::string> fixtureEntries() {
  std::vector<std::string> entries;
  for (const PackFixture& fixture : packFixtures()) entries.push_back(fixture.bytes);
  return entries;
}

// The parameter is the archive's file name, from which the names of the extracted files are
// derived; the contents are the same for each.
class ListNames : public ::testing::TestWithParam<std::string> {};

// The same image goes into two folders, so that the files of the plain run and of the -X run stay
// apart. One listing then has to foretell both: names against the first folder, binName against
// the second.
TEST_P(ListNames, AreTheFilesTorvexWritesWithAndWithoutX) {
  const std::string archive = GetParam();
  ScratchDir plain;
  ScratchDir raw;
  const std::string image = archiveOf(fixtureEntries());
  writeFile(plain / archive, image);
  writeFile(raw / archive, image);
  ASSERT_EQ(runTorvex({archive}, inDirectory(plain)).exitStatus, 0);
  ASSERT_EQ(runTorvex({archive, "-X"}, inDirectory(raw)).exitStatus, 0);

  const ArchiveListing listing = listed(plain / archive);
  // The sets below drop duplicates, so an entry listed twice would not show there; the count is
  // checked by itself.
  ASSERT_EQ(listing.entries.size(), packFixtures().size());
  std::set<std::string> names;
  std::set<std::string> binNames;
  for (const pack::ListedEntry& entry : listing.entries) {
    names.insert(entry.names.begin(), entry.names.end());
    binNames.insert(entry.binName);
  }
  // Equality of the sets fails both for a listed name torvex does not write and for a written file
  // the listing leaves out.
  EXPECT_EQ(names, filesWritten(plain, archive));
  EXPECT_EQ(binNames, filesWritten(raw, archive));
}

INSTANTIATE_TEST_SUITE_P(Archives, ListNames,
                         ::testing::Values("GAMEDATA.ARC", "picture.dat", "ab.arc", "NOEXT"),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so GAMEDATA.ARC becomes GAMEDATA_ARC. The cast is
                           // needed because isalnum is undefined for a negative char.
                           for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(List, TellsWhatEachEntryHolds) {
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", archiveOf(fixtureEntries()));
  const ArchiveListing listing = listed(dir / "GAME.ARC");
  const std::vector<PackFixture> fixtures = packFixtures();
  std::vector<FixtureEntry> codedEntries;
  // The fixtures are coded a second time to get the packed sizes and starts to expect. This holds
  // only while archiveOf codes its entries in the same way.
  for (const PackFixture& fixture : fixtures) codedEntries.push_back(codedEntry(lzssEncode(fixture.bytes)));
  const std::vector<std::size_t> starts = archiveEntryStarts(codedEntries);
  ASSERT_EQ(listing.entries.size(), fixtures.size());
  for (std::size_t k = 0; k < fixtures.size(); ++k) {
    SCOPED_TRACE(fixtures[k].name);
    EXPECT_EQ(listing.entries[k].decodedSize, static_cast<int64_t>(fixtures[k].bytes.size()));
    EXPECT_EQ(listing.entries[k].offset, static_cast<int64_t>(starts[k]));
    EXPECT_EQ(listing.entries[k].packedSize, static_cast<int32_t>(codedEntries[k].coded.size()));
  }
  // The indices 3, 5 and 6 below are positions in packFixtures(); a fixture inserted before them
  // or moved shifts these checks. In a raw entry each picture gets a file of its own, the second
  // with _01 behind the entry's number.
  const pack::ListedEntry& raw = listing.entries[5];
  EXPECT_EQ(raw.kind, EntryKind::raw);
  ASSERT_EQ(raw.pictures.size(), 2u);
  EXPECT_EQ(raw.pictures[1].width, 17);
  EXPECT_EQ(raw.pictures[1].height, 5);
  EXPECT_EQ(raw.names, (std::vector<std::string>{"GAME_05.BMP", "GAME_05_01.BMP"}));
  // Unlike the raw entry, a bmp entry with two pictures stays one file, so it has two pictures but
  // a single name.
  const pack::ListedEntry& bmp = listing.entries[6];
  EXPECT_EQ(bmp.kind, EntryKind::bmp);
  ASSERT_EQ(bmp.pictures.size(), 2u);
  EXPECT_EQ(bmp.pictures[1].width, 9);
  EXPECT_EQ(bmp.pictures[1].bitsPerPixel, 4);
  EXPECT_EQ(bmp.names, (std::vector<std::string>{"GAME_06.BMP"}));
  EXPECT_EQ(listing.entries[3].kind, EntryKind::data);
  EXPECT_EQ(listing.entries[3].binName, "GAME_03.BIN");
}

// A raw image picture without pixels: torvex creates its file empty and stops the archive
// there, which the listing says.
TEST(List, SaysWhereTorvexStopsAtAPictureWithoutPixels) {
  ScratchDir dir;
  RawPicture empty = rawPicture(0, 4, 2);
  // Clearing the pixels makes sure the picture holds none, whatever rawPicture filled in. It comes
  // second, behind a picture that converts.
  empty.pixels.clear();
  writeFile(dir / "GAME.ARC", archiveOf({rawImageFile({rawPicture(8, 8, 1), empty}), "later data"}));
  const ArchiveListing listing = listed(dir / "GAME.ARC");
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_TRUE(listing.entries[0].conversionFails);
  // An entry that is never reached is not a failed one: conversionFails marks only the entry that
  // stops the run, and reached tells the rest.
  EXPECT_FALSE(listing.entries[1].conversionFails);
  EXPECT_EQ(listing.entries[0].names, (std::vector<std::string>{"GAME_00.BMP"}));
  // torvex never reaches the entry behind: it has no names, only the one -X gives it.
  EXPECT_TRUE(listing.entries[0].reached);
  EXPECT_FALSE(listing.entries[1].reached);
  EXPECT_EQ(listing.entries[1].names, std::vector<std::string>{});
  EXPECT_EQ(listing.entries[1].binName, "GAME_01.BIN");
  EXPECT_NE(runTorvex({"GAME.ARC"}, inDirectory(dir)).exitStatus, 0);
  EXPECT_EQ(filesWritten(dir, "GAME.ARC"), (std::set<std::string>{"GAME_00.BMP"}));
  // From here on this variable hides the function listed() within the test. The search below
  // includes the column spacing, so a change to the table's layout has to be made there too.
  const RunResult listed = runTorvexPack({"list", "GAME.ARC"}, inDirectory(dir));
  EXPECT_NE(listed.output.find("  data  GAME_01.BIN  -            (not reached: torvex stops before)\n"), std::string::npos)
      << listed.output;
}

struct EndCase {
  const char* name;
  std::string image;
  ArchiveEnd reason;
  // The offset is where the walk stopped and trailing is what lies behind it. When the stop is
  // inside the file the two add up to its size: TrailingBytes stops at the end of the two entries
  // with 100 bytes left.
  int64_t offset;
  int64_t trailing;
  std::size_t entries;
};

std::vector<EndCase> endCases() {
  const std::string two = archiveOf({"first entry", std::string(3000, 'x')});
  const std::vector<FixtureEntry> cutEntries = {codedEntry(lzssEncode("abc")),
                                                 codedEntry(lzssEncode(randomBytes(5000, 1)))};
  // The last entry is left without its filling, so the file stops before the end of that entry's
  // span.
  const std::string cut = buildArchive(cutEntries, {.fillLastEntry = false});
  // The first entry takes one sector of 2048 bytes, and the second is counted by its whole span
  // although the file is shorter. The walk therefore ends at that computed position, as endOfFile
  // with nothing trailing.
  const int64_t cutEnd = 2048 + entrySpan(static_cast<int32_t>(cutEntries[1].coded.size()));
  FixtureEntry negative = codedEntry("\x01z");
  negative.packedSize = -5;
  FixtureEntry wrapping = codedEntry("\x01z");
  // This is 2147483547. Rounded up to whole sectors of 2048 it gives 2147483648, one more than an
  // int32_t holds, so a span computed in 32 bits would wrap.
  wrapping.packedSize = INT32_MAX - 100;
  // The coded data is good and only the magic differs, so the magic alone must end the walk.
  FixtureEntry foreign = codedEntry(lzssEncode("later"));
  foreign.magic = "elfpak\x1B";
  // The signed copy is needed because a std::size_t variable in the braces below would be a
  // narrowing conversion, which does not compile.
  const int64_t twoSize = static_cast<int64_t>(two.size());
  // An entry with a bad size or magic is not listed: the walk stops at its start, so the second
  // entry at 2048 counts among the trailing bytes and one entry remains.
  return {
      {"WellFormed", two, ArchiveEnd::endOfFile, twoSize, 0, 2},
      {"TrailingBytes", two + std::string(100, '\x55'), ArchiveEnd::noMagic, twoSize, 100, 2},
      {"HeaderCutShort", two + "elfpa", ArchiveEnd::shortHeader, twoSize, 5, 2},
      {"NegativeSize", buildArchive({codedEntry(lzssEncode("a")), negative}), ArchiveEnd::damagedSize, 2048, 2048, 1},
      {"SizeWrapsTheSpan", buildArchive({codedEntry(lzssEncode("a")), wrapping}), ArchiveEnd::damagedSize, 2048,
       2048, 1},
      {"WrongMagicLater", buildArchive({codedEntry(lzssEncode("a")), foreign}), ArchiveEnd::noMagic, 2048, 2048, 1},
      {"EndsInsideLastEntry", cut, ArchiveEnd::endOfFile, cutEnd, 0, 2},
      {"EmptyFile", "", ArchiveEnd::endOfFile, 0, 0, 0},
      {"NotAnArchive", "plain text, no entry here", ArchiveEnd::noMagic, 0, 25, 0},
  };
}

class ListEnd : public ::testing::TestWithParam<EndCase> {};

// The walk ends where torvex's ends: it lists the entries torvex -X writes, and says where
// and why it stopped and what lies behind.
TEST_P(ListEnd, SaysWhereAndWhyTheWalkEnded) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "DAMAGED.ARC", c.image);
  const ArchiveListing listing = listed(dir / "DAMAGED.ARC");
  EXPECT_EQ(listing.size, static_cast<int64_t>(c.image.size()));
  EXPECT_EQ(listing.entries.size(), c.entries);
  EXPECT_EQ(listing.end.reason, c.reason);
  EXPECT_EQ(listing.end.offset, c.offset);
  EXPECT_EQ(listing.trailingBytes, c.trailing);

  // The exit status is left unchecked, since some of these images are damaged. With -X each entry
  // gives one file, so the number of files is the number of entries torvex walked.
  runTorvex({"DAMAGED.ARC", "-X"}, inDirectory(dir));
  EXPECT_EQ(filesWritten(dir, "DAMAGED.ARC").size(), c.entries);
  const RunResult text = runTorvexPack({"list", "DAMAGED.ARC"}, inDirectory(dir));
  // A damaged archive is still a successful listing; the text carries the reason for the end, and
  // it does so for a well-formed archive as well.
  EXPECT_EQ(text.exitStatus, 0) << text.errors;
  EXPECT_NE(text.output.find("The walk ended at"), std::string::npos) << text.output;
}

INSTANTIATE_TEST_SUITE_P(Archives, ListEnd, ::testing::ValuesIn(endCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(List, FailsOnlyWhenTheArchiveCannotBeRead) {
  ScratchDir dir;
  const RunResult result = runTorvexPack({"list", "MISSING.ARC"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors.find("torvex-pack: cannot open MISSING.ARC"), std::string::npos) << result.errors;
  // A missing operand is a usage error with status 2, distinct from the 1 for a file that cannot
  // be opened.
  EXPECT_EQ(runTorvexPack({"list"}, inDirectory(dir)).exitStatus, 2);
}

// Shift_JIS names from the command line, the second byte of the double-byte character (83 5C)
// no separator: the archive is built, listed and named from them (on Windows through the
// wide-character command line and file names).
TEST(List, ShiftJisNamesEndingInByte5CAreBuiltAndListed) {
  ScratchDir dir;
  // 5C is also the code of the backslash, so code that splits paths byte by byte would cut the
  // name in the middle of this character.
  const std::string so = "\x83\x5C";
  writeFile(dir / packHostName(so + ".BIN"), "an entry of its own");
  const RunResult built = runTorvexPack({"build", packHostName(so + ".ARC"), packHostName(so + ".BIN")}, inDirectory(dir));
  ASSERT_EQ(built.exitStatus, 0) << built.errors;
  ASSERT_TRUE(pathExists(dir / packHostName(so + ".ARC")));
  EXPECT_FALSE(pathExists(dir / packHostName(so + ".$$$")));
  const RunResult listing = runTorvexPack({"list", packHostName(so + ".ARC")}, inDirectory(dir));
  ASSERT_EQ(listing.exitStatus, 0) << listing.errors;
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the name, in its Shift_JIS bytes.
  EXPECT_EQ(listing.output.rfind(so + ".ARC: ", 0), 0u) << listing.output;
  EXPECT_NE(listing.output.find(so + "_00.BIN"), std::string::npos) << listing.output;
}

// A name that is not UTF-8 still gives a valid JSON document, and the exact bytes of every
// name come back from its ...Bytes field: the names of the files torvex writes.
TEST(ListJson, IsValidAndKeepsNamesThatAreNotUtf8) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY(
      "names that are no valid text are bytes of the Linux file system, which wine hands to "
      "torvex-pack.exe only in a form of its own");
  // The first name is not valid UTF-8, the second has a quote and a tab that JSON must escape, and
  // the third is valid UTF-8 beyond ASCII.
  for (const std::string& archive : {std::string("G\xC9ME\x82\xA0X.ARC"), std::string("qu\"ote\tTAB.dat"),
                                    std::string("\xE6\x97\xA5\xE6\x9C\xAC.ARC")}) {
    SCOPED_TRACE(archive);
    ScratchDir dir;
    writeFile(dir / archive, archiveOf(fixtureEntries()));
    const RunResult listing = runTorvexPack({"list", archive, "--json"}, inDirectory(dir));
    ASSERT_EQ(listing.exitStatus, 0) << listing.errors;
    writeFile(dir / "listing.json", listing.output);
    RunOptions python = inDirectory(dir);
    // runTorvex starts whatever binary the options name, so the same helper runs Python here.
    python.binary = "/usr/bin/python3";
    EXPECT_EQ(runTorvex({"-m", "json.tool", "listing.json"}, python).exitStatus, 0) << listing.output;

    // torvex.exe meets these names in wine's own form of them, and names its files so.
    if (testingWindowsBinary()) continue;
    // The listing was taken before this run, so it cannot have picked up its names from the files
    // torvex leaves.
    ASSERT_EQ(runTorvex({archive}, inDirectory(dir)).exitStatus, 0);
    // Every name torvex wrote, as bytes, from the JSON's fields: text when UTF-8, hex when not.
    const std::string check =
        "import json, os, sys\n"
        "d = json.load(open('listing.json'))\n"
        "def raw(obj, key):\n"
        "    if key + 'Bytes' in obj:\n"
        "        v = obj[key + 'Bytes']\n"
        "        return [bytes.fromhex(x) for x in v] if isinstance(v, list) else bytes.fromhex(v)\n"
        "    v = obj[key]\n"
        "    return [x.encode() for x in v] if isinstance(v, list) else v.encode()\n"
        "assert {'archive', 'size', 'entries', 'end'} <= set(d)\n"
        "assert {'reason', 'offset', 'trailingBytes'} <= set(d['end'])\n"
        "for e in d['entries']:\n"
        "    assert {'index', 'offset', 'sector', 'packedSize', 'reserved', 'decodedSize', 'kind',\n"
        "            'pictures', 'names', 'binName'} <= set(e)\n"
        "    assert e['kind'] in ('raw', 'bmp', 'data')\n"
        "    assert all({'width', 'height'} <= set(p) for p in e['pictures'])\n"
        "    assert e['kind'] != 'bmp' or all('bitsPerPixel' in p for p in e['pictures'])\n"
        "names = set(n for e in d['entries'] for n in raw(e, 'names'))\n"
        "on_disk = set(os.listdir(b'.')) - {raw(d, 'archive'), b'listing.json'}\n"
        "sys.exit(0 if names == on_disk else 1)\n";
    // Listing the folder by a bytes path gives the names as bytes, so no decoding comes between
    // them and the JSON. A failed assert in the script also ends it with a nonzero status.
    EXPECT_EQ(runTorvex({"-c", check}, python).exitStatus, 0) << listing.output;
  }
}

// Entries past 9999 come out only under -N, and -N counts to 32767: the line under the
// table says so for a listing that goes past either.
TEST(List, SaysWhichEntriesOnlyMinusNReaches) {
  struct Case {
    int lastIndex;
    const char* line;  // empty: none
  };
  // Each limit is tested on both sides: 9999 and 10000, then 32767 and 32768.
  const Case cases[] = {
      {9999, ""},
      {10000, "torvex extracts the entries past 9999 only when -N names them.\n"},
      {32767, "torvex extracts the entries past 9999 only when -N names them.\n"},
      {32768, "torvex extracts the entries past 9999 only when -N names them, and those past 32767 never.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastIndex);
    // The listing is put together by hand with a single entry, so no archive of thousands of
    // entries is needed. inDefaultRange must then be set to agree with the index.
    ArchiveListing listing;
    listing.archive = "BIG.ARC";
    pack::ListedEntry entry;
    entry.index = c.lastIndex;
    entry.inDefaultRange = c.lastIndex <= 9999;
    listing.entries.push_back(entry);
    const std::string text = pack::listingText(listing);
    const std::size_t at = text.find("torvex extracts");
    if (std::string(c.line).empty()) {
      EXPECT_EQ(at, std::string::npos) << text;
    } else {
      // The expected line ends in a newline, so the shorter sentence cannot pass as the beginning
      // of the longer one. Were the line absent, substr would throw and the test would fail.
      EXPECT_EQ(text.substr(at, std::string(c.line).size()), c.line);
    }
  }
}

}  // namespace
}  // namespace torvex::test
