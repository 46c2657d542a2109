// torvex-pack repack --relayout of a disc folder (an .iso; a Mode 1 or Form 1 .bin whose
// sheet has an audio track after the data track in the same file): a file grown past its
// sectors is moved to the volume's free sectors, or to the data track's end (the volume
// grown, the audio track's bytes unchanged and its INDEX shifted); what it wrote read back by
// the project's reader and by pycdlib, every other sector the original's; --json of a
// success and of a refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <set>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"
#include "disc/sector_reader.h"
#include "pack/disc_relayout.h"
#include "pack/pack_fixtures.h"
#include "common/path.h"
#include "support/harness.h"
#include "support/iso_builder.h"
#include "support/volume_file.h"

namespace torvex::test {
namespace {

using pack::FreeRun;
using pack::SectorSpan;

// The 3004 bytes fill sector 22 and 956 bytes of sector 23. The tests below count on these
// numbers: the old size 3004, the move "from sector 22" and the hole that starts at 24.
const std::string TEXT = std::string(3000, 'a') + "end\n";  // two sectors, 22 and 23, then 24-27 free
const std::string ARCHIVE = randomBytes(5000, 11);          // 28-30
// Descriptors, path tables and directories up to 21, then README.TXT (2), the hole (4) and
// GAME.ARC (3) make sectors 0 to 30. So 31 is both the length of the track and the first sector
// behind it, where a file too large for the hole must go.
constexpr int64_t DATA_SECTORS = 31;
constexpr int64_t AUDIO_SECTORS = 3;

// README.TXT at 22-23, 4 free sectors, DATA/GAME.ARC at 28-30.
std::string volumeWithHole(const std::string& systemUse) {
  // The system use bytes go into the records of both files. They are empty for an .iso and for
  // Mode 1, and an XA record for Form 1.
  IsoNode readme = isoFile("README.TXT;1", TEXT, systemUse);
  readme.freeAfter = 4;
  return buildIsoImage(isoDirectory("", {readme, isoDirectory("DATA", {isoFile("GAME.ARC;1", ARCHIVE, systemUse)})}));
}

// form1 has a meaning only together with raw: an .iso has no sector form, and the suite makes no
// case with form1 set and raw unset.
struct ImageCase {
  const char* name;
  bool raw;
  bool form1;
};

// What a grown README.TXT becomes: its size, where it goes, and the sectors of the data
// track that change besides its own (the root's record, and the descriptor when the volume grows).
struct MoveCase {
  std::size_t size;
  // First sector of the new place, counted from the start of the data track. That is also its
  // index in the image, as the track begins at byte 0.
  int64_t to;
  std::set<int64_t> otherSectors;
};

// The GAME image stays as SetUp wrote it and serves as the reference. A test edits out/README.TXT,
// repacks to a NEW name and compares the two images sector by sector.
class DiscRelayout : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    const std::string iso = volumeWithHole(systemUse());
    // A guard on the layout: if the builder placed things otherwise, the sector numbers written
    // into the tests would be wrong. Being fatal in SetUp, it also keeps the test's body from
    // running.
    ASSERT_EQ(static_cast<int64_t>(iso.size()), DATA_SECTORS * USER_DATA_SIZE);
    if (GetParam().raw) {
      // The audio follows the last data sector directly in the same file, so its INDEX is
      // DATA_SECTORS, and growing the data track has to push it back.
      writeFile(dir / "GAME.bin", rawSectorImage(iso, GetParam().form1) + audio());
      writeFile(dir / "GAME.cue", sheet("GAME.bin", DATA_SECTORS));
    } else {
      writeFile(dir / "GAME.iso", iso);
    }
    const RunResult unpacked = runTorvexPack({"unpack", input(), "-o", "out"}, inDirectory(dir));
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  }
  std::string systemUse() const { return GetParam().form1 ? xaRecord(XA_FORM1, 1) : ""; }
  // Made afresh from a fixed seed at each call, so a test can compare the audio it finds with
  // audio() without having kept a copy.
  static std::string audio() { return randomBytes(AUDIO_SECTORS * RAW_SECTOR_SIZE, 21); }
  // audioAt goes in as the frame field without padding or carry. That suits the values used here,
  // 31 and 37, but one below 10 would lack its zero and one from 75 on would not be a valid frame.
  static std::string sheet(const std::string& image, int64_t audioAt) {
    return "FILE \"" + image + "\" BINARY\r\n  TRACK 01 " + (GetParam().form1 ? "MODE2/2352" : "MODE1/2352") +
           "\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:" + std::to_string(audioAt) + "\r\n";
  }
  static std::string input() { return GetParam().raw ? "GAME.cue" : "GAME.iso"; }
  static std::string image() { return GetParam().raw ? "GAME.bin" : "GAME.iso"; }
  static std::string newImage() { return GetParam().raw ? "NEW.bin" : "NEW.iso"; }
  static std::size_t sectorSize() { return GetParam().raw ? RAW_SECTOR_SIZE : USER_DATA_SIZE; }
  // For a raw image, -o names the sheet, and the sectors are then looked for in NEW.bin, which
  // newImage() gives.
  RunResult repack(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"repack", "out", "-o", GetParam().raw ? "NEW.cue" : "NEW.iso"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runTorvexPack(arguments, inDirectory(dir));
  }
  // Sector k of the image in its own sector size: 2352 bytes with header and codes for a .bin,
  // 2048 bytes for an .iso.
  std::string sectorOf(const std::string& bytes, int64_t k) const {
    return bytes.substr(static_cast<std::size_t>(k) * sectorSize(), sectorSize());
  }
  static std::string fileOf(const std::string& track, const std::string& path) {
    return volumeFileOf(track, !GetParam().raw ? ImageMode::cooked : GetParam().form1 ? ImageMode::rawMode2 : ImageMode::rawMode1,
                       path);
  }
  // pycdlib's reading of the data track (its user data cut out of raw sectors by slicing),
  // and crcmod's EDC of the raw sectors written: false when either is missing.
  bool checkIndependently(const std::string& track, const std::set<int64_t>& written) {
    if (std::system("/usr/bin/python3 -c 'import pycdlib, crcmod' 2>/dev/null") != 0) return false;
    writeFile(dir / "track.bin", track);
    std::string sectors;
    // Gives a list such as "20,24,25,26,". The empty piece after the last comma is dropped by the
    // script's "if s".
    for (const int64_t k : written) sectors += std::to_string(k) + ",";
    // The EDC covers other bytes in each form. In Mode 1 it runs from the sync at 0 up to 2064, in
    // Form 1 from the subheader at 16 up to 2072, and the four bytes behind that range hold it in
    // little-endian order. For a cooked track the loop has nothing to do, as there are no codes.
    const std::string script =
        "import pycdlib, crcmod, sys\n"
        "raw, form1 = sys.argv[2] == '1', sys.argv[3] == '1'\n"
        "data = open(sys.argv[1] + '/track.bin', 'rb').read()\n"
        "size, first = (2352, 24 if form1 else 16) if raw else (2048, 0)\n"
        "cooked = b''.join(data[k:k + size][first:first + 2048] for k in range(0, len(data), size))\n"
        "open(sys.argv[1] + '/cooked.iso', 'wb').write(cooked)\n"
        "iso = pycdlib.PyCdlib(); iso.open(sys.argv[1] + '/cooked.iso')\n"
        "iso.get_file_from_iso(sys.argv[1] + '/readme.out', iso_path='/README.TXT;1')\n"
        "iso.get_file_from_iso(sys.argv[1] + '/archive.out', iso_path='/DATA/GAME.ARC;1')\n"
        "edc = crcmod.mkCrcFun(0x18001801B, initCrc=0, rev=True, xorOut=0)\n"
        "lo, hi = (16, 2072) if form1 else (0, 2064)\n"
        "for k in (int(s) for s in sys.argv[4].split(',') if s and raw):\n"
        "  s = data[k * 2352:(k + 1) * 2352]\n"
        "  assert edc(s[lo:hi]) == int.from_bytes(s[hi:hi + 4], 'little'), k\n";
    writeFile(dir / "check.py", script);
    const std::string command = "/usr/bin/python3 " + dir.path() + "/check.py " + dir.path() + " " +
                                (GetParam().raw ? "1" : "0") + " " + (GetParam().form1 ? "1" : "0") + " '" + sectors + "'";
    // A Python assert or exception ends the script with a nonzero status, which makes this
    // expectation fail.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return true;
  }
  ScratchDir dir;
};

TEST_P(DiscRelayout, GrownFileMovesToFreeSectorsOrTheTrackEnd) {
  // The 12000 bytes need six sectors, as many as 22 to 27 would give if the file's old place were
  // joined to the hole. The expected sector 31 shows that the old place is not counted as free.
  const std::vector<MoveCase> cases = {
      {.size = 5000, .to = 24, .otherSectors = {20}},                 // 3 sectors: into the hole at 24-27
      {.size = 12000, .to = DATA_SECTORS, .otherSectors = {16, 20}},  // 6 sectors: past the track's end
  };
  // Read once for both cases: each repack starts from the same GAME image and writes to a NEW
  // name, so the first case does not alter what the second is compared with.
  const std::string before = readFile(dir / image());
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string edit = randomBytes(c.size, 5);
    // Rounded up to whole sectors: (5000 + 2047) / 2048 = 3 and (12000 + 2047) / 2048 = 6.
    const int64_t sectors = static_cast<int64_t>((c.size + USER_DATA_SIZE - 1) / USER_DATA_SIZE);
    writeFile(dir / "out/README.TXT", edit);
    const RunResult run = repack({"--relayout"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_NE(run.output.find("README.TXT: moved from sector 22 to sector " + std::to_string(c.to) + ", " +
                              std::to_string(sectors) + " sectors\n"),
              std::string::npos)
        << run.output;
    // The move itself is told on stdout, this warning on stderr, and the run still exits with 0.
    EXPECT_NE(run.errors.find("torvex-pack: warning: 1 file moved to new sectors: a game that finds its files by sector"),
              std::string::npos)
        << run.errors;
    // Sectors added to the track: 24 + 3 - 31 is negative and gives 0 for the hole, 31 + 6 - 31
    // gives 6 for the track's end.
    const int64_t grown = std::max<int64_t>(0, c.to + sectors - DATA_SECTORS);
    const std::string made = readFile(dir / newImage());
    // Fatal because the loop below takes pointers into made: an image that came out too short
    // would be read past its end.
    ASSERT_EQ(made.size(), before.size() + static_cast<std::size_t>(grown) * sectorSize());
    // The data track alone, without the audio that follows it in a .bin, since the volume readers
    // expect only data sectors.
    const std::string track = made.substr(0, static_cast<std::size_t>(DATA_SECTORS + grown) * sectorSize());
    EXPECT_EQ(fileOf(track, "README.TXT;1"), edit);
    EXPECT_EQ(fileOf(track, "DATA/GAME.ARC;1"), ARCHIVE);
    // Becomes {20, 24, 25, 26} in the first case and {16, 20, 31 to 36} in the second. The old
    // sectors 22 and 23 are not in it, so the loop also demands that the old text still stands
    // there.
    std::set<int64_t> written = c.otherSectors;
    for (int64_t k = 0; k < sectors; ++k) written.insert(c.to + k);
    for (int64_t k = 0; k < DATA_SECTORS + grown; ++k) {
      // Sectors added at the end are all in written, so before is never read from sector 31 on,
      // where it holds audio or nothing.
      if (written.count(k) == 0) {
        EXPECT_EQ(sectorOf(made, k), sectorOf(before, k)) << "sector " << k;
        continue;
      }
      // A cooked sector is user data alone, with no header or codes to check. Its content was
      // compared through the volume above.
      if (!GetParam().raw) continue;
      const ConstRawSector raw(reinterpret_cast<const uint8_t*>(made.data()) + k * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE);
      EXPECT_TRUE(checkSector(raw).ok()) << "sector " << k;
      // A raw sector carries its own address. Data moved to sector 24 must bear the address of 24,
      // not the 22 it was read from, even if its codes are right.
      EXPECT_EQ(headerAddress(raw), msfOfLba(static_cast<int32_t>(k))) << "sector " << k;
      EXPECT_EQ(sectorForm(raw), GetParam().form1 ? SectorForm::mode2Form1 : SectorForm::mode1) << "sector " << k;
    }
    // The audio must be the same bytes, only later in the file, and the sheet must say so: INDEX
    // 01 stays at frame 31 in the first case and becomes 37 in the second.
    if (GetParam().raw) {
      EXPECT_EQ(made.substr(track.size()), audio());
      EXPECT_EQ(readFile(dir / "NEW.cue"), sheet("NEW.bin", DATA_SECTORS + grown));
    }
    // Only the independent reading is left out when a tool is missing. The checks above have
    // already run for this case.
    if (!checkIndependently(track, written)) {
      std::cout << "pycdlib or crcmod missing: the independent reading skipped\n";
      continue;
    }
    EXPECT_EQ(readFile(dir / "readme.out"), edit);
    EXPECT_EQ(readFile(dir / "archive.out"), ARCHIVE);
  }
}

TEST_P(DiscRelayout, JsonTellsTheMoveAndTheRoomAndTheRefusal) {
  // Without --relayout the file is held to its own two sectors: it is refused although the four
  // free sectors right behind them would make room for its six.
  writeFile(dir / "out/README.TXT", std::string(12000, 'j'));
  const RunResult refused = repack({"--json"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / newImage()));
  // The refusal too is a JSON document on stdout. It names the file by its path in the folder,
  // out/README.TXT, while moves and room below use the path on the disc.
  const nlohmann::json failure = nlohmann::json::parse(refused.output);
  EXPECT_EQ(failure["error"]["fault"], "fileDoesNotFit");
  EXPECT_EQ(failure["error"]["file"], "out/README.TXT");
  EXPECT_EQ(failure["faults"].size(), 1U);

  const RunResult run = repack({"--relayout", "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const nlohmann::json document = nlohmann::json::parse(run.output);
  EXPECT_EQ(document["dryRun"], false);
  // Compared as a whole array, so a second move or an additional key would fail the test as well.
  EXPECT_EQ(document["moves"], nlohmann::json::parse(R"([{"path": "README.TXT", "from": 22, "to": 31, "sectors": 6}])"));
  // room is what is left in the last sector: 6 * 2048 - 12000 = 288 bytes.
  EXPECT_EQ(document["room"], nlohmann::json::parse(
                                  R"([{"path": "README.TXT", "sectors": 6, "sizeBefore": 3004, "size": 12000, "room": 288}])"));
  // Counts the sectors of the file itself. The root directory's record and the volume descriptor,
  // which change too, are not in it.
  EXPECT_EQ(document["files"][0]["sectorsWritten"], 6);
  if (GetParam().raw) {
    // The audio track starts six sectors later, by as much as the data track grew. An .iso has
    // neither a second track nor a sheet, which gives an empty array and a null rather than absent
    // keys.
    EXPECT_EQ(document["tracksMoved"], nlohmann::json::parse(R"([{"track": 2, "from": 31, "to": 37}])"));
    EXPECT_EQ(document["sheet"], "NEW.cue");
  } else {
    EXPECT_TRUE(document["tracksMoved"].empty());
    EXPECT_TRUE(document["sheet"].is_null());
  }
}

// The room table in text, and --dry-run telling the same with nothing written.
TEST_P(DiscRelayout, DryRunTellsTheMoveAndTheRoomWritingNothing) {
  // Three sectors fit the hole at 24, so neither the volume nor the audio track is affected, and
  // the room left is 3 * 2048 - 5000 = 1144 bytes.
  writeFile(dir / "out/README.TXT", std::string(5000, 'd'));
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult run = repack({"--relayout", "--dry-run"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  expectTree(snapshotTree(dir.path()), before);
  const std::string codes = GetParam().raw ? ", EDC/ECC made afresh" : "";
  // The whole output is compared, so the order of the lines and the widths of the table's columns
  // are fixed here. For a .bin the summary names the sheet, not the image.
  EXPECT_EQ(run.output, "README.TXT: 3 sectors written" + codes + ", size 5,000\n"
                        "README.TXT: moved from sector 22 to sector 24, 3 sectors\n" +
                            input() + ": 1 file changed, 3 sectors written, every other sector copied (dry run: nothing written)\n"
                            "  file        sectors  size before   size  room left\n"
                            "  README.TXT        3        3,004  5,000      1,144\n");
}

// A sheet of one file per track: its data track's file and its audio track's.
struct FileNaming {
  const char* data;
  const char* audio;
  const char* newData;  // OUT's, for NEW.cue
  const char* newAudio;
};

// Both tracks start at 00:00:00 because an INDEX counts from the start of its own file. Growing
// the data track therefore changes no time in the sheet, and the same function gives the expected
// sheet with the new names.
std::string twoFileSheet(const std::string& data, const std::string& audio) {
  return "FILE \"" + data + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\nFILE \"" + audio +
         "\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
}

// Repacked to NEW.cue in another folder (the audio file copied under OUT's stem), then onto
// its own name (the audio file untouched); the grown data track just grows its file.
TEST(DiscRepackFiles, SheetOfOneFilePerTrackToANewSheetAndOntoItsName) {
  // In the first pair the names are the sheet's stem and a track suffix, and just the stem is
  // replaced. In the second, GAME_music.bin does not follow that pattern and the copy is named by
  // its track number, NEW-02.bin.
  const std::vector<FileNaming> namings = {
      {.data = "GAME (Track 1).bin", .audio = "GAME (Track 2).bin", .newData = "NEW (Track 1).bin", .newAudio = "NEW (Track 2).bin"},
      {.data = "GAME.bin", .audio = "GAME_music.bin", .newData = "NEW.bin", .newAudio = "NEW-02.bin"},
  };
  const std::string track = rawSectorImage(volumeWithHole(""), false);
  const std::string audio = randomBytes(AUDIO_SECTORS * RAW_SECTOR_SIZE, 21);
  const std::string edit = randomBytes(12000, 8);  // 6 sectors: to the track's end, 31-36
  for (const FileNaming& naming : namings) {
    SCOPED_TRACE(naming.data);
    // A folder of its own for each naming, so that the snapshots below hold no files of the other
    // one.
    ScratchDir dir;
    writeFile(dir / naming.data, track);
    writeFile(dir / naming.audio, audio);
    writeFile(dir / "GAME.cue", twoFileSheet(naming.data, naming.audio));
    ASSERT_EQ(runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
    writeFile(dir / "out/README.TXT", edit);
    makeDirectories(dir / "sub");
    const RunResult moved = runTorvexPack({"repack", "out", "--relayout", "-o", "sub/NEW.cue"}, inDirectory(dir));
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors;
    EXPECT_NE(moved.output.find("  copied: sub/" + std::string(naming.newAudio) + "\n"), std::string::npos) << moved.output;
    const std::string made = readFile(dir / ("sub/" + std::string(naming.newData)));
    // Six sectors longer and nothing else: the audio has its own file and must not be appended
    // here.
    ASSERT_EQ(made.size(), track.size() + 6 * RAW_SECTOR_SIZE);
    EXPECT_EQ(volumeFileOf(made, ImageMode::rawMode1, "README.TXT;1"), edit);
    // The comparison stops before sector 16, the primary descriptor, which has to change with the
    // volume's size.
    EXPECT_EQ(made.substr(0, 16 * RAW_SECTOR_SIZE), track.substr(0, 16 * RAW_SECTOR_SIZE));
    EXPECT_EQ(readFile(dir / ("sub/" + std::string(naming.newAudio))), audio);
    EXPECT_EQ(readFile(dir / "sub/NEW.cue"), twoFileSheet(naming.newData, naming.newAudio));

    // Taken after the first repack, so sub/ is part of it and must also survive the second run
    // unchanged.
    const std::map<std::string, std::string> before = snapshotTree(dir.path());
    const RunResult inPlace = runTorvexPack({"repack", "out", "--relayout"}, inDirectory(dir));
    ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.errors;
    // The same folder gives the same data track whether written to a new name or over the
    // original.
    EXPECT_EQ(readFile(dir / naming.data), made);
    std::map<std::string, std::string> after = snapshotTree(dir.path());
    EXPECT_EQ(after.erase(naming.data), 1U);
    const std::string backup = splitPath(naming.data).stem + ".BAK";
    // If the backup is missing, operator[] puts in an empty string: the comparison fails but the
    // test goes on, and the erase below removes that entry again.
    EXPECT_EQ(after[backup], track);
    after.erase(backup);
    std::map<std::string, std::string> expected = before;
    expected.erase(naming.data);
    expectTree(after, expected);  // the audio file and the sheet untouched
  }
}

TEST(DiscRepackFiles, WrongSecondFileIsRefusedByName) {
  ScratchDir dir;
  writeFile(dir / "GAME (Track 1).bin", rawSectorImage(volumeWithHole(""), false));
  writeFile(dir / "GAME (Track 2).bin", std::string(RAW_SECTOR_SIZE, 'a'));
  writeFile(dir / "GAME.cue", twoFileSheet("GAME (Track 1).bin", "GAME (Track 2).bin"));
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
  // The same size as before, so only the hash can tell the two files apart.
  writeFile(dir / "GAME (Track 2).bin", std::string(RAW_SECTOR_SIZE, 'b'));
  // Short enough for the file's old sectors, so the changed audio file is the one reason left for
  // a refusal.
  writeFile(dir / "out/README.TXT", "edited\n");
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult run = runTorvexPack({"repack", "out", "-o", "NEW.cue"}, inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "torvex-pack: GAME (Track 2).bin is not the image that was unpacked into out (its size or hash is "
                        "not the one torvex-disc.json records); nothing was written\n");
  expectTree(snapshotTree(dir.path()), before);
}

// A file put in a directory of the disc: its record would make the directory grow.
TEST(DiscRepackFiles, FileAddedToADirectoryIsRefusedByName) {
  ScratchDir dir;
  writeFile(dir / "GAME.iso", volumeWithHole(""));
  ASSERT_EQ(runTorvexPack({"unpack", "GAME.iso", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
  // The repack below is given --relayout, which shows that the option moves files but does not let
  // a directory grow.
  writeFile(dir / "out/DATA/NEW.TXT", "new\n");
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult run = runTorvexPack({"repack", "out", "--relayout", "-o", "NEW.iso"}, inDirectory(dir));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "torvex-pack: out/DATA/NEW.TXT is not on the disc: its record would make DATA/ grow, and "
                        "directories do not move; nothing was written (remove it, or keep it outside out)\n");
  expectTree(snapshotTree(dir.path()), before);
}

// genisoimage's volume with Joliet names: the moved file's Joliet record follows it, and
// the supplementary descriptor's volume size the primary's, as pycdlib reads both trees.
TEST(DiscRepackFiles, JolietRecordsFollowAMovedFile) {
  if (std::system("command -v genisoimage >/dev/null && /usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0) {
    GTEST_SKIP() << "genisoimage or pycdlib missing";
  }
  ScratchDir dir;
  makeDirectories(dir / "tree/SUB");
  writeFile(dir / "tree/A.TXT", std::string(3000, 'a'));
  writeFile(dir / "tree/SUB/B.DAT", randomBytes(5000, 4));
  const std::string d = dir.path();
  ASSERT_EQ(std::system(("genisoimage -quiet -J -o " + d + "/G.iso " + d + "/tree").c_str()), 0);
  ASSERT_EQ(runTorvexPack({"unpack", "G.iso", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
  // Ten sectors in place of two. The sector it moves to depends on how genisoimage laid out the
  // volume, so the test asks only for the start of the message.
  const std::string edit = randomBytes(20000, 6);
  writeFile(dir / "out/A.TXT", edit);
  const RunResult run = runTorvexPack({"repack", "out", "--relayout", "-o", "NEW.iso"}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.output.find("A.TXT: moved from sector "), std::string::npos) << run.output;
  // Sectors 16 and 17 hold the primary and the supplementary descriptor, each with its volume size
  // at byte 80 in little-endian order. Both must equal the length of the image in sectors of 2048
  // bytes.
  const std::string script =
      "import pycdlib, sys\n"
      "iso = pycdlib.PyCdlib(); iso.open(sys.argv[1] + '/NEW.iso')\n"
      "assert iso.has_joliet()\n"
      "for key, path, out in (('iso_path', '/A.TXT;1', 'a.iso'), ('joliet_path', '/A.TXT', 'a.joliet'),\n"
      "                       ('joliet_path', '/SUB/B.DAT', 'b.joliet')):\n"
      "  iso.get_file_from_iso(sys.argv[1] + '/' + out, **{key: path})\n"
      "data = open(sys.argv[1] + '/NEW.iso', 'rb').read()\n"
      "sizes = [int.from_bytes(data[s * 2048 + 80:s * 2048 + 84], 'little') for s in (16, 17)]\n"
      "assert sizes[0] == sizes[1] == len(data) // 2048, sizes\n";
  writeFile(dir / "check.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + d + "/check.py " + d).c_str()), 0);
  EXPECT_EQ(readFile(dir / "a.iso"), edit);
  EXPECT_EQ(readFile(dir / "a.joliet"), edit);
  // B.DAT was not edited: reading it through Joliet shows that the records of a file left alone
  // still lead to its data.
  EXPECT_EQ(readFile(dir / "b.joliet"), readFile(dir / "tree/SUB/B.DAT"));
}

// The free runs of a volume: descriptors to 17, path tables at 18 and 19, the root at 20-21,
// a file at 30-31 of a 40-sector volume; a supplementary tree's sectors are never free.
TEST(DiscFreeSectors, RunsLeaveOutEverythingTheVolumeUses) {
  // Built by hand with no image behind it, as freeRuns is given just the volume's description, the
  // track's length and the other used spans.
  Volume volume;
  volume.primary = {.systemId = {}, .volumeId = {}, .volumeSpaceSize = 40, .pathTableSize = 10, .pathTableL = 18,
                    .pathTableM = 19, .root = {}, .terminatorSector = 17};
  volume.primary.root.extent = 20;
  volume.primary.root.size = 4096;
  VolumeFile file;
  file.record.extent = 30;
  // One byte more than a sector, so the file uses 30 and 31. A size rounded down would wrongly
  // leave 31 free.
  file.record.size = 2049;
  volume.files = {file};
  struct Case {
    int64_t trackSectors;
    std::vector<SectorSpan> alsoUsed;
    std::vector<std::pair<int64_t, int64_t>> runs;  // first, sectors
  };
  // The end of a used span is not part of it: {24, 26} takes 24 and 25, so a free run begins at
  // 26, and {36, 40} cuts the run at 32 down to four sectors.
  const std::vector<Case> cases = {
      {.trackSectors = 40, .alsoUsed = {}, .runs = {{22, 8}, {32, 8}}},
      {.trackSectors = 35, .alsoUsed = {}, .runs = {{22, 8}, {32, 3}}},  // the track ends before the volume
      {.trackSectors = 40, .alsoUsed = {{24, 26}, {36, 40}}, .runs = {{22, 2}, {26, 4}, {32, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const FreeRun& run : pack::freeRuns(volume, c.trackSectors, c.alsoUsed)) got.emplace_back(run.first, run.sectors);
    EXPECT_EQ(got, c.runs) << c.trackSectors << " " << c.alsoUsed.size();
  }
  // First fit, then the track's end.
  std::vector<FreeRun> runs = pack::freeRuns(volume, 40, {});
  // placeSectors changes both runs and end, so the calls below build on each other and their order
  // matters.
  int64_t end = 40;
  // Nine sectors fit neither run of eight, so they go to the end, which moves from 40 to 49. The
  // next eight use up the run at 22, three are then cut from the run at 32, and the last five
  // exactly fill what remains from 35 to 39, leaving the end at 49.
  EXPECT_EQ(pack::placeSectors(runs, 9, end), 40);
  EXPECT_EQ(end, 49);
  EXPECT_EQ(pack::placeSectors(runs, 8, end), 22);
  EXPECT_EQ(pack::placeSectors(runs, 3, end), 32);
  EXPECT_EQ(pack::placeSectors(runs, 5, end), 35);
  EXPECT_EQ(end, 49);
}

// The three cases reach the three image modes that fileOf can choose: cooked, raw Mode 1 and raw
// Mode 2.
INSTANTIATE_TEST_SUITE_P(Images, DiscRelayout,
                         ::testing::Values(ImageCase{"Iso", false, false}, ImageCase{"Mode1Sheet", true, false},
                                           ImageCase{"Form1Sheet", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
