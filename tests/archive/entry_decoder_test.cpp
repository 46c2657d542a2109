// The entries of an archive as the decoder hands them over, decoded ahead on a thread of its
// own or one piece at a time on the caller's: the same entries, bytes and classes either way,
// and no hang when the caller stops early.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/entry_decoder.h"
#include "convert/converters.h"
#include "convert/extract.h"
#include "report/walk_progress.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

struct Entry {
  int entryClass = 0;
  int firstGroupSize = 0;
  std::string bytes;
};

// Every entry the decoder gives; the final kind in `last`.
std::vector<Entry> drain(EntryDecoder& decoder, PieceKind& last, std::size_t largestPiece) {
  std::vector<Entry> entries;
  for (;;) {
    const DecodedPiece* piece = nullptr;
    last = decoder.next(piece);
    if (last != PieceKind::piece) return entries;
    EXPECT_TRUE(piece->entryBegins);
    Entry entry;
    // The extraction classifies an entry by the first group at the start of its first piece.
    entry.entryClass = classifyEntry(piece->bytes, piece->firstGroupSize, ConversionOptions{}, entryConverterFor);
    entry.firstGroupSize = piece->firstGroupSize;
    for (;;) {
      EXPECT_LE(piece->size, largestPiece);
      entry.bytes.append(reinterpret_cast<const char*>(piece->bytes), piece->size);
      if (piece->entryEnds) break;
      EXPECT_EQ(decoder.next(piece), PieceKind::piece);
      EXPECT_FALSE(piece->entryBegins);
    }
    entries.push_back(entry);
  }
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 3);
  return bytes;
}

TEST(EntryDecoder, GivesTheSameEntriesWithAndWithoutItsThread) {
  const std::string rawImage = rawImageFile({RawPicture{}});
  const std::vector<std::string> decoded = {
      "",                                              // no coded data: an empty entry
      "B",                                             // one byte
      rawImage,                                        // a raw image: converted
      "BM" + randomBytes(1000, 1),                     // a BMP file
      randomBytes(3 * EntryDecoder::PIECE_SIZE + 77, 2),  // several pieces
      randomBytes(EntryDecoder::PIECES * EntryDecoder::PIECE_SIZE * 2, 3),  // more than the ring
      "tail",
  };
  ScratchDir dir;
  writeFile(dir / "A.ARC", archiveOf(decoded) + "not a header");

  struct Case {
    const char* name;
    int16_t firstIndex;
    int16_t lastIndex;
    std::size_t from, to;  // the entries expected, [from, to)
  };
  const Case cases[] = {
      {"all, then a damaged header", 0, 30000, 0, decoded.size()},
      {"from 2 to 4", 2, 4, 2, 5},
      {"only the last", 6, 6, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOptions options;
    options.firstIndex = c.firstIndex;
    options.lastIndex = c.lastIndex;
    std::vector<Entry> results[2];
    for (const bool ahead : {true, false}) {
      FaultHost host(dir.path());
      Console console{host};
      InputFile archive;
      ASSERT_TRUE(archive.open(host, "A.ARC"));
      ConsoleWalkProgress progress(console);
      ASSERT_EQ(seekArchiveEntry(archive, c.firstIndex, progress).end, SeekEnd::reached);
      EntryDecoder decoder(archive, options.firstIndex, options.lastIndex);
      ASSERT_TRUE(decoder.start(ahead));
      PieceKind last = PieceKind::piece;
      results[ahead] = drain(decoder, last, ahead ? EntryDecoder::PIECE_SIZE : EntryDecoder::INLINE_PIECE_SIZE);
      EXPECT_EQ(last, PieceKind::end);
      // The end stays the answer.
      const DecodedPiece* piece = nullptr;
      EXPECT_EQ(decoder.next(piece), PieceKind::end);
    }
    ASSERT_EQ(results[1].size(), c.to - c.from);
    ASSERT_EQ(results[0].size(), c.to - c.from);
    for (std::size_t k = 0; k < results[1].size(); ++k) {
      SCOPED_TRACE(k);
      const std::string& expected = decoded[c.from + k];
      const int first = static_cast<int>(std::min<std::size_t>(expected.size(), 8));
      for (const auto& result : results) {
        EXPECT_EQ(result[k].bytes, expected);
        EXPECT_EQ(result[k].entryClass,
                  classifyEntry(reinterpret_cast<const uint8_t*>(expected.data()), first, options, entryConverterFor));
        EXPECT_EQ(result[k].firstGroupSize, results[1][k].firstGroupSize);
      }
    }
  }
}

// The caller may stop at any point: with the ring full, in the middle of an entry, or before
// taking anything. Each decoder must come to an end (no hang).
TEST(EntryDecoder, StopsWhereverTheCallerLeaves) {
  ScratchDir dir;
  const std::string big = randomBytes(EntryDecoder::PIECES * EntryDecoder::PIECE_SIZE * 3, 5);
  writeFile(dir / "A.ARC", archiveOf({big, rawImageFile({RawPicture{}}), big}));
  for (int taken = 0; taken < 40; taken += 3) {
    SCOPED_TRACE(taken);
    FaultHost host(dir.path());
    InputFile archive;
    ASSERT_TRUE(archive.open(host, "A.ARC"));
    EntryDecoder decoder(archive, DEFAULT_FIRST_INDEX, DEFAULT_LAST_INDEX);
    ASSERT_TRUE(decoder.start(true));
    for (int k = 0; k < taken; ++k) {
      const DecodedPiece* piece = nullptr;
      if (decoder.next(piece) != PieceKind::piece) break;
    }
  }
}

}  // namespace
}  // namespace torvex::test
