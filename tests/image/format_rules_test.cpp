// One table of raw image files and BMP sequences run through every user of the picture
// walks: the walk itself, torvex's conversion (the real binary, over the file and over the
// file as an archive entry), torvex-pack list and torvex-pack picture's lookup. Each user
// must find the same pictures, so a rule changed in its home changes all of them at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/container.h"
#include "common/sector.h"
#include "image/bmp_layout.h"
#include "image/picture_layout.h"
#include "pack/list_command.h"
#include "picture/picture_slot.h"
#include "platform/posix_host.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::RawPicture;

struct Size {
  int32_t width;
  int32_t height;
};

struct FormatCase {
  const char* name;
  std::string bytes;
  std::vector<Size> pictures;  // what every walk finds, in order
  bool rawImage;
  // The last picture found has no pixels: torvex creates its file, fails and stops.
  bool conversionFails = false;
  // Pictures (from 0) that torvex-pack picture can replace in place.
  std::size_t replaceable = 0;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

std::vector<RawPicture> loopingPictures() {
  // Picture 1 reads picture 0's information, so its pixels end where its own header begins.
  std::vector<RawPicture> pictures{test::rawPicture(4, 3, 1), test::rawPicture(4, 3, 2)};
  pictures[1].withInfo = false;
  pictures[1].pixels.clear();
  pictures[1].infoOffset = test::rawInfoPosition(pictures, 0);
  return pictures;
}

std::vector<RawPicture> withoutPixelsSecond() {
  std::vector<RawPicture> pictures{test::rawPicture(3, 2, 1), test::rawPicture(0, 2, 2)};
  pictures[1].pixels.clear();
  return pictures;
}

std::vector<RawPicture> infoBehindPalette() {
  std::vector<RawPicture> pictures{test::rawPicture(5, 2, 3)};
  pictures[0].infoOffset = -1;
  return pictures;
}

std::vector<RawPicture> shortLastPixels() {
  std::vector<RawPicture> pictures{test::rawPicture(2, 2, 1), test::rawPicture(6, 4, 2)};
  pictures[1].pixels.resize(10);
  return pictures;
}

std::string bmpOf(int32_t width, int32_t height, uint16_t bits, uint8_t seed) {
  test::BmpMemberShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitCount = bits;
  shape.blockSize = bits <= 8 ? 4u << bits : 0;
  shape.seed = seed;
  return test::buildBmpMember(shape);
}

std::vector<FormatCase> formatCases() {
  std::string exactSectors = bmpOf(4, 2, 8, 1);
  {
    // A file size field of exactly one sector: the next member is two sectors on.
    test::BmpMemberShape shape;
    shape.width = 4;
    shape.height = 2;
    shape.fileSizeField = SECTOR_SIZE;
    exactSectors = test::buildBmpMember(shape);
  }
  return {
      {"OneRawPicture", test::rawImageFile({test::rawPicture(4, 3, 1)}), {{4, 3}}, true, false, 1},
      {"ThreeRawPictures",
       test::rawImageFile({test::rawPicture(4, 3, 1), test::rawPicture(2, 2, 2), test::rawPicture(5, 1, 3)}),
       {{4, 3}, {2, 2}, {5, 1}},
       true,
       false,
       3},
      {"InformationBehindThePalette", test::rawImageFile(infoBehindPalette()), {{5, 2}}, true, false, 1},
      {"HeaderMetAgainEndsTheFile", test::rawImageFile(loopingPictures()), {{4, 3}, {4, 3}}, true, false, 2},
      {"PictureWithoutPixels", test::rawImageFile(withoutPixelsSecond()), {{3, 2}, {0, 2}}, true, true, 1},
      {"LastPixelsCutShort", test::rawImageFile(shortLastPixels()), {{2, 2}, {6, 4}}, true, false, 1},
      {"OneMember", test::buildBmpSequence({bmpOf(4, 2, 8, 1)}), {{4, 2}}, false, false, 1},
      {"MembersAcrossSectors",
       test::buildBmpSequence({bmpOf(40, 60, 8, 1), bmpOf(3, 3, 24, 2), bmpOf(9, 2, 4, 3)}),
       {{40, 60}, {3, 3}, {9, 2}},
       false,
       false,
       3},
      {"FileSizeOfWholeSectors", test::buildBmpSequence({exactSectors, bmpOf(2, 2, 8, 2)}), {{4, 2}, {2, 2}}, false,
       false, 2},
  };
}

class FormatRules : public ::testing::TestWithParam<FormatCase> {};

std::vector<Size> walked(const FormatCase& c) {
  const ReadAt read = [&](int64_t position, uint8_t* out, std::size_t size) -> std::size_t {
    if (position < 0 || static_cast<std::size_t>(position) >= c.bytes.size()) return 0;
    const std::size_t n = std::min(size, c.bytes.size() - static_cast<std::size_t>(position));
    std::memcpy(out, c.bytes.data() + position, n);
    return n;
  };
  std::vector<Size> sizes;
  if (c.rawImage) {
    for (const RawPictureLayout& p : rawImagePictures(read)) sizes.push_back({p.width, p.height});
  } else {
    for (const BmpMemberLayout& m : bmpSequenceMembers(read)) sizes.push_back({m.width, m.height});
  }
  return sizes;
}

void expectSizes(const std::vector<Size>& actual, const std::vector<Size>& expected, const char* user) {
  ASSERT_EQ(actual.size(), expected.size()) << user;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(actual[k].width, expected[k].width) << user << ", picture " << k;
    EXPECT_EQ(actual[k].height, expected[k].height) << user << ", picture " << k;
  }
}

TEST_P(FormatRules, EveryUserFindsTheSamePictures) {
  const FormatCase& c = GetParam();
  expectSizes(walked(c), c.pictures, "the walk");

  // torvex-pack picture: each picture that can be replaced is found with its size, and the
  // first number past the walk is not in the file.
  for (std::size_t k = 0; k <= c.pictures.size(); ++k) {
    PictureSlot slot;
    std::string error;
    const bool found = locatePicture(
        {reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()}, static_cast<int>(k), slot, error);
    EXPECT_EQ(found, k < c.replaceable) << "picture " << k << ": " << error;
    if (found) {
      EXPECT_EQ(static_cast<int32_t>(slot.width), c.pictures[k].width);
      EXPECT_EQ(static_cast<int32_t>(slot.height), c.pictures[k].height);
    }
    if (k == c.pictures.size() && !c.conversionFails) {
      EXPECT_NE(error.find("not in the file"), std::string::npos) << error;
    }
  }

  test::ScratchDir dir;
  test::writeFile(dir / "PIC.BIN", c.bytes);
  test::writeFile(dir / "PIC.ARC", test::archiveOf({c.bytes}));
  test::makeDirectories(dir / "file");
  test::makeDirectories(dir / "entry");

  // torvex-pack list over the file as an archive entry.
  PosixHost host;
  pack::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(pack::listArchive(host, dir / "PIC.ARC", listing, error)) << error;
  ASSERT_EQ(listing.entries.size(), 1u);
  std::vector<Size> listed;
  for (const pack::ListedPicture& p : listing.entries[0].pictures) listed.push_back({p.width, p.height});
  expectSizes(listed, c.pictures, "torvex-pack list");
  EXPECT_EQ(listing.entries[0].conversionFails, c.conversionFails);

  // torvex over the file and over the entry: one BMP file per picture found, the one
  // without pixels left out. A BMP entry is split into its members only when converted
  // (-A); without options it is stored as it is, as list names it.
  const auto overFile = test::runTorvex({"PIC.BIN", "file/"}, test::inDirectory(dir));
  std::vector<std::string> entryWords{"PIC.ARC", "entry/"};
  if (!c.rawImage) entryWords.push_back("-A");
  const auto overEntry = test::runTorvex(entryWords, test::inDirectory(dir));
  EXPECT_EQ(overFile.exitStatus, c.conversionFails ? 1 : 0);
  EXPECT_EQ(overEntry.exitStatus, c.conversionFails ? 1 : 0);
  const std::size_t written = c.pictures.size() - (c.conversionFails ? 1 : 0);
  std::size_t fromFile = 0;
  for (const auto& [name, bytes] : test::snapshotTree(dir / "file")) fromFile += name.ends_with(".BMP") ? 1 : 0;
  std::size_t fromEntry = 0;
  for (const auto& [name, bytes] : test::snapshotTree(dir / "entry")) fromEntry += name.ends_with(".BMP") ? 1 : 0;
  EXPECT_EQ(fromFile, written);
  EXPECT_EQ(fromEntry, written);
  EXPECT_EQ(listing.entries[0].names.size(), c.rawImage ? written : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatRules, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The entry header's one reader and writer meet, and the walk reads what build writes.
TEST(EntryHeaderRules, WrittenAndReadByTheSameRules) {
  for (const int32_t size : {0, 1, 2035, 2036, 2037, 123456, INT32_MAX}) {
    uint8_t bytes[ENTRY_HEADER_SIZE];
    storeEntryHeader(bytes, 0x5A, size);
    EXPECT_TRUE(hasArchiveMagic(bytes));
    const ArchiveEntryHeader header = loadEntryHeader(bytes);
    EXPECT_EQ(header.reserved, 0x5A);
    EXPECT_EQ(header.packedSize, size);
    EXPECT_EQ(std::memcmp(header.magic, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()), 0);
  }
}

// The sectors an entry spans, at the edges of a sector, and the span the walk moves by.
TEST(EntrySectors, CountTheHeaderAndAWholeSectorMore) {
  struct Row {
    int64_t packedSize;
    int64_t sectors;
  };
  for (const Row row : {Row{0, 1}, Row{2035, 1}, Row{2036, 2}, Row{4083, 2}, Row{4084, 3}, Row{-12, 1},
                        Row{-13, 0}}) {
    EXPECT_EQ(entrySectors(row.packedSize), row.sectors) << row.packedSize;
    EXPECT_EQ(entrySpan(static_cast<int32_t>(row.packedSize)), row.sectors * SECTOR_SIZE) << row.packedSize;
  }
}

}  // namespace
}  // namespace torvex
