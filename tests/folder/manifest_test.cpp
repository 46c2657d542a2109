// The unpacked folder's manifest: read back as written, names of any bytes included; every
// kind of damage refused with a text that names the object and the field; and the
// gallery's escaping of its names.
#include "folder/manifest.h"

#include <gtest/gtest.h>

#include "folder/gallery.h"
#include "folder/manifest_check.h"

namespace torvex::pack {
namespace {

// Serves both the round trip and the gallery, so its names hold bytes that JSON, HTML and URLs
// each have to escape. The layout still adds up: the entry's 12 + 1240 bytes fill one sector from
// 2048 to 4096, and 6144 - 4096 leaves 2048 trailing bytes.
Manifest sample() {
  Manifest m;
  // The second byte of the first character is 5C, the code of a backslash in ASCII. A reader or
  // writer that works byte by byte without knowing double-byte characters would take it for a
  // separator or an escape.
  m.inputName = "\x83\x5C\x83\x74\x83\x67.ARC";  // Shift_JIS, not UTF-8
  m.inputSize = 6144;
  m.inputHash = "0123456789abcdef";
  m.kind = InputKind::archive;
  ManifestEntry e;
  e.index = 0;
  // Sector 0 stays unused. The reader accepts such a gap: an offset has to lie on a sector and not
  // before the end of the entry ahead of it, but it need not follow directly.
  e.offset = 2048;
  e.packedSize = 1240;
  // Above 127 on purpose of the range: kept in a signed byte, 0xA5 would come back as -91 instead
  // of 165.
  e.reserved = 0xA5;
  e.decodedSize = 4116;
  e.kind = EntryKind::raw;
  e.data = "\x83\x5C_00.BIN";
  e.dataHash = "aaaaaaaaaaaaaaaa";
  // The quote, backslash, angle brackets and ampersand are what the gallery test looks for in
  // escaped form. The lone backslash is also why the round trip puts another name here first.
  e.pictures.push_back({0, "a\"b\\c<&>.png", "bbbbbbbbbbbbbbbb", 64, 48, 8, ""});
  // A picture without a file: name and hash are both empty and the note says why. A width of 0 is
  // within the reader's range, and the quotes in the note must survive JSON.
  e.pictures.push_back({1, "", "", 0, 5, 8, "no pixels: \"torvex\" stops"});
  m.entries.push_back(e);
  m.endReason = ArchiveEnd::noMagic;
  m.endOffset = 4096;
  m.trailingSize = 2048;
  m.trailingFile = TRAILING_NAME;
  m.trailingHash = "cccccccccccccccc";
  return m;
}

// Goes through manifestJson and parseManifest, compares field by field so that a failure names
// what was lost, and ends by writing the result again, which also covers the fields not compared
// singly.
TEST(Manifest, ReadsBackEveryFieldAndNameByteAsWritten) {
  Manifest written = sample();
  // Replaces the backslash and the c after it with the byte C9. Followed by <, it is not valid
  // UTF-8, so the picture's name, too, must come back by its bytes and not by a repaired text.
  written.entries[0].pictures[0].file = "a\"b\xC9<&>.png";
  Manifest read;
  ManifestProblem problem;
  ASSERT_TRUE(parseManifest(manifestJson(written), read, problem)) << manifestProblemText(problem);
  EXPECT_EQ(read.inputName, written.inputName);
  EXPECT_EQ(read.inputSize, written.inputSize);
  EXPECT_EQ(read.inputHash, written.inputHash);
  // Has to be an ASSERT: the reference below would be taken from an empty list if the entry were
  // lost.
  ASSERT_EQ(read.entries.size(), 1u);
  const ManifestEntry& e = read.entries[0];
  EXPECT_EQ(e.offset, 2048);
  EXPECT_EQ(e.packedSize, 1240);
  EXPECT_EQ(e.reserved, 0xA5);
  EXPECT_EQ(e.decodedSize, 4116);
  // These bytes are not UTF-8, which JSON text has to be. The reader knows a key \"dataBytes\"
  // with a name's bytes in hexadecimal, and refuses it where \"data\" is not the text of those
  // bytes.
  EXPECT_EQ(e.data, written.entries[0].data);
  ASSERT_EQ(e.pictures.size(), 2u);
  EXPECT_EQ(e.pictures[0].file, "a\"b\xC9<&>.png");
  EXPECT_EQ(e.pictures[0].width, 64u);
  // No file is an empty string in the struct, while the manifest's text may hold null for it.
  EXPECT_EQ(e.pictures[1].file, "");
  EXPECT_EQ(e.pictures[1].note, "no pixels: \"torvex\" stops");
  EXPECT_EQ(read.endReason, ArchiveEnd::noMagic);
  EXPECT_EQ(read.trailingFile, TRAILING_NAME);
  EXPECT_EQ(read.trailingHash, "cccccccccccccccc");
  // What it reads is what it writes.
  EXPECT_EQ(manifestJson(read), manifestJson(written));
}

// An archive of two entries and bytes after them, in the layout of an older writer: every
// refused manifest below is a small edit of it.
const std::string ARCHIVE = R"({
  "format": "torvex-pack unpacked folder",
  "version": 1,
  "input": {"name": "GAME.ARC", "size": 6200, "hash": "0123456789abcdef"},
  "kind": "archive",
  "pictureFormat": "png",
  "hash": "xxh3-64",
  "entries": [
    {"index": 0, "offset": 0, "packedSize": 1240, "reserved": 165, "decodedSize": 4116, "kind": "raw",
     "data": "GAME_00.BIN", "dataHash": "aaaaaaaaaaaaaaaa",
     "pictures": [
       {"picture": 0, "file": "GAME_00.png", "hash": "bbbbbbbbbbbbbbbb", "width": 64, "height": 48, "depth": 8},
       {"picture": 1, "file": null, "hash": "", "width": 0, "height": 5, "depth": 8, "note": "no pixels"}]},
    {"index": 1, "offset": 2048, "packedSize": 95, "reserved": 0, "decodedSize": 87, "kind": "data",
     "data": "GAME_01.BIN", "dataHash": "cccccccccccccccc", "pictures": []}
  ],
  "end": {"reason": "noMagic", "offset": 4096},
  "trailing": {"size": 2104, "file": "trailing-bytes.bin", "hash": "dddddddddddddddd"}
}
)";

// A raw image file: one entry, the whole file.
const std::string RAW_FILE = R"({
  "format": "torvex-pack unpacked folder", "version": 1,
  "input": {"name": "SCREEN.BIN", "size": 5000, "hash": "0123456789abcdef"},
  "kind": "rawImage", "pictureFormat": "bmp", "hash": "xxh3-64",
  "entries": [
    {"index": 0, "offset": 0, "packedSize": 0, "reserved": 0, "decodedSize": 5000, "kind": "raw",
     "data": "SCREEN.BIN.data", "dataHash": "aaaaaaaaaaaaaaaa",
     "pictures": [{"picture": 0, "file": "SCREEN_00.BMP", "hash": "bbbbbbbbbbbbbbbb", "width": 30, "height": 20, "depth": 8}]}
  ],
  "end": {"reason": "endOfFile", "offset": 5000},
  "trailing": {"size": 0, "file": null, "hash": ""}
}
)";

// The archive's manifest with its entries before everything they are checked against.
std::string entriesFirst() {
  // Works on a copy, by moving text and not by parsing. The cut runs from the indent of
  // \"entries\" up to the indent of \"end\", so it takes the closing bracket, its comma and the
  // line break along. That comma keeps the JSON valid at both places, as long as \"entries\" is
  // neither first nor last in ARCHIVE.
  std::string text = ARCHIVE;
  const std::size_t from = text.find("  \"entries\": [");
  const std::string entries = text.substr(from, text.find("  \"end\":") - from);
  text.erase(from, entries.size());
  // The place is looked up after the cut, so it is right for the shortened text.
  text.insert(text.find("  \"format\""), entries);
  return text;
}
// Built at start-up from ARCHIVE, so it must stay below it: objects of one source file are
// initialised in the order they are defined.
const std::string ENTRIES_FIRST = entriesFirst();

// Covers what must not be refused: both kinds of input, entries that come before the fields they
// are checked against, and unknown keys in the document and in an entry.
TEST(Manifest, TakesGoodManifestsInAnyOrderAndIgnoresWhatItDoesNotKnow) {
  for (const std::string& text : {ARCHIVE, RAW_FILE}) {
    Manifest m;
    ManifestProblem problem;
    EXPECT_TRUE(parseManifest(text, m, problem)) << manifestProblemText(problem);
  }
  Manifest inOrder;
  Manifest entriesBefore;
  ManifestProblem problem;
  ASSERT_TRUE(parseManifest(ARCHIVE, inOrder, problem));
  ASSERT_TRUE(parseManifest(ENTRIES_FIRST, entriesBefore, problem)) << manifestProblemText(problem);
  // Both are written out again and compared as text, so any field that depended on the order of
  // the keys would show.
  EXPECT_EQ(manifestJson(entriesBefore), manifestJson(inOrder));
  // Keys of a later version, their values however large or deep, and -0 as 0.
  std::string big;
  // Each round adds 9 bytes, 900,000 in all, which is far below the manifest's size limit. The 0
  // added after the loop follows the last comma and closes the list properly.
  for (int k = 0; k < 100000; ++k) big += "7.5e300, ";
  std::string later = ARCHIVE;
  // The inner object names x twice and is still accepted, because it lies within the value of an
  // unknown key. The same repetition directly in the document is refused, as
  // DuplicateKeyOfALaterVersion in the table shows.
  later.insert(later.find("\"kind\": \"archive\""),
               "\"comment\": {\"a\": [[[{\"x\": 1, \"x\": 2}]]], \"b\": null}, \"big\": [" + big + "0], ");
  // 14 is the length of the text searched for, its comma included, and must change with it. Entry
  // 0 has 165 there, so the first match is entry 1's.
  later.replace(later.find("\"reserved\": 0,"), 14, "\"reserved\": -0, \"crc\": \"abc\",");
  Manifest m;
  ASSERT_TRUE(parseManifest(later, m, problem)) << manifestProblemText(problem);
  // A minus sign alone does not put a value out of range: -0 is 0, while -1 is refused where the
  // range begins at 0.
  EXPECT_EQ(m.entries[1].reserved, 0);
  // The trailing object comes after all the added keys, so its size shows that reading went on
  // correctly past them.
  EXPECT_EQ(m.trailingSize, 2104);
}

// One replacement in a manifest's text. The unnamed namespace keeps it apart from the Edit of
// layout_check_test.cpp, which has other fields.
struct Edit {
  std::string from;  // text of the manifest, found once (empty: the whole text)
  std::string to;
};

// One row of the table: the base is copied, the edits are made in their order, and parsing the
// result must fail with exactly this text. With two faults in one row, the text also fixes which
// of them is reported.
struct Refusal {
  const char* name;
  // Only the address is held, so it has to point to a string that lives as long as the tests, such
  // as the constants of this file.
  const std::string* base;  // the manifest edited
  std::vector<Edit> edits;
  std::string text;  // manifestProblemText
};

// GoogleTest finds this by the type's namespace and prints the row's name with a failure; without
// it, it would print the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* out) {
  *out << r.name;
}

class ManifestRefusal : public ::testing::TestWithParam<Refusal> {};

// Compares the whole text and not just the fault, so a changed wording, a wrong entry number or a
// limit that moved fails here as well.
TEST_P(ManifestRefusal, NamesTheObjectAndTheField) {
  const Refusal& r = GetParam();
  // A copy, so that the edits of one row do not reach the next.
  std::string text = *r.base;
  // Each edit works on the result of those before it, so its text must be found once in that
  // result and not merely in the base.
  for (const Edit& edit : r.edits) {
    // An empty text would be found at every place, so it is given the meaning of replacing
    // everything; the rows for an empty text and for [1] use it.
    if (edit.from.empty()) {
      text = edit.to;
      continue;
    }
    // Without these two checks a change to the base could leave an edit without effect, or let it
    // hit another entry, and the row would test something else than its name says. Searching on
    // from at + 1 finds overlapping matches too.
    const std::size_t at = text.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    ASSERT_EQ(text.find(edit.from, at + 1), std::string::npos) << "not one place: " << edit.from;
    text.replace(at, edit.from.size(), edit.to);
  }
  Manifest m;
  ManifestProblem problem;
  EXPECT_FALSE(parseManifest(text, m, problem));
  // Failure has to leave a fault behind, since manifestProblemText makes its message from the
  // problem alone.
  EXPECT_NE(problem.fault, ManifestFault::none);
  EXPECT_EQ(manifestProblemText(problem), r.text);
}

// The base of most rows. Its figures depend on each other, so one edit can break a rule elsewhere:
// with a packedSize of 2100, entry 0 takes 2112 bytes with its header, which is two sectors, and
// the fault is reported at entry 1, whose offset 2048 now lies before 4096.
const std::string* const A = &ARCHIVE;
// The base for input that is no archive. Its one entry must be the whole file: a decodedSize of
// 5000 equals the input's size, the end is at 5000, and with no bytes left the trailing file is
// null.
const std::string* const R = &RAW_FILE;
// The base for the order of checks. Here an entry is met before the version is known, yet a wrong
// version must be reported ahead of the bad entry.
const std::string* const E = &ENTRIES_FIRST;
// A fault of an entry, as 300 does not fit 0 to 255. Paired with a second edit it shows the order
// of reports: a syntax error, a key given twice in the document or a bad document field wins, even
// where it stands after the entry.
const Edit RESERVED_300 = {"\"reserved\": 165", "\"reserved\": 300"};
// One byte over the longest part allowed; NameRulesLetSubfoldersAndShiftJisThrough takes 255. The
// expected message does not repeat it whole: it stops after 80 bytes of the name, a/ and 78 N, and
// adds three dots.
const std::string LONG_PART(256, 'N');

// The large numbers sit where a narrower type would go wrong: 4294967297 is 2^32 + 1 and would be
// version 1 in 32 bits, and 4294967301 would be a packedSize of 5. An offset may be at most 2^62,
// which leaves room to add an entry's span without overflow. Other rows sit just past a sum: with
// an input of 2050 bytes, the header at 2048 would need 2060. The reason for the end must fit as
// well: 2104 remaining bytes are room for a whole header, so neither endOfFile nor shortHeader can
// be true.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRefusal,
    ::testing::Values(
        // The text as JSON.
        Refusal{"Empty",
                A,
                {{"", ""}},
                "it is not valid JSON (line 1, column 1: syntax error while parsing value - "
                "unexpected end of input; expected '[', '{', or a literal)"},
        Refusal{"TextAfterTheDocument",
                A,
                {{"}\n}\n", "}\n}\nx"}},
                "it is not valid JSON (line 20, column 1: syntax error while parsing value - invalid literal; last "
                "read: '\"dddddddddddddddd\"}<U+000A>}<U+000A>x'; expected end of input)"},
        Refusal{"PlusSign",
                A,
                {{"\"reserved\": 165", "\"reserved\": +7"}},
                "it is not valid JSON (line 9, column 63: syntax error while parsing value - invalid literal; last "
                "read: '\"reserved\": +')"},
        Refusal{"LeadingZero",
                A,
                {{"\"reserved\": 165", "\"reserved\": 007"}},
                "it is not valid JSON (line 9, column 64: syntax error while parsing object - unexpected number "
                "literal; expected '}')"},
        Refusal{"LoneSurrogate",
                A,
                {{"\"GAME_01.BIN\"", "\"\\ud800\\u0041\""}},
                "it is not valid JSON (line 15, column 26: syntax error while parsing value - invalid string: "
                "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\\u0041')"},
        Refusal{"RawControlCharacter",
                A,
                {{"\"GAME_01.BIN\"", "\"GAME\t01.BIN\""}},
                "it is not valid JSON (line 15, column 19: syntax error while parsing value - invalid string: "
                "control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\"GAME<U+0009>')"},
        Refusal{"NotAnObject", A, {{"", "[1]"}}, "it is not a JSON object"},
        Refusal{"EntryNotAnObject", A, {{"\"entries\": [", "\"entries\": [7, "}}, "entry 0: it is not a JSON object"},
        Refusal{"DuplicateKey",
                A,
                {{"\"reserved\": 165,", "\"reserved\": 165, \"reserved\": 0,"}},
                "entry 0: \"reserved\" appears twice"},
        Refusal{"DuplicateKeyOfALaterVersion",
                A,
                {{"\"hash\": \"xxh3-64\",", "\"hash\": \"xxh3-64\", \"x\": 1, \"x\": [2],"}},
                "a key appears twice"},
        // What comes first: a fault of the text, then the document's, then an entry's.
        Refusal{"SyntaxErrorAfterABadEntry",
                A,
                {RESERVED_300, {"}\n}\n", "}\n}\nx"}},
                "it is not valid JSON (line 20, column 1: syntax error while parsing value - invalid literal; last "
                "read: '\"dddddddddddddddd\"}<U+000A>}<U+000A>x'; expected end of input)"},
        Refusal{"DuplicateKeyAfterABadEntry",
                A,
                {RESERVED_300, {"\"end\": {", "\"hash\": \"md5\", \"end\": {"}},
                "\"hash\" appears twice"},
        Refusal{"BadDocumentFieldAfterABadEntry",
                A,
                {RESERVED_300, {"\"trailing\": {", "\"trailing\": 5, \"was\": {"}},
                "\"trailing\" is not an object"},
        Refusal{"EntriesFirstOfALaterVersion",
                E,
                {RESERVED_300, {"\"version\": 1", "\"version\": 2"}},
                "its version is 2; this torvex-pack reads version 1"},
        Refusal{"EntriesFirstWithABadEntry", E, {RESERVED_300}, "entry 0: \"reserved\" is 300; it must be 0 to 255"},
        Refusal{"EntriesFirstWithAKeyTwice",
                E,
                {{"\"reserved\": 165,", "\"reserved\": 165, \"reserved\": 0,"}},
                "entry 0: \"reserved\" appears twice"},
        // The document.
        Refusal{
            "OtherFormat", A, {{"\"torvex-pack unpacked folder\"", "\"other\""}}, "it is not a torvex-pack manifest"},
        Refusal{"LaterVersion",
                A,
                {{"\"version\": 1", "\"version\": 2"}},
                "its version is 2; this torvex-pack reads version 1"},
        Refusal{"VersionThatWrapsTo1",
                A,
                {{"\"version\": 1", "\"version\": 4294967297"}},
                "its version is 4294967297; this torvex-pack reads version 1"},
        Refusal{
            "VersionWithAFraction", A, {{"\"version\": 1", "\"version\": 1.0"}}, "\"version\" is not a whole number"},
        Refusal{"UnknownKind",
                A,
                {{"\"kind\": \"archive\"", "\"kind\": \"zip\""}},
                "\"kind\" is zip; it must be one of archive, bmpSequence, rawImage"},
        Refusal{"UnknownHash", A, {{"\"xxh3-64\"", "\"md5\""}}, "\"hash\" is md5; it must be one of xxh3-64"},
        Refusal{"NoEntries", A, {{"\"entries\": [", "\"entrie\": ["}}, "\"entries\" is missing"},
        Refusal{"InputNotAnObject", A, {{"\"input\": {", "\"input\": 5, \"was\": {"}}, "\"input\" is not an object"},
        // The input.
        Refusal{"InputNamesAnotherFolder",
                A,
                {{"\"GAME.ARC\"", "\"/home/user/victim.dat\""}},
                "input: \"name\" /home/user/victim.dat is not a plain file name; the output is written beside the "
                "folder"},
        Refusal{"InputInASubfolder",
                A,
                {{"\"GAME.ARC\"", "\"sub/GAME.ARC\""}},
                "input: \"name\" sub/GAME.ARC is not a plain file name; the output is written beside the folder"},
        Refusal{"InputNameWithNul",
                A,
                {{"\"GAME.ARC\"", "\"GAME.ARC\\u0000x\""}},
                "input: \"name\" GAME.ARC\\x00x holds a control character"},
        Refusal{"InputSizeNegative",
                A,
                {{"\"size\": 6200", "\"size\": -1"}},
                "input: \"size\" is -1; it must be 0 to 4611686018427387904"},
        Refusal{"InputHashInCapitals",
                A,
                {{"\"0123456789abcdef\"", "\"0123456789ABCDEF\""}},
                "input: \"hash\" is 0123456789ABCDEF; a hash is 16 lower-case hexadecimal digits"},
        // An entry.
        Refusal{"IndexNotItsPlace",
                A,
                {{"\"index\": 1", "\"index\": 5"}},
                "entry 1: \"index\" is 5; it must be 1, its place in the list"},
        Refusal{"OffsetAsText",
                A,
                {{"\"offset\": 2048", "\"offset\": \"2048\""}},
                "entry 1: \"offset\" is not a whole number"},
        Refusal{"OffsetWithAFraction",
                A,
                {{"\"offset\": 2048", "\"offset\": 2048.5"}},
                "entry 1: \"offset\" is not a whole number"},
        Refusal{"OffsetWithAnExponent",
                A,
                {{"\"offset\": 2048", "\"offset\": 2e3"}},
                "entry 1: \"offset\" is not a whole number"},
        Refusal{"OffsetBeyond64Bits",
                A,
                {{"\"offset\": 2048", "\"offset\": 99999999999999999999"}},
                "entry 1: \"offset\" is 99999999999999999999; it must be 0 to 4611686018427387904"},
        Refusal{"OffsetThatOverflowsWithItsSpan",
                A,
                {{"\"offset\": 2048", "\"offset\": 9223372036854775807"}},
                "entry 1: \"offset\" is 9223372036854775807; it must be 0 to 4611686018427387904"},
        Refusal{"OffsetOffItsSector",
                A,
                {{"\"offset\": 2048", "\"offset\": 2050"}},
                "entry 1: \"offset\" is 2050; an entry begins on a sector, a multiple of 2048"},
        Refusal{"EntriesOverlap",
                A,
                {{"\"packedSize\": 1240", "\"packedSize\": 2100"}},
                "entry 1: \"offset\" is 2048; it must be at least 4096, where the sectors of the entry before end"},
        Refusal{"HeaderOutsideTheInput",
                A,
                {{"\"size\": 6200", "\"size\": 2050"}},
                "entry 1: \"offset\" is 2048; the entry's header must lie within the input's 2050 bytes"},
        Refusal{"PackedSizeThatWraps",
                A,
                {{"\"packedSize\": 95", "\"packedSize\": 4294967301"}},
                "entry 1: \"packedSize\" is 4294967301; it must be 0 to 2147481587"},
        Refusal{"PackedSizeWhoseSpanLeadsBack",
                A,
                {{"\"packedSize\": 95", "\"packedSize\": 2147481588"}},
                "entry 1: \"packedSize\" is 2147481588; it must be 0 to 2147481587"},
        Refusal{"ReservedAboveAByte", A, {RESERVED_300}, "entry 0: \"reserved\" is 300; it must be 0 to 255"},
        Refusal{"DecodedSizeNegative",
                A,
                {{"\"decodedSize\": 87", "\"decodedSize\": -1"}},
                "entry 1: \"decodedSize\" is -1; it must be 0 to 9223372036854775807"},
        Refusal{"UnknownEntryKind",
                A,
                {{"\"kind\": \"data\"", "\"kind\": \"text\""}},
                "entry 1: \"kind\" is text; it must be one of raw, bmp, data"},
        Refusal{"DataMissing", A, {{"\"data\": \"GAME_01.BIN\", ", ""}}, "entry 1: \"data\" is missing"},
        Refusal{
            "DataHashMissing", A, {{"\"dataHash\": \"cccccccccccccccc\", ", ""}}, "entry 1: \"dataHash\" is missing"},
        Refusal{"PicturesNotAnArray",
                A,
                {{"\"pictures\": []", "\"pictures\": {}"}},
                "entry 1: \"pictures\" is not an array"},
        Refusal{"PicturesOfData",
                A,
                {{"\"pictures\": []",
                  "\"pictures\": [{\"picture\": 0, \"file\": null, \"hash\": \"\", \"width\": 1, \"height\": 1, "
                  "\"depth\": 8}]"}},
                "entry 1: \"pictures\" lists 1 picture; an entry of kind data has none"},
        // The names of the folder's files.
        Refusal{"DataEmpty", A, {{"\"GAME_01.BIN\"", "\"\""}}, "entry 1: \"data\" is empty"},
        Refusal{"DataUpOutOfTheFolder",
                A,
                {{"\"GAME_01.BIN\"", "\"../x\""}},
                "entry 1: \"data\" ../x has a part . or ..; a name leads from the folder down"},
        Refusal{"DataThroughDot",
                A,
                {{"\"GAME_01.BIN\"", "\"a/./b\""}},
                "entry 1: \"data\" a/./b has a part . or ..; a name leads from the folder down"},
        Refusal{"DataAbsolute",
                A,
                {{"\"GAME_01.BIN\"", "\"/etc/passwd\""}},
                "entry 1: \"data\" /etc/passwd is absolute; a name leads from the folder down"},
        Refusal{"DataAbsoluteWithBackslash",
                A,
                {{"\"GAME_01.BIN\"", "\"\\\\x\""}},
                "entry 1: \"data\" \\x is absolute; a name leads from the folder down"},
        Refusal{"DataOnADrive",
                A,
                {{"\"GAME_01.BIN\"", "\"C:x\""}},
                "entry 1: \"data\" C:x names a drive; a name leads from the folder down"},
        Refusal{"DataWithABackslash",
                A,
                {{"\"GAME_01.BIN\"", "\"a\\\\b\""}},
                "entry 1: \"data\" a\\b holds a backslash; the parts of a name are separated by /"},
        Refusal{
            "DataWithAnEmptyPart", A, {{"\"GAME_01.BIN\"", "\"a//b\""}}, "entry 1: \"data\" a//b has an empty part"},
        Refusal{"DataTooLong",
                A,
                {{"\"GAME_01.BIN\"", "\"a/" + LONG_PART + "\""}},
                "entry 1: \"data\" a/" + std::string(78, 'N') + "... has a part longer than 255 bytes"},
        Refusal{"DataBytesNotHex",
                A,
                {{"\"data\": \"GAME_01.BIN\",", "\"data\": \"GAME_01.BIN\", \"dataBytes\": \"4G\","}},
                "entry 1: \"dataBytes\" is not lower-case hexadecimal, two digits a byte"},
        Refusal{"DataBytesOfAnotherName",
                A,
                {{"\"data\": \"GAME_01.BIN\",", "\"data\": \"GAME_01.BIN\", \"dataBytes\": \"41\","}},
                "entry 1: \"data\" is not the text of \"dataBytes\""},
        // A picture.
        Refusal{"PictureNotItsPlace",
                A,
                {{"\"picture\": 1", "\"picture\": 2"}},
                "entry 0 picture 1: \"picture\" is 2; it must be 1, its place in the list"},
        Refusal{"PictureFileNotAString",
                A,
                {{"\"file\": \"GAME_00.png\"", "\"file\": 5"}},
                "entry 0 picture 0: \"file\" is not a string or null"},
        Refusal{"PictureHashEmptyWhereAFileIs",
                A,
                {{"\"hash\": \"bbbbbbbbbbbbbbbb\"", "\"hash\": \"\""}},
                "entry 0 picture 0: \"hash\" is \"\"; a hash is 16 lower-case hexadecimal digits"},
        Refusal{"RawPictureTooWide",
                A,
                {{"\"width\": 64", "\"width\": 40000"}},
                "entry 0 picture 0: \"width\" is 40000; it must be 0 to 32767"},
        Refusal{"RawPictureNot8Bits",
                A,
                {{"\"depth\": 8}", "\"depth\": 7}"}},
                "entry 0 picture 0: \"depth\" is 7; it must be 8"},
        Refusal{"PictureOfNoBits",
                A,
                {{"\"height\": 5, \"depth\": 8", "\"height\": 5, \"depth\": 0"}},
                "entry 0 picture 1: \"depth\" is 0; it must be 1 to 65535"},
        Refusal{"NoteNotAString",
                A,
                {{"\"note\": \"no pixels\"", "\"note\": 1"}},
                "entry 0 picture 1: \"note\" is not a string"},
        // End and trailing.
        Refusal{"UnknownEndReason",
                A,
                {{"\"noMagic\"", "\"atEnd\""}},
                "end: \"reason\" is atEnd; it must be one of endOfFile, shortHeader, noMagic, damagedSize"},
        Refusal{"EndReasonThatDoesNotFit",
                A,
                {{"\"noMagic\"", "\"endOfFile\""}},
                "end: \"reason\" is endOfFile; with 2104 bytes of the input from the end on, it must be noMagic or "
                "damagedSize"},
        Refusal{"EndWhereNoEntryEnds",
                A,
                {{"\"offset\": 4096", "\"offset\": 6144"}},
                "end: \"offset\" is 6144; it must be 4096, where the entries end"},
        Refusal{"TrailingSizeThatDoesNotFit",
                A,
                {{"\"size\": 2104", "\"size\": 2000"}},
                "trailing: \"size\" is 2000; it must be 2104, the input's bytes from the end on"},
        Refusal{"TrailingBytesWithoutAFile",
                A,
                {{"\"file\": \"trailing-bytes.bin\"", "\"file\": null"}},
                "trailing: \"file\" is null, but 2104 bytes follow the entries"},
        Refusal{"TrailingFileWithoutBytes",
                R,
                {{"\"file\": null", "\"file\": \"x.bin\""}},
                "trailing: \"file\" names x.bin, but no bytes follow the entries"},
        // A file that is no archive: one entry, the whole file.
        Refusal{"TwoEntriesOfARawImageFile",
                R,
                {{"\"depth\": 8}]}",
                  "\"depth\": 8}]}, {\"index\": 1, \"offset\": 0, \"packedSize\": 0, \"reserved\": 0, "
                  "\"decodedSize\": 5000, \"kind\": \"raw\", \"data\": \"X\", \"dataHash\": \"aaaaaaaaaaaaaaaa\", "
                  "\"pictures\": []}"}},
                "\"entries\" holds more than one entry; a BMP sequence or a raw image file is one entry"},
        Refusal{"NoEntryOfARawImageFile",
                R,
                {{"\"entries\": [", "\"entries\": [], \"was\": ["}},
                "\"entries\" holds no entry; a BMP sequence or a raw image file is one entry"},
        Refusal{"RawImageFileNotWhole",
                R,
                {{"\"decodedSize\": 5000", "\"decodedSize\": 4000"}},
                "entry 0: \"decodedSize\" is 4000; it must be 5000 for the one entry of a BMP sequence or a raw "
                "image file"},
        Refusal{"RawImageFileOfAnotherKind",
                R,
                {{"\"kind\": \"raw\"", "\"kind\": \"bmp\""}},
                "entry 0: \"kind\" is bmp; it must be raw for the one entry of a BMP sequence or a raw image file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, RefusesATextLargerThanItsLimitBeforeReadingIt) {
  std::string huge = ARCHIVE;
  // Spaces after the document are valid JSON, so nothing but the length can make this text fail.
  huge.resize(MAX_MANIFEST_SIZE + 1, ' ');
  Manifest m;
  ManifestProblem problem;
  EXPECT_FALSE(parseManifest(huge, m, problem));
  EXPECT_EQ(manifestProblemText(problem), "it is 67,108,865 bytes, more than the 67,108,864 bytes a manifest may have");
  // Cuts off one space to reach the limit exactly. The limit itself is allowed, and the spaces
  // that remain do no harm.
  huge.resize(MAX_MANIFEST_SIZE);
  EXPECT_TRUE(parseManifest(huge, m, problem)) << manifestProblemText(problem);
}

// Calls the rule for names directly, mainly for names that look close to a refused one, and for
// three faults the table does not have in this form.
TEST(Manifest, NameRulesLetSubfoldersAndShiftJisThrough) {
  EXPECT_EQ(nameFault("sub/GAME_00.png", false), ManifestFault::none);
  EXPECT_EQ(nameFault("\x83\x5C.ARC", true), ManifestFault::none);  // 5C ends a double-byte character
  // The slash after a double-byte character still separates two parts, though the byte before it
  // is 5C.
  EXPECT_EQ(nameFault("\x83\x5C/\x83\x5C_00.BIN", false), ManifestFault::none);
  // Only a part that is exactly . or .. is refused, not dots within a longer name.
  EXPECT_EQ(nameFault("a..b", true), ManifestFault::none);
  EXPECT_EQ(nameFault(std::string(255, 'N'), true), ManifestFault::none);
  // A drive is looked for in every part and not just at the start of the name.
  EXPECT_EQ(nameFault("x/C:y", false), ManifestFault::nameDrive);
  // The slash at the end leaves a last part without a name, which counts like the empty one in
  // a//b.
  EXPECT_EQ(nameFault("a/", false), ManifestFault::nameEmptyPart);
  // 7F is a control character too, although it lies apart from those below 20.
  EXPECT_EQ(nameFault("a\x7F", false), ManifestFault::nameControl);
}

// The two functions serve different places: htmlEscape is for text shown on the page, urlOfName
// for links. A name needs the one that fits its place, as each leaves characters alone that the
// other must change.
TEST(Gallery, EscapesNamesAndLinksToTheirBytes) {
  EXPECT_EQ(htmlEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
  // An unescaped # or ? would end the path early, and an unescaped % would be read as the start of
  // an escape. The ./ in front keeps a name with a colon from being taken for a scheme.
  EXPECT_EQ(urlOfName("A b#?%.png"), "./A%20b%23%3F%25.png");
  // Each byte is escaped as it stands, without conversion to UTF-8, so the link leads to the
  // name's own bytes. The 5C is escaped too, as a browser may treat a backslash like a slash.
  EXPECT_EQ(urlOfName("\x83\x5C.BIN"), "./%83%5C.BIN");
  // The sample goes to the gallery without passing the parser, so its picture keeps the name with
  // the lone backslash.
  const std::string page = galleryHtml(sample());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  // In the link the quote becomes %22, the backslash %5C and <&> becomes %3C%26%3E. The picture of
  // 64 by 48 is shown at four times its size, 256 by 192.
  EXPECT_NE(page.find("src=\"./a%22b%5Cc%3C%26%3E.png\" loading=\"lazy\" decoding=\"async\" width=\"256\" height=\"192\""),
            std::string::npos)
      << page;
  // The same name as text: the HTML characters are escaped, while the backslash means nothing in
  // HTML and stays.
  EXPECT_NE(page.find("a&quot;b\\c&lt;&amp;&gt;.png"), std::string::npos);
  // The page must hold no web address at all, so that it can be viewed without loading anything
  // from elsewhere.
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_EQ(page.find("a\"b"), std::string::npos);  // never unescaped
}

}  // namespace
}  // namespace torvex::pack
