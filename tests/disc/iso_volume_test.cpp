/*
 * Checks the reading and patching of an ISO volume on images built in memory, so no disc file is
 * needed. One fixed tree becomes a cooked image of 2048-byte sectors, walk() reads it back, and
 * the result is compared with what went in. That good walk then serves as a map: its record
 * positions tell the damage cases and the edit test which bytes to change before walking again.
 * The raw test wraps the same image in larger sectors and expects the same paths and extents.
 */
#include "disc/iso_volume.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/iso_builder.h"

namespace torvex::test {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The order of entries matters, since a test indexes the walked list by position: a directory
// comes first, then its contents, then its next sibling. Renaming or moving entries also upsets
// the damage cases, which find records by path and patch single characters of names.
IsoNode gameTree() {
  std::vector<IsoNode> many;
  // Ninety records of at least 33 + 13 = 46 bytes come to 4140, so MANY cannot fit in one sector.
  // File sizes run from 0 for FILE100 to 89 * 37 = 3293 for FILE189, past one sector.
  for (int k = 0; k < 90; ++k) many.push_back(isoFile("FILE" + std::to_string(100 + k) + ".DAT;1", std::string(k * 37, 'm')));
  return isoDirectory("", {
      isoFile("SYSTEM.CNF;1", "BOOT = cdrom:\\MAIN.EXE;1\r\n"),
      isoFile("MAIN.EXE;1", std::string(2048 * 3 + 5, 'x'), xaRecord(XA_FORM1, 0)),
      isoDirectory("MOVIE", {isoFile("OPEN.STR;1", std::string(2048 * 4, 's'), xaRecord(XA_FORM2 | XA_INTERLEAVED, 1)),
                             isoDirectory("EMPTY", {})}),
      isoDirectory("MANY", many),
      isoFile("ZERO.BIN;1", ""),
  });
}

struct Walked {
  bool ok = false;
  Volume volume;
  VolumeProblem problem;
};

Walked walk(const std::string& image, ImageMode mode = ImageMode::cooked) {
  SpanSectorReader reader(bytesOf(image), mode);
  Walked w;
  w.ok = readVolume(reader, w.volume, w.problem);
  return w;
}

// A missing path fails the test without stopping it, so the first entry stands in to keep the
// reference valid; the list must therefore not be empty. The result refers into v, which has to
// outlive it.
const VolumeFile& fileAt(const Volume& v, const std::string& path) {
  for (const VolumeFile& f : v.files) {
    if (f.path == path) return f;
  }
  ADD_FAILURE() << "no " << path;
  return v.files.front();
}

TEST(IsoVolume, WalksEveryFileWithItsSectorSizeAndForm) {
  const std::string image = buildIsoImage(gameTree());
  const Walked w = walk(image);
  ASSERT_TRUE(w.ok) << volumeProblemText(w.problem);
  EXPECT_EQ(w.volume.primary.volumeId, "TEST_DISC");
  EXPECT_EQ(w.volume.primary.volumeSpaceSize, image.size() / 2048);
  // The primary descriptor sits in sector 16 and the terminator directly after it, which the
  // damage cases rely on when they overwrite sectors 16 and 17.
  EXPECT_EQ(w.volume.primary.terminatorSector, 17);
  // Five entries in the root, two in MOVIE and ninety in MANY. Directories count as entries; the
  // root itself does not.
  ASSERT_EQ(w.volume.files.size(), 5u + 2u + 90u);
  EXPECT_EQ(w.volume.files[0].path, "SYSTEM.CNF;1");
  EXPECT_EQ(w.volume.files[2].path, "MOVIE");
  EXPECT_EQ(w.volume.files[3].path, "MOVIE/OPEN.STR;1");
  EXPECT_EQ(w.volume.files[4].path, "MOVIE/EMPTY");
  const VolumeFile& exe = fileAt(w.volume, "MAIN.EXE;1");
  EXPECT_EQ(exe.record.size, 2048u * 3 + 5);
  // The extent is a sector number, so the content starts at firstSector() * 2048 in a cooked
  // image. The file's 6149 bytes end five bytes into its fourth sector.
  EXPECT_EQ(image.substr(static_cast<std::size_t>(exe.firstSector()) * 2048, 2048 * 3 + 5), std::string(2048 * 3 + 5, 'x'));
  EXPECT_TRUE(exe.xa.present);
  EXPECT_FALSE(exe.isForm2());
  const VolumeFile& movie = fileAt(w.volume, "MOVIE/OPEN.STR;1");
  EXPECT_TRUE(movie.isForm2());
  EXPECT_EQ(movie.xa.fileNumber, 1);
  EXPECT_EQ(movie.record.systemUse.size(), 14u);
  EXPECT_FALSE(fileAt(w.volume, "SYSTEM.CNF;1").xa.present);
  EXPECT_TRUE(fileAt(w.volume, "MANY").record.size > 2048u);  // a directory of several sectors
  EXPECT_EQ(fileAt(w.volume, "MANY/FILE189.DAT;1").record.size, 89u * 37);
  EXPECT_EQ(fileAt(w.volume, "ZERO.BIN;1").record.size, 0u);
}

// Wraps each 2048-byte block in a raw sector whose address is its index, so block 16 stays logical
// sector 16 and the extents need no change. The cooked size must be a multiple of 2048, because
// each step reads a full block.
std::string rawImage(const std::string& cooked, bool form1) {
  std::string raw;
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  for (std::size_t at = 0; at < cooked.size(); at += 2048) {
    const UserData data(reinterpret_cast<const uint8_t*>(cooked.data()) + at, 2048);
    const auto lba = static_cast<int32_t>(at / 2048);
    if (form1) {
      makeMode2Form1Sector(sector, lba, std::array<uint8_t, 4>{0, 0, 8, 0}, data);
    } else {
      makeMode1Sector(sector, lba, data);
    }
    raw.append(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  return raw;
}

TEST(IsoVolume, RawImagesGiveTheVolumeOfTheIso) {
  const std::string image = buildIsoImage(gameTree());
  const Walked cooked = walk(image);
  ASSERT_TRUE(cooked.ok);
  for (const bool form1 : {false, true}) {
    const std::string raw = rawImage(image, form1);
    ASSERT_EQ(detectImageMode(bytesOf(raw), static_cast<int64_t>(raw.size())), form1 ? ImageMode::rawMode2 : ImageMode::rawMode1);
    const Walked w = walk(raw, form1 ? ImageMode::rawMode2 : ImageMode::rawMode1);
    ASSERT_TRUE(w.ok) << volumeProblemText(w.problem);
    ASSERT_EQ(w.volume.files.size(), cooked.volume.files.size());
    for (std::size_t k = 0; k < w.volume.files.size(); ++k) {
      EXPECT_EQ(w.volume.files[k].path, cooked.volume.files[k].path);
      // Extents count logical sectors, not bytes, so they must match even though a sector takes
      // 2352 bytes in the raw image.
      EXPECT_EQ(w.volume.files[k].record.extent, cooked.volume.files[k].record.extent);
    }
  }
}

// Bytes of the volume changed at the record of a path, or anywhere.
struct Mutation {
  const char* what;
  std::function<void(std::string&, const Volume&)> change;
  VolumeFault fault;
  std::string path;  // the path the problem names, when it names one
};

// Turns a record's sector and offset within it into a byte position in a cooked image: sector 20,
// offset 68 gives 20 * 2048 + 68 = 41028. The damage cases add field offsets to this.
std::size_t recordAt(const Volume& v, const std::string& path) {
  const VolumeFile& f = fileAt(v, path);
  return static_cast<std::size_t>(f.recordSector) * 2048 + static_cast<std::size_t>(f.recordOffset);
}

// The last record in the first sector of a directory.
std::size_t lastRecordIn(const Volume& v, const std::string& directory) {
  const int64_t first = fileAt(v, directory).firstSector();
  int32_t last = 0;
  for (const VolumeFile& f : v.files) {
    if (f.recordSector == first) last = std::max(last, f.recordOffset);
  }
  return static_cast<std::size_t>(first) * 2048 + static_cast<std::size_t>(last);
}

// Writes a number as ISO 9660 stores it twice, low byte first in bytes 0 to 3 and high byte first
// in bytes 4 to 7. For 13 that is 0D 00 00 00 00 00 00 0D. Both halves have to agree, or the walk
// reports byteOrdersDisagree before it reaches the fault a case is after.
void putBoth32(std::string& image, std::size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) {
    image[at + k] = static_cast<char>(value >> (8 * k));
    image[at + 7 - k] = static_cast<char>(value >> (8 * k));
  }
}

TEST(IsoVolume, RefusesDamagedVolumesNamingTheFault) {
  const std::string base = buildIsoImage(gameTree());
  const Walked good = walk(base);
  ASSERT_TRUE(good.ok);
  const uint32_t root = good.volume.primary.root.extent;
  // Offsets in a record: 2 extent, 10 size, 25 flags, 26 interleave unit, 32 name length, 33 name.
  // In the descriptor, the block size at 128 holds 00 08 08 00 for 2048; setting bytes 129 and 130
  // to 4 makes both copies 1024. The path table size is at 132. The first path table entry takes
  // 10 bytes, so a size of 13 cuts the second one. That entry's extent has its low byte at 12 in
  // the table of sector 18 and at 15 in the high-byte-first one of sector 19; flipping both keeps
  // the tables equal but wrong.
  const Mutation cases[] = {
      {"no descriptors", [](std::string& i, const Volume&) { i.replace(16 * 2048, 2048, std::string(2048, '\0')); },
       VolumeFault::noPrimaryDescriptor, ""},
      {"no terminator", [](std::string& i, const Volume&) { i.replace(17 * 2048, 2048, std::string(2048, '\0')); },
       VolumeFault::noTerminator, ""},
      {"terminator only", [](std::string& i, const Volume&) { i[16 * 2048] = '\xFF'; }, VolumeFault::noPrimaryDescriptor, ""},
      {"block size 1024", [](std::string& i, const Volume&) { i[16 * 2048 + 129] = 4; i[16 * 2048 + 130] = 4; },
       VolumeFault::blockSize, ""},
      {"space size orders", [](std::string& i, const Volume&) { i[16 * 2048 + 87] ^= 1; }, VolumeFault::byteOrdersDisagree, ""},
      {"size orders", [](std::string& i, const Volume& v) { i[recordAt(v, "MOVIE/OPEN.STR;1") + 17] ^= 1; },
       VolumeFault::byteOrdersDisagree, "MOVIE"},
      {"extent orders", [](std::string& i, const Volume& v) { i[recordAt(v, "MAIN.EXE;1") + 2] ^= 1; },
       VolumeFault::byteOrdersDisagree, ""},
      {"record past its sector", [](std::string& i, const Volume& v) { i[lastRecordIn(v, "MANY")] = '\xF0'; },
       VolumeFault::recordDamaged, "MANY"},
      {"record too short", [](std::string& i, const Volume& v) { i[recordAt(v, "SYSTEM.CNF;1")] = 20; },
       VolumeFault::recordDamaged, ""},
      {"name past the record", [](std::string& i, const Volume& v) { i[recordAt(v, "SYSTEM.CNF;1") + 32] = 100; },
       VolumeFault::recordDamaged, ""},
      {"file past the end", [](std::string& i, const Volume& v) { putBoth32(i, recordAt(v, "MAIN.EXE;1") + 10, 0xFFFFF000u); },
       VolumeFault::pastVolumeEnd, "MAIN.EXE;1"},
      {"directory of absurd size", [](std::string& i, const Volume& v) { putBoth32(i, recordAt(v, "MANY") + 10, 0xFFFFFFFFu); },
       VolumeFault::pastVolumeEnd, "MANY"},
      {"directory back to the root", [root](std::string& i, const Volume& v) { putBoth32(i, recordAt(v, "MOVIE/EMPTY") + 2, root); },
       VolumeFault::directoryLoop, "MOVIE/EMPTY"},
      {"directory of no size", [](std::string& i, const Volume& v) { putBoth32(i, recordAt(v, "MOVIE/EMPTY") + 10, 0); },
       VolumeFault::directoryLoop, "MOVIE/EMPTY"},
      {"several extents", [](std::string& i, const Volume& v) { i[recordAt(v, "MAIN.EXE;1") + 25] = '\x80'; },
       VolumeFault::multiExtentFile, "MAIN.EXE;1"},
      {"interleaved", [](std::string& i, const Volume& v) { i[recordAt(v, "MAIN.EXE;1") + 26] = 1; },
       VolumeFault::interleavedFile, "MAIN.EXE;1"},
      {"a slash in a name", [](std::string& i, const Volume& v) { i[recordAt(v, "SYSTEM.CNF;1") + 33 + 6] = '/'; },
       VolumeFault::badName, "SYSTEM/CNF;1"},
      {"a name up a level", [](std::string& i, const Volume& v) { i.replace(recordAt(v, "MOVIE/EMPTY") + 32, 3, "\2.."); },
       VolumeFault::badName, "MOVIE/.."},
      {"a zero byte in a name", [](std::string& i, const Volume& v) { i[recordAt(v, "MAIN.EXE;1") + 34] = '\0'; },
       VolumeFault::badName, std::string("M\0IN.EXE;1", 10)},
      {"path tables differ", [](std::string& i, const Volume&) { i[18 * 2048 + 2] ^= 1; }, VolumeFault::pathTablesDisagree, ""},
      {"path table not the tree", [](std::string& i, const Volume&) { i[18 * 2048 + 12] ^= 1; i[19 * 2048 + 15] ^= 1; },
       VolumeFault::pathTableNotTree, ""},
      {"path table past the volume", [](std::string& i, const Volume&) { putBoth32(i, 16 * 2048 + 132, 0x7FFFFFFF); },
       VolumeFault::pathTableDamaged, ""},
      {"path table cut short", [](std::string& i, const Volume&) { putBoth32(i, 16 * 2048 + 132, 13); },
       VolumeFault::pathTableDamaged, ""},
      {"image cut short", [](std::string& i, const Volume& v) { i.resize(static_cast<std::size_t>(fileAt(v, "MANY").record.extent) * 2048); },
       VolumeFault::readFailed, "MOVIE/EMPTY"},
  };
  // Each case damages a fresh copy of base, so the positions from good.volume still fit and no
  // damage carries over. When a record itself cannot be read, the path expected is that of the
  // directory holding it, empty for the root. With the image cut at MANY, MOVIE/EMPTY is named
  // because the walk reaches it first.
  for (const Mutation& c : cases) {
    std::string image = base;
    c.change(image, good.volume);
    const Walked w = walk(image);
    EXPECT_FALSE(w.ok) << c.what;
    EXPECT_EQ(w.problem.fault, c.fault) << c.what << ": " << volumeProblemText(w.problem);
    // The comparison covers embedded zero bytes, which is why the expected M\0IN.EXE;1 is built
    // with its length of 10.
    EXPECT_EQ(w.problem.path, c.path) << c.what;
  }
}

TEST(IsoVolume, RefusesNestingDeeperThanItsBound) {
  for (const int depth : {MAX_DIRECTORY_DEPTH, MAX_DIRECTORY_DEPTH + 1}) {
    IsoNode node = isoDirectory("D", {isoFile("LEAF.BIN;1", "x")});
    // The innermost directory counts as the first level, so depth - 1 wrappings give exactly depth
    // levels below the root. The bound itself must pass and one more must fail.
    for (int k = 1; k < depth; ++k) node = isoDirectory("D", {node});
    const Walked w = walk(buildIsoImage(isoDirectory("", {node})));
    EXPECT_EQ(w.ok, depth == MAX_DIRECTORY_DEPTH) << depth;
    EXPECT_EQ(w.problem.fault, depth == MAX_DIRECTORY_DEPTH ? VolumeFault::none : VolumeFault::tooDeep) << depth;
  }
}

TEST(IsoVolume, EditsARecordsExtentAndSizeAndTheVolumeSize) {
  std::string image = buildIsoImage(gameTree());
  const Walked before = walk(image);
  const VolumeFile& exe = fileAt(before.volume, "MAIN.EXE;1");
  const auto sectorAt = static_cast<std::size_t>(exe.recordSector) * 2048;
  std::span<uint8_t> sector(reinterpret_cast<uint8_t*>(image.data()) + sectorAt, 2048);
  // The volume grows by ten sectors and the file takes the last four, newEnd - 4 to newEnd - 1,
  // ending exactly at the volume's end. The record, the volume size and the image length must all
  // change before the next walk, or the file would lie past the end.
  const uint32_t newEnd = before.volume.primary.volumeSpaceSize + 10;
  ASSERT_TRUE(updateDirectoryRecord(sector, static_cast<std::size_t>(exe.recordOffset), newEnd - 4, 4 * 2048));
  setVolumeSpaceSize(std::span<uint8_t, 2048>(reinterpret_cast<uint8_t*>(image.data()) + 16 * 2048, 2048), newEnd);
  image.resize(std::size_t{newEnd} * 2048, '\0');
  const Walked after = walk(image);
  ASSERT_TRUE(after.ok) << volumeProblemText(after.problem);
  EXPECT_EQ(after.volume.primary.volumeSpaceSize, newEnd);
  const VolumeFile& moved = fileAt(after.volume, "MAIN.EXE;1");
  EXPECT_EQ(moved.record.extent, newEnd - 4);
  EXPECT_EQ(moved.record.size, 4u * 2048);
  // The system use bytes follow the name in the record and hold the XA attributes, so an edit of
  // extent and size must leave them alone.
  EXPECT_EQ(moved.record.systemUse, exe.record.systemUse);

  // The image grew: its bytes may lie elsewhere now.
  sector = std::span<uint8_t>(reinterpret_cast<uint8_t*>(image.data()) + sectorAt, 2048);
  const std::string kept(reinterpret_cast<const char*>(sector.data()), 2048);
  EXPECT_FALSE(updateDirectoryRecord(sector, 2040, 1, 1));  // no whole record there
  EXPECT_FALSE(updateDirectoryRecord(sector, 5000, 1, 1));
  // A refused update must return false before writing: offset 2040 leaves only 8 bytes of the
  // sector, and 5000 lies outside it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()), 2048), kept);
}

}  // namespace
}  // namespace torvex::test
