#include "archive/lzss.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/file_coded_source.h"
#include "support/archive_builder.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"
#include "support/reference_lzss.h"

namespace torvex {
namespace {

using test::bytes;
using test::FaultHost;
using test::HostCall;
using test::ScratchDir;

constexpr std::size_t INPUT_BUFFER = InputFile::BUFFER_SIZE;

// Positions the stream at `start` the way reading an archive from its beginning does: the
// input buffer is filled from offset 0, so its end lies at a fixed file offset
// (InputFile::BUFFER_SIZE) whatever `start` is.
void fillBufferFromTheStart(InputFile& stream, int64_t start) {
  stream.getByte();
  stream.seekAbsolute(start);
}

// What decoding one entry gave: the bytes, the size of every group, and the decoder and
// stream as the last group left them.
struct Decoded {
  std::string output;
  std::vector<int> groups;
  int32_t remaining = 0;
  int64_t position = 0;
  uint16_t writeIndex = 0;
  std::string window;
};

// Decodes packedSize coded bytes starting at `start` of the file, the way the extraction
// drives the decoder.
Decoded decodeAt(Host& host, const std::string& name, int64_t start, int32_t packedSize) {
  InputFile stream;
  EXPECT_TRUE(stream.open(host, name));
  fillBufferFromTheStart(stream, start);
  std::vector<uint8_t> window(WINDOW_SIZE, 0xCC);
  LzssDecoder decoder;
  InputFileCodedSource coded(stream);
  begin(decoder, window.data(), coded, packedSize);
  Decoded result;
  std::vector<uint8_t> out(GROUP_BUFFER_SIZE);
  while (hasMore(decoder)) {
    const int count = decodeGroup(decoder, out.data());
    EXPECT_GE(count, 0);
    EXPECT_LE(count, GROUP_ITEMS * MAX_MATCH);
    if (count < 0 || count > GROUP_ITEMS * MAX_MATCH) break;
    result.groups.push_back(count);
    result.output.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(count));
  }
  result.remaining = decoder.remaining;
  result.position = stream.position();
  result.writeIndex = decoder.writeIndex;
  result.window.assign(window.begin(), window.end());
  return result;
}

// Coded bytes read one at a time through the stream.
struct StreamBytes {
  InputFile* stream;
  int next() { return stream->getByte(); }
};

// The decoder in its plainest form (support/reference_lzss.h), one byte read at a time
// through the same stream: the model the fast decoder must match in every output byte,
// every group size, the final stream position and the reads it makes.
Decoded referenceDecodeAt(Host& host, const std::string& name, int64_t start, int32_t packedSize) {
  InputFile stream;
  EXPECT_TRUE(stream.open(host, name));
  fillBufferFromTheStart(stream, start);
  test::ReferenceLzss<StreamBytes> reference(StreamBytes{&stream}, packedSize);
  Decoded result;
  while (reference.hasMore()) {
    const std::string group = reference.group();
    result.groups.push_back(static_cast<int>(group.size()));
    result.output += group;
  }
  result.remaining = reference.remaining;
  result.position = stream.position();
  result.writeIndex = static_cast<uint16_t>(reference.writeIndex);
  result.window.assign(reinterpret_cast<const char*>(reference.window), WINDOW_SIZE);
  return result;
}

std::string repeated(std::size_t count, int byte) { return std::string(count, static_cast<char>(byte)); }

// ---- Hand-written coded data ----

struct VectorCase {
  const char* name;
  std::string file;  // the bytes from the start of the coded data to the end of the file
  int32_t packedSize;
  std::string expected;
  std::vector<int> groups;  // bytes per group; empty: not checked
  int32_t remaining;        // after the last group
  int64_t endPosition;      // stream position after the last group, from the coded data's start
};

// Output of the window-wrap vector: 4096 bytes of the repeated letters A to H, then a
// literal Z that lands at window index 0, then a copy across the window's end that finds
// the Z there instead of the first A.
VectorCase windowWrapCase() {
  std::vector<test::LzssItem> items;
  for (char c : std::string("ABCDEFGH")) items.push_back(test::literalItem(static_cast<uint8_t>(c)));
  unsigned written = 8;
  while (written + MAX_MATCH <= WINDOW_SIZE) {  // each copy continues the pattern 8 back
    items.push_back(test::referenceItem(written - 8, MAX_MATCH));
    written += MAX_MATCH;
  }
  items.push_back(test::literalItem('G'));  // index 4094
  items.push_back(test::literalItem('H'));  // index 4095: the window is full
  items.push_back(test::literalItem('Z'));  // index 0 again, over the first A
  items.push_back(test::referenceItem(4094, 3));  // G, H, then Z from index 0
  std::string pattern;
  while (pattern.size() < WINDOW_SIZE) pattern += "ABCDEFGH";
  const std::string coded = test::lzssPack(items);
  return {"WindowWrapsAfter4096Bytes", coded + "tail", static_cast<int32_t>(coded.size()),
          pattern + "Z" + "GHZ", {}, 0, static_cast<int64_t>(coded.size())};
}

std::vector<VectorCase> vectorCases() {
  const std::string letters = "ABCDEFGH";
  std::string largestGroup = letters;
  for (int i = 0; i < 8; ++i) largestGroup += "ABCDEFGHABCDEFGHAB";
  return {
      {"EightLiterals",
       bytes({0xFF,                                             // flag: eight literals
              0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,   // A to H
              0x5A, 0x5A}),                                     // behind the data
       9, letters, {8}, 0, 9},
      {"ReferenceToTheZeroWindow",
       bytes({0x00,         // flag: a back-reference
              0xEE, 0xF0,   // stored 0xFEE + 18 = index 0, the write index; length 3
              0x5A}),
       3, repeated(3, 0), {3}, 0, 3},
      {"ReferenceOverlapsItsOwnOutput",
       bytes({0x01,         // flag: literal, then a back-reference
              0x41,         // A at index 0
              0xEE, 0xFF}), // index 0, length 18, one byte behind the write index
       4, repeated(19, 'A'), {19}, 0, 4},
      {"LargestGroup",
       bytes({0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,  // A to H at 0 to 7
              0x00,                                                   // eight back-references,
              0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF,         // each index 0, length 18
              0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF}),
       26, largestGroup, {8, 144}, 0, 26},
      {"FlagBitsBehindTheLastItemIgnored",
       bytes({0xFF, 0x41, 0x42}),  // flag promises eight literals; two are counted
       3, "AB", {2}, 0, 3},
      {"SizeZeroReadsNothing", bytes({0xFF, 0x41}), 0, "", {}, 0, 0},
      {"NegativeSizeReadsNothing", bytes({0xFF, 0x41}), -5, "", {}, -5, 0},
      {"SizeOneIsAFlagByteAlone", bytes({0xFF, 0x41, 0x42}), 1, "", {0}, 0, 1},
      {"LoneFlagByteEndsTheData",
       bytes({0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,  // A to H
              0x01,                                                   // last counted byte
              0x51, 0x51}),
       10, letters, {8, 0}, 0, 10},
      {"ReferenceBegunOnTheLastCountedByte",
       bytes({0x01,         // flag: literal, then a back-reference
              0x41,         // A; one counted byte is left
              0xEE, 0xF1,   // both bytes read all the same: index 0, length 4
              0x5A, 0x5A}),
       3, repeated(5, 'A'), {5}, -1, 4},
      {"FileEndsOnAGroupBoundary",
       bytes({0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}),  // then the end, 100 to come
       109, letters + repeated(88, 0xFF),
       {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0}, 0, 9},
      {"FileEndsInsideAReference",
       bytes({0x01,    // flag: literal, then a back-reference
              0x41,    // A
              0xEE}),  // the reference's second byte is missing: the group ends, uncounted;
                       // the next flag byte is read at the end: seven 0xFF literals
       10, "A" + repeated(7, 0xFF), {1, 7}, 0, 3},
      {"FileEndsBeforeAReference",
       bytes({0x00}),  // flag: a back-reference, but the file ends; the group yields nothing
       5, repeated(3, 0xFF), {0, 3}, 0, 1},
      windowWrapCase(),
  };
}

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class LzssVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(LzssVector, DecodesAsStated) {
  const VectorCase& c = GetParam();
  ScratchDir dir;
  // The coded data stands behind an entry header, as in an archive.
  test::writeFile(dir / "CODED.BIN", std::string(ENTRY_HEADER_SIZE, 'h') + c.file);
  FaultHost host(dir.path());
  const Decoded d = decodeAt(host, "CODED.BIN", ENTRY_HEADER_SIZE, c.packedSize);
  EXPECT_EQ(d.output, c.expected);
  if (!c.groups.empty()) {
    EXPECT_EQ(d.groups, c.groups);
  }
  EXPECT_EQ(d.remaining, c.remaining);
  EXPECT_EQ(d.position, ENTRY_HEADER_SIZE + c.endPosition);
  EXPECT_EQ(d.writeIndex, d.output.size() % WINDOW_SIZE);
}

// The same coded bytes straight from memory, where the end of the span is the end of the
// data: group by group, and many groups at a time into the least room allowed and into more.
TEST_P(LzssVector, DecodesAsStatedFromMemory) {
  const VectorCase& c = GetParam();
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{GROUP_BUFFER_SIZE}, std::size_t{3 * WINDOW_SIZE}}) {
    SCOPED_TRACE(capacity == 0 ? std::string("group by group") : "capacity " + std::to_string(capacity));
    MemoryCodedSource source(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size());
    std::vector<uint8_t> window(WINDOW_SIZE, 0xCC);
    LzssDecoder decoder;
    begin(decoder, window.data(), source, c.packedSize);
    std::string output;
    std::vector<int> groups;
    std::vector<uint8_t> out(capacity == 0 ? GROUP_BUFFER_SIZE : capacity);
    for (int calls = 0; hasMore(decoder) && calls <= c.packedSize; ++calls) {
      const std::size_t count = capacity == 0 ? static_cast<std::size_t>(decodeGroup(decoder, out.data()))
                                              : decodeGroups(decoder, out.data(), capacity);
      ASSERT_LE(count, out.size());
      groups.push_back(static_cast<int>(count));
      output.append(reinterpret_cast<const char*>(out.data()), count);
    }
    EXPECT_EQ(output, c.expected);
    if (capacity == 0 && !c.groups.empty()) {
      EXPECT_EQ(groups, c.groups);
    }
    EXPECT_EQ(decoder.remaining, c.remaining);
    EXPECT_EQ(static_cast<int64_t>(source.position()), c.endPosition);
    EXPECT_EQ(decoder.writeIndex, output.size() % WINDOW_SIZE);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LzssVector, ::testing::ValuesIn(vectorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LzssDecoder, BeginClearsTheWindowAndReadsNothing) {
  ScratchDir dir;
  test::writeFile(dir / "CODED.BIN", bytes({0x00, 0xEE, 0xF0}));
  FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "CODED.BIN"));
  std::vector<uint8_t> window(WINDOW_SIZE, 0xAB);
  LzssDecoder decoder;
  decoder.writeIndex = 77;
  InputFileCodedSource coded(stream);
  begin(decoder, window.data(), coded, 3);
  EXPECT_EQ(std::string(window.begin(), window.end()), std::string(WINDOW_SIZE, '\0'));
  EXPECT_EQ(decoder.writeIndex, 0);
  EXPECT_EQ(decoder.remaining, 3);
  EXPECT_EQ(stream.position(), 0);
  EXPECT_EQ(host.calls(HostCall::read), 0);
}

// ---- Round trips through the tests' encoder ----

std::string randomBytes(std::mt19937& rng, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string textLike(std::mt19937& rng, std::size_t size) {
  static const char* const WORDS[] = {"the ", "picture ", "entry ", "of ", "window ", "sector ",
                                      "archive ", "decoded ", "\r\n", "0123 ", "and "};
  std::string s;
  while (s.size() < size) s += WORDS[rng() % std::size(WORDS)];
  s.resize(size);
  return s;
}

// Rows of colour runs, each row much like the one above it, as 8-bit pictures are.
std::string pictureLike(std::mt19937& rng, std::size_t width, std::size_t height) {
  std::string picture;
  std::string row(width, '\0');
  for (std::size_t y = 0; y < height; ++y) {
    if (y == 0 || rng() % 4 == 0) {
      for (std::size_t x = 0; x < width;) {
        const std::size_t run = 1 + rng() % 40;
        const char colour = static_cast<char>(rng() % 32);
        for (std::size_t k = 0; k < run && x < width; ++k) row[x++] = colour;
      }
    } else {
      for (int changes = static_cast<int>(rng() % 6); changes > 0; --changes) {
        row[rng() % width] = static_cast<char>(rng() % 256);
      }
    }
    picture += row;
  }
  return picture;
}

// A block repeated at exactly the window's distance, the furthest a match may reach.
std::string windowRepeats(std::mt19937& rng) {
  const std::string block = randomBytes(rng, WINDOW_SIZE);
  return block + block + block.substr(0, 1000) + block;
}

TEST(LzssRoundTrip, ArchiveEntriesDecodeToTheirData) {
  std::mt19937 rng(20240601);
  const std::vector<std::string> entries = {
      "",
      "A",
      repeated(100000, 0),
      randomBytes(rng, 200000),
      textLike(rng, 150000),
      pictureLike(rng, 320, 240),
      windowRepeats(rng),
      randomBytes(rng, 5000) + repeated(5000, 0x20) + textLike(rng, 9000),
  };
  ScratchDir dir;
  const std::string image = test::archiveOf(entries);
  ASSERT_GT(image.size(), 2 * INPUT_BUFFER);  // entries straddle input buffer boundaries
  test::writeFile(dir / "GAME.ARC", image);
  FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "GAME.ARC"));
  std::vector<uint8_t> window(WINDOW_SIZE);
  std::vector<uint8_t> out(GROUP_BUFFER_SIZE);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const int64_t start = stream.position();
    ArchiveEntryHeader header{};
    ASSERT_TRUE(readEntryHeader(stream, header));
    LzssDecoder decoder;
    InputFileCodedSource coded(stream);
    begin(decoder, window.data(), coded, header.packedSize);
    std::string decoded;
    while (hasMore(decoder)) {
      const int count = decodeGroup(decoder, out.data());
      decoded.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(count));
    }
    EXPECT_TRUE(decoded == entries[k]) << "sizes " << decoded.size() << " and " << entries[k].size();
    EXPECT_EQ(decoder.remaining, 0);
    EXPECT_EQ(stream.position(), start + ENTRY_HEADER_SIZE + header.packedSize);
    stream.seekAbsolute(start + entrySpan(header.packedSize));
  }
  ArchiveEntryHeader after{};
  EXPECT_FALSE(readEntryHeader(stream, after));
}

TEST(LzssRoundTrip, CompressesWhatRepeats) {
  // Not a promise of the format, but an encoder that never found a match would leave the
  // back-reference paths of the round trips untested.
  std::mt19937 rng(7);
  EXPECT_EQ(test::lzssEncode(repeated(100000, 0)).size(), 11807u);  // all 18-byte copies
  EXPECT_LT(test::lzssEncode(pictureLike(rng, 320, 200)).size(), 320u * 200 / 3);
  EXPECT_EQ(test::lzssEncode("").size(), 0u);
}

// ---- Random coded data against the plain model ----

// Shares of literals among the items, in percent; -1: bytes with no group structure at all.
constexpr int LITERAL_SHARES[] = {-1, 0, 10, 50, 90, 100};

// Groups of a flag byte and random items, literals with the given share, cut to length.
std::string randomCoded(std::mt19937& rng, std::size_t length, int literalShare) {
  if (literalShare < 0) return randomBytes(rng, length);
  std::string coded;
  while (coded.size() < length) {
    unsigned flags = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (static_cast<int>(rng() % 100) < literalShare) flags |= 1u << bit;
    }
    coded += static_cast<char>(flags);
    for (int bit = 0; bit < 8; ++bit) coded += randomBytes(rng, (flags >> bit) & 1u ? 1 : 2);
  }
  coded.resize(length);
  return coded;
}

TEST(LzssDecoder, RandomCodedDataMatchesThePlainModel) {
  std::mt19937 rng(314159);
  ScratchDir dir;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Sizes mostly small; some long enough to cross the input buffer's end.
    const std::size_t length = round % 10 == 9 ? INPUT_BUFFER + rng() % 40000 : rng() % 300;
    std::string coded = randomCoded(rng, length, LITERAL_SHARES[round % std::size(LITERAL_SHARES)]);
    // Counted sizes below, at and beyond the data in the file.
    const int32_t slack = static_cast<int32_t>(rng() % 60) - 20;
    const int32_t packedSize =
        round % 7 == 0 ? static_cast<int32_t>(length) : static_cast<int32_t>(length) + slack;
    std::size_t start = rng() % 30;
    if (round % 10 == 8) start = INPUT_BUFFER - rng() % 300;  // data begins near a buffer end
    test::writeFile(dir / "CODED.BIN", randomBytes(rng, start) + coded);
    // Both read through hosts that fail the same read call (a medium error) in some rounds.
    FaultHost fastHost(dir.path());
    FaultHost plainHost(dir.path());
    if (round % 5 == 4) {
      const int failing = 1 + static_cast<int>(rng() % 3);
      fastHost.failCall(HostCall::read, failing);
      plainHost.failCall(HostCall::read, failing);
    }
    const Decoded fast = decodeAt(fastHost, "CODED.BIN", static_cast<int64_t>(start), packedSize);
    const Decoded plain = referenceDecodeAt(plainHost, "CODED.BIN", static_cast<int64_t>(start), packedSize);
    ASSERT_TRUE(fast.output == plain.output) << "sizes " << fast.output.size() << " and " << plain.output.size();
    ASSERT_EQ(fast.groups, plain.groups);
    ASSERT_EQ(fast.remaining, plain.remaining);
    ASSERT_EQ(fast.position, plain.position);
    ASSERT_EQ(fast.writeIndex, plain.writeIndex);
    ASSERT_TRUE(fast.window == plain.window);
    ASSERT_EQ(fastHost.calls(HostCall::read), plainHost.calls(HostCall::read));
  }
}

TEST(LzssDecoder, InputBufferEndsAtEveryPlaceOfAGroup) {
  // Coded data placed so that the input buffer ends at each byte of a group in turn: groups
  // decoded from the buffer and groups read byte by byte meet at every offset, for groups of
  // eight back-references (17 coded bytes), of eight literals (9) and of a mix.
  std::mt19937 rng(99);
  const std::string data = randomBytes(rng, 3000) + textLike(rng, 6000) + pictureLike(rng, 64, 40);
  std::string references;
  std::string literals;
  for (int group = 0; group < 400; ++group) {
    references += '\0' + randomBytes(rng, 16);
    literals += '\xFF' + randomBytes(rng, 8);
  }
  const std::string codings[] = {test::lzssEncode(data), references, literals};
  ScratchDir dir;
  for (const std::string& coded : codings) {
    for (std::size_t shift = 0; shift < 40; ++shift) {
      SCOPED_TRACE("coded size " + std::to_string(coded.size()) + ", shift " + std::to_string(shift));
      const std::size_t start = INPUT_BUFFER - coded.size() / 2 + shift;
      test::writeFile(dir / "CODED.BIN", repeated(start, 'f') + coded + "trailer");
      FaultHost fastHost(dir.path());
      FaultHost plainHost(dir.path());
      const auto size = static_cast<int32_t>(coded.size());
      const Decoded fast = decodeAt(fastHost, "CODED.BIN", static_cast<int64_t>(start), size);
      const Decoded plain = referenceDecodeAt(plainHost, "CODED.BIN", static_cast<int64_t>(start), size);
      ASSERT_TRUE(fast.output == plain.output);
      ASSERT_EQ(fast.groups, plain.groups);
      ASSERT_EQ(fast.position, static_cast<int64_t>(start + coded.size()));
      if (&coded == &codings[0]) {
        ASSERT_TRUE(fast.output == data);
      }
    }
  }
}

TEST(LzssDecoder, CopiesAtEveryShortDistanceAndLength) {
  // Every distance from 1 to 20 bytes back with every length, the copies landing at random
  // items of their groups: sources inside the group's own output, in the window before it,
  // and running from the one into the other. One to four random literals go before each
  // copy, so that no copy repeats a run of one byte value.
  for (unsigned seed = 0; seed < 4; ++seed) {
    std::mt19937 rng(seed);
    std::vector<test::LzssItem> items;
    unsigned written = 0;
    const auto literals = [&](unsigned n) {
      for (unsigned k = 0; k < n; ++k, ++written) items.push_back(test::literalItem(static_cast<uint8_t>(rng())));
    };
    literals(20);
    for (unsigned distance = 1; distance <= 20; ++distance) {
      for (unsigned length = MIN_MATCH; length <= MAX_MATCH; ++length) {
        literals(1 + rng() % 4);
        items.push_back(test::referenceItem((written - distance) % WINDOW_SIZE, length));
        written += length;
      }
    }
    const std::string coded = test::lzssPack(items);
    ScratchDir dir;
    test::writeFile(dir / "CODED.BIN", coded + repeated(40, 'f'));
    FaultHost fastHost(dir.path());
    FaultHost plainHost(dir.path());
    const auto size = static_cast<int32_t>(coded.size());
    const Decoded fast = decodeAt(fastHost, "CODED.BIN", 0, size);
    const Decoded plain = referenceDecodeAt(plainHost, "CODED.BIN", 0, size);
    EXPECT_EQ(fast.output.size(), written);
    EXPECT_TRUE(fast.output == plain.output);
    EXPECT_EQ(fast.position, size);
  }
}

// ---- Many groups at once ----

// Decodes packedSize coded bytes starting at `start` of the file with decodeGroups, into a
// buffer of `capacity` bytes at a time, the way the extraction drives it after the first
// group.
Decoded decodeRunsAt(Host& host, const std::string& name, int64_t start, int32_t packedSize,
                     std::size_t capacity) {
  InputFile stream;
  EXPECT_TRUE(stream.open(host, name));
  fillBufferFromTheStart(stream, start);
  std::vector<uint8_t> window(WINDOW_SIZE, 0xCC);
  LzssDecoder decoder;
  InputFileCodedSource coded(stream);
  begin(decoder, window.data(), coded, packedSize);
  Decoded result;
  std::vector<uint8_t> out(capacity);
  for (int32_t calls = 0; hasMore(decoder) && calls <= packedSize; ++calls) {
    const std::size_t count = decodeGroups(decoder, out.data(), capacity);
    EXPECT_LE(count, capacity);
    result.output.append(reinterpret_cast<const char*>(out.data()), std::min(count, capacity));
  }
  EXPECT_FALSE(hasMore(decoder));
  result.remaining = decoder.remaining;
  result.position = stream.position();
  result.writeIndex = decoder.writeIndex;
  result.window.assign(window.begin(), window.end());
  return result;
}

TEST(LzssDecoder, ManyGroupsAtOnceMatchOneGroupAtATime) {
  // Random coded data and encoder output, sizes below and beyond the data in the file, data
  // beginning near the end of the input buffer, failing reads, and output buffers from the
  // least allowed to larger than the window and the input buffer.
  constexpr std::size_t CAPACITIES[] = {GROUP_BUFFER_SIZE, GROUP_BUFFER_SIZE + 1, 700, 4096, 5003,
                                        65536, 3 * INPUT_BUFFER};
  std::mt19937 rng(271828);
  ScratchDir dir;
  for (int round = 0; round < 140; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string coded;
    if (round % 4 == 3) {
      coded = test::lzssEncode(textLike(rng, 20000 + rng() % 200000) + pictureLike(rng, 320, 100 + rng() % 200) +
                               randomBytes(rng, rng() % 3000));
    } else {
      const std::size_t length = round % 3 == 0 ? INPUT_BUFFER + rng() % 40000 : rng() % 5000;
      coded = randomCoded(rng, length, LITERAL_SHARES[round % std::size(LITERAL_SHARES)]);
    }
    const int32_t slack = static_cast<int32_t>(rng() % 2000) - 40;
    const auto packedSize = static_cast<int32_t>(coded.size()) + (round % 5 == 0 ? 0 : slack);
    std::size_t start = rng() % 30;
    if (round % 7 == 6) start = INPUT_BUFFER - rng() % 300;
    test::writeFile(dir / "CODED.BIN", randomBytes(rng, start) + coded);
    const std::size_t capacity = CAPACITIES[round % std::size(CAPACITIES)];
    FaultHost runHost(dir.path());
    FaultHost groupHost(dir.path());
    if (round % 6 == 5) {
      const int failing = 1 + static_cast<int>(rng() % 3);
      runHost.failCall(HostCall::read, failing);
      groupHost.failCall(HostCall::read, failing);
    }
    const Decoded runs = decodeRunsAt(runHost, "CODED.BIN", static_cast<int64_t>(start), packedSize, capacity);
    const Decoded groups = decodeAt(groupHost, "CODED.BIN", static_cast<int64_t>(start), packedSize);
    ASSERT_TRUE(runs.output == groups.output) << "sizes " << runs.output.size() << " and " << groups.output.size();
    ASSERT_EQ(runs.remaining, groups.remaining);
    ASSERT_EQ(runs.position, groups.position);
    ASSERT_EQ(runs.writeIndex, groups.writeIndex);
    ASSERT_TRUE(runs.window == groups.window);
    ASSERT_EQ(runHost.calls(HostCall::read), groupHost.calls(HostCall::read));
  }
}

TEST(LzssDecoder, CountedDataFarPastTheEndOfTheFileReadsTheMediumOnce) {
  // A damaged size of some megabytes on a short file: decoding goes on with 0xFF literals
  // to the end of the counted data. Once the end of the file is met, those reads cost no
  // further call to the medium, whether groups are decoded one or many at a time.
  std::mt19937 rng(5);
  const std::string coded = test::lzssEncode(textLike(rng, 3000));
  ScratchDir dir;
  test::writeFile(dir / "CODED.BIN", std::string(ENTRY_HEADER_SIZE, 'h') + coded);
  const int32_t packedSize = 3'000'000;
  FaultHost plainHost(dir.path());
  FaultHost groupHost(dir.path());
  FaultHost runHost(dir.path());
  const Decoded plain = referenceDecodeAt(plainHost, "CODED.BIN", ENTRY_HEADER_SIZE, packedSize);
  const Decoded groups = decodeAt(groupHost, "CODED.BIN", ENTRY_HEADER_SIZE, packedSize);
  const Decoded runs = decodeRunsAt(runHost, "CODED.BIN", ENTRY_HEADER_SIZE, packedSize, 100'000);
  ASSERT_GT(plain.output.size(), 2'600'000u);
  EXPECT_EQ(plain.output.substr(plain.output.size() - 100), repeated(100, 0xFF));
  EXPECT_TRUE(groups.output == plain.output);
  EXPECT_TRUE(runs.output == plain.output);
  EXPECT_EQ(groups.groups, plain.groups);
  for (const Decoded* d : {&groups, &runs}) {
    EXPECT_EQ(d->remaining, plain.remaining);
    EXPECT_EQ(d->position, plain.position);
    EXPECT_EQ(d->writeIndex, plain.writeIndex);
    EXPECT_TRUE(d->window == plain.window);
  }
  // The data, then the end of the file.
  EXPECT_LE(groupHost.calls(HostCall::read), 2);
  EXPECT_LE(runHost.calls(HostCall::read), 2);
}

}  // namespace
}  // namespace torvex
