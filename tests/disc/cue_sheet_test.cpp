/*
 * Checks a cue sheet parser, its writer and the step that lays tracks out in their files, all on
 * text and sizes held in memory, so no disc image is needed. Text goes through parseCueSheet into
 * a CueSheet, which cueSheetText turns back into text, and layOutCueSheet joins with file sizes to
 * give byte offsets and sector counts. Two sample sheets, one file for the whole disc and one file
 * a track, are shared by the tests. Refusals are checked by fault and by the line or track blamed.
 * Times are minutes:seconds:frames with 75 frames, one sector each, to the second.
 */
#include "disc/cue_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::test {
namespace {

// Returns a value, so it can't use an ASSERT macro, which needs a void function. A refused text
// marks the test failed but still hands back whatever sheet there is, so callers assert the sizes
// before they index into it.
CueSheet parsed(const std::string& text) {
  CueSheet sheet;
  CueProblem problem;
  EXPECT_TRUE(parseCueSheet(text, sheet, problem)) << cueProblemText(problem) << "\n" << text;
  return sheet;
}

// A game disc: one data track and audio tracks in one file, with the lines a ripper writes.
const std::string ONE_FILE =
    "REM GENRE Game\r\n"
    "CATALOG 0000000000000\r\n"
    "PERFORMER \"Someone\"\r\n"
    "TITLE \"The Game\"\r\n"
    "FILE \"The Game (Disc 1).bin\" BINARY\r\n"
    "  TRACK 01 MODE2/2352\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    FLAGS DCP\r\n"
    "    ISRC JPXX09900001\r\n"
    "    INDEX 00 45:10:20\r\n"
    "    INDEX 01 45:12:20\r\n"
    "  TRACK 03 AUDIO\r\n"
    "    INDEX 00 47:00:00\r\n"
    "    INDEX 01 47:02:00\r\n"
    "    INDEX 02 47:30:74\r\n";

// One file a track, LF endings, lower case keywords, gaps not held in the files.
const std::string FILE_PER_TRACK =
    "file \"track 01.bin\" binary\n"
    "  track 01 mode1/2352\n"
    "    index 01 00:00:00\n"
    "    postgap 00:02:00\n"
    "FILE track02.bin BINARY\n"
    "  TRACK 02 AUDIO\n"
    "    PREGAP 00:02:00\n"
    "    INDEX 01 00:00:00\n"
    "FILE \"track 03.bin\" BINARY\n"
    "  TRACK 03 AUDIO\n"
    "    INDEX 00 00:00:00\n"
    "    INDEX 01 00:01:50";

TEST(CueSheet, ReadsTracksIndicesAndGapsOfOneFile) {
  const CueSheet sheet = parsed(ONE_FILE);
  ASSERT_EQ(sheet.files, std::vector<std::string>{"The Game (Disc 1).bin"});
  ASSERT_EQ(sheet.tracks.size(), 3u);
  EXPECT_EQ(sheet.tracks[0].mode, TrackMode::mode2Raw);
  EXPECT_EQ(sheet.tracks[1].mode, TrackMode::audio);
  // firstSector() is INDEX 00, where the gap begins, and start() is INDEX 01: 45:10:20 is sector
  // 203270 and 45:12:20 is 203420, 150 sectors or two seconds later.
  EXPECT_EQ(sheet.tracks[1].firstSector(), (45 * 60 + 10) * 75 + 20);
  EXPECT_EQ(sheet.tracks[1].start(), (45 * 60 + 12) * 75 + 20);
  ASSERT_EQ(sheet.tracks[2].indices.size(), 3u);
  EXPECT_EQ(sheet.tracks[2].indices[2].number, 2);
  EXPECT_EQ(sheet.tracks[2].indices[2].sector, (47 * 60 + 30) * 75 + 74);
  for (const CueTrack& t : sheet.tracks) EXPECT_EQ(t.file, 0);
}

TEST(CueSheet, ReadsOneFileATrackWithGaps) {
  const CueSheet sheet = parsed(FILE_PER_TRACK);
  ASSERT_EQ(sheet.files, (std::vector<std::string>{"track 01.bin", "track02.bin", "track 03.bin"}));
  ASSERT_EQ(sheet.tracks.size(), 3u);
  EXPECT_EQ(sheet.tracks[0].mode, TrackMode::mode1Raw);
  // PREGAP and POSTGAP are lengths that the files don't hold, kept as sector counts: 00:02:00 is 2
  // * 75 = 150. Track 3's gap is in its file instead, so it shows as an INDEX 01 at 00:01:50,
  // sector 75 + 50 = 125.
  EXPECT_EQ(sheet.tracks[0].postgap, 150);
  EXPECT_EQ(sheet.tracks[1].pregap, 150);
  EXPECT_EQ(sheet.tracks[1].file, 1);
  EXPECT_EQ(sheet.tracks[2].file, 2);
  EXPECT_EQ(sheet.tracks[2].start(), 125);
}

TEST(CueSheet, WritesASheetItReadByteForByte) {
  const std::string cooked = "FILE \"GAME.ISO\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n\n";
  // Between them the texts have CRLF and LF endings, lower case keywords, an unquoted name, a last
  // line without a newline, a blank line at the end and a UTF-8 byte order mark. An unchanged
  // sheet must give all of that back.
  for (const std::string& text : {ONE_FILE, FILE_PER_TRACK, cooked, "\xEF\xBB\xBF" + cooked}) {
    EXPECT_EQ(cueSheetText(parsed(text)), text);
  }
}

TEST(CueSheet, WritesTheNewTimesOfMovedTracksKeepingTheirLines) {
  CueSheet sheet = parsed(ONE_FILE);
  // Moves both indices by one minute and one frame, 4501 sectors, so 45:10:20 becomes 46:10:21.
  // Track 2 still starts before track 3 at 47:00:00, which keeps the order valid. Only the time
  // digits may differ in the output; the REM, FLAGS and ISRC lines stay.
  for (CueIndex& i : sheet.tracks[1].indices) i.sector += 75 * 60 + 1;
  std::string expected = ONE_FILE;
  expected.replace(expected.find("45:10:20"), 8, "46:10:21");
  expected.replace(expected.find("45:12:20"), 8, "46:12:21");
  EXPECT_EQ(cueSheetText(sheet), expected);
}

TEST(CueSheet, WritesAMadeSheetPlainly) {
  // With no lines kept from a source text, the writer has to make up the layout itself: CRLF
  // endings, a quoted file name and two more spaces of indent at each level.
  CueSheet sheet{.files = {"GAME.BIN"}, .tracks = {}, .lines = {}};
  sheet.tracks.push_back({.number = 1, .mode = TrackMode::mode2Raw, .file = 0, .indices = {{.number = 1, .sector = 0}}});
  sheet.tracks.push_back({.number = 2, .mode = TrackMode::audio, .file = 0,
                          .indices = {{.number = 0, .sector = 1000}, {.number = 1, .sector = 1150}}, .pregap = 0, .postgap = 75});
  // Sector 1000 is 13 * 75 + 25, written 00:13:25, and 1150 is 00:15:25. The zero pregap gives no
  // PREGAP line, while the postgap of 75 is written as 00:01:00.
  const std::string text = cueSheetText(sheet);
  EXPECT_EQ(text,
            "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:13:25\r\n    INDEX 01 00:15:25\r\n    POSTGAP 00:01:00\r\n");
  const CueSheet again = parsed(text);
  EXPECT_EQ(again.tracks[1].indices[1].sector, 1150);
  EXPECT_EQ(again.tracks[1].postgap, 75);
}

TEST(CueSheet, RefusesTextsNamingTheFaultAndItsLine) {
  struct Case {
    std::string text;
    CueFault fault;
    int line;
  };
  const std::string head = "FILE \"A.BIN\" BINARY\n  TRACK 01 MODE1/2352\n";
  // Lines count from 1. A fault known only when the text ends is put on the line after the last
  // newline, which is why the single line "REM nothing" gives 2. A track without INDEX 01, or a
  // file without tracks, is otherwise reported at the TRACK or FILE line that follows it. Two
  // indices of one track at the same time count as going back, so times must strictly rise there.
  const Case cases[] = {
      {head + "    INDEX 01 00:00:00\n    GARBAGE\n", CueFault::unknownCommand, 4},
      {"FILE \"A.BIN BINARY\n", CueFault::badFileLine, 1},
      {"FILE \"A.BIN\"\n", CueFault::badFileLine, 1},
      {"FILE \"A.BIN\" BINARY extra\n", CueFault::badFileLine, 1},
      {"FILE \"A.WAV\" WAVE\n", CueFault::notBinary, 1},
      {"FILE A.BIN BINARY\n  TRACK 1x MODE1/2352\n", CueFault::badTrackLine, 2},
      {"FILE A.BIN BINARY\n  TRACK 00 MODE1/2352\n", CueFault::badTrackLine, 2},
      {"FILE A.BIN BINARY\n  TRACK 01 MODE2/2336\n", CueFault::unknownTrackMode, 2},
      {"TRACK 01 AUDIO\n", CueFault::trackBeforeFile, 1},
      {head + "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n", CueFault::trackNumbers, 4},
      {head + "    INDEX 01 00:60:00\n", CueFault::badTime, 3},
      {head + "    INDEX 01 00:00:75\n", CueFault::badTime, 3},
      {head + "    INDEX 01 0000\n", CueFault::badTime, 3},
      {head + "    INDEX 01\n", CueFault::badIndexLine, 3},
      {"FILE A.BIN BINARY\n    INDEX 01 00:00:00\n", CueFault::indexBeforeTrack, 2},
      {head + "    INDEX 02 00:00:00\n", CueFault::indexNumbers, 3},
      {head + "    INDEX 00 00:00:00\n    INDEX 02 00:00:10\n", CueFault::indexNumbers, 4},
      {head + "    INDEX 00 00:00:10\n    INDEX 01 00:00:10\n", CueFault::indexGoesBack, 4},
      {head + "    INDEX 01 00:10:00\n  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n", CueFault::indexGoesBack, 5},
      {head + "    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n", CueFault::noIndexOne, 4},
      {head + "    INDEX 00 00:00:00\n", CueFault::noIndexOne, 4},
      {head + "    INDEX 01 00:00:00\n    PREGAP 00:02:00\n", CueFault::gapMisplaced, 4},
      {head + "    POSTGAP 00:02:00\n", CueFault::gapMisplaced, 3},
      {head + "    PREGAP 00:02:00\n    PREGAP 00:02:00\n", CueFault::gapMisplaced, 4},
      {head + "    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n    INDEX 02 00:01:00\n", CueFault::gapMisplaced, 5},
      {"REM nothing\n", CueFault::noTracks, 2},
      {head + "    INDEX 01 00:00:00\nFILE B.BIN BINARY\n", CueFault::fileWithoutTracks, 5},
      {"FILE B.BIN BINARY\n" + head, CueFault::fileWithoutTracks, 2},
  };
  for (const Case& c : cases) {
    CueSheet sheet;
    CueProblem problem;
    EXPECT_FALSE(parseCueSheet(c.text, sheet, problem)) << c.text;
    EXPECT_EQ(problem.fault, c.fault) << c.text << cueProblemText(problem);
    EXPECT_EQ(problem.line, c.line) << c.text;
    // rfind with position 0 can match only at the start, so this is a prefix test: the message
    // must open with the line number.
    EXPECT_EQ(cueProblemText(problem).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << c.text;
  }
}

TEST(CueSheet, LaysOutTracksInTheirFiles) {
  const CueSheet one = parsed(ONE_FILE);
  const int64_t audioSectors = 2 * 60 * 75;
  // The last track has no successor to end it, so its length comes from the file size: two
  // minutes, 9000 sectors, after 47:00:00.
  const int64_t size = (int64_t{(47 * 60 + 0) * 75} + audioSectors) * 2352;
  std::vector<TrackExtent> extents;
  CueProblem problem;
  ASSERT_TRUE(layOutCueSheet(one, std::vector<int64_t>{size}, extents, problem)) << cueProblemText(problem);
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(extents[0].byteOffset, 0);
  // A track runs to the next one's INDEX 00, not its INDEX 01, so the gap before track 2 belongs
  // to track 2.
  EXPECT_EQ(extents[0].sectors, (45 * 60 + 10) * 75 + 20);
  EXPECT_EQ(extents[1].byteOffset, int64_t{(45 * 60 + 10) * 75 + 20} * 2352);
  EXPECT_EQ(extents[2].byteOffset, int64_t{47 * 60 * 75} * 2352);
  EXPECT_EQ(extents[2].sectors, audioSectors);

  const CueSheet apart = parsed(FILE_PER_TRACK);
  // Offsets start again at 0 in each file. The vector still holds the extents of the sheet before,
  // so these checks also need the old entries replaced, not added to.
  ASSERT_TRUE(layOutCueSheet(apart, std::vector<int64_t>{2352 * 1000, 2352 * 500, 2352 * 200}, extents, problem));
  EXPECT_EQ(extents[1].byteOffset, 0);
  EXPECT_EQ(extents[1].sectors, 500);
  EXPECT_EQ(extents[2].sectors, 200);

  // The sector size follows the track mode: 2048 * 300 bytes is 300 cooked sectors, but no whole
  // number of 2352-byte ones.
  const CueSheet cooked = parsed("FILE GAME.ISO BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
  ASSERT_TRUE(layOutCueSheet(cooked, std::vector<int64_t>{2048 * 300}, extents, problem));
  EXPECT_EQ(extents[0].sectors, 300);
}

TEST(CueSheet, RefusesFileSizesThatDoNotFitTheSheet) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int64_t> sizes;
    CueFault fault;
    // The track number blamed, or 0 when the fault is in the list of sizes and belongs to no
    // single track.
    int track;
  };
  // Some cases sit right at a limit. A file of 125 sectors ends with sector 124, so track 3's
  // INDEX 01 at sector 125 is the first one outside it. An empty file is a whole number of
  // sectors, yet has no room for a track starting at 0. With 1000 sectors for ONE_FILE, track 2 is
  // blamed, as its start at 203270 is what lies past the end.
  const Case cases[] = {
      {"sizes of two files for one", ONE_FILE, {2352 * 400000, 2352}, CueFault::fileCount, 0},
      {"no size", FILE_PER_TRACK, {}, CueFault::fileCount, 0},
      {"raw sectors cut short", FILE_PER_TRACK, {2352 * 10 + 100, 2352, 2352 * 200}, CueFault::fileSizeNotSectors, 1},
      {"an .iso named raw", "FILE A.ISO BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n", {2048 * 150}, CueFault::fileSizeNotSectors, 1},
      {"a track past its file", ONE_FILE, {2352 * 1000}, CueFault::trackPastFileEnd, 2},
      {"INDEX 01 past the file", FILE_PER_TRACK, {2352, 2352, 2352 * 125}, CueFault::trackPastFileEnd, 3},
      {"an empty file", FILE_PER_TRACK, {0, 2352, 2352 * 200}, CueFault::trackPastFileEnd, 1},
  };
  for (const Case& c : cases) {
    std::vector<TrackExtent> extents;
    CueProblem problem;
    EXPECT_FALSE(layOutCueSheet(parsed(c.text), c.sizes, extents, problem)) << c.what;
    EXPECT_EQ(problem.fault, c.fault) << c.what;
    EXPECT_EQ(problem.track, c.track) << c.what;
  }
}

}  // namespace
}  // namespace torvex::test
