/*
 * Codes generated data with the LZSS encoder and decodes it again in two ways: with torvex's
 * decoder reading from a scratch file, and with a short decoder written here that shares no
 * decoding code with it. The generators draw from a std::mt19937 with a fixed seed, so a failing
 * input comes back on the next run. Later tests hold code lengths against an exhaustive optimum,
 * the size of a code made of literals alone, and the sector limits. The rest cover input fed in
 * pieces, threads, a failing sink and coding to a wanted length.
 */
#include "archive/lzss_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/container.h"
#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "platform/file.h"
#include "platform/posix_host.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What torvex's decoder gives for coded bytes, decoded from a file as the extraction does.
// The decoder must consume exactly the code: `remaining` ends at 0, never at -1.
Bytes decodeWithTorvex(const Bytes& coded) {
  test::ScratchDir dir;
  test::writeFile(dir / "CODED", std::string(coded.begin(), coded.end()));
  PosixHost host(dir.path());
  InputFile stream;
  EXPECT_TRUE(stream.open(host, "CODED"));
  // The window starts as 0xCC, not zero, so a reference into bytes not yet written gives the right
  // zeros only if begin clears it.
  std::vector<uint8_t> window(WINDOW_SIZE, 0xCC);
  LzssDecoder decoder;
  InputFileCodedSource source(stream);
  begin(decoder, window.data(), source, static_cast<int32_t>(coded.size()));
  Bytes out;
  std::vector<uint8_t> buffer(1 << 16);
  // Output larger than the 64 KiB buffer comes out over several calls; the decoder's state carries
  // over from one to the next.
  while (hasMore(decoder)) {
    const std::size_t n = decodeGroups(decoder, buffer.data(), buffer.size());
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(decoder.remaining, 0);
  EXPECT_EQ(stream.position(), static_cast<int64_t>(coded.size()));
  return out;
}

// The format read plainly, one item at a time, from a zero-filled window (as the classic
// decoder with that window does). The code must end on an item: nothing may be left over.
Bytes decodePlain(const Bytes& coded) {
  uint8_t window[WINDOW_SIZE] = {};
  unsigned write = 0;
  Bytes out;
  std::size_t p = 0;
  const auto emit = [&](uint8_t c) {
    window[write] = c;
    write = (write + 1) % WINDOW_SIZE;
    out.push_back(c);
  };
  while (p < coded.size()) {
    unsigned flags = coded[p++];
    // The second condition ends the group with the code: a last group of fewer than eight items
    // leaves its upper flag bits unread.
    for (int item = 0; item < GROUP_ITEMS && p < coded.size(); ++item, flags >>= 1) {
      if (flags & 1) {
        emit(coded[p++]);
        continue;
      }
      EXPECT_LT(p + 1, coded.size()) << "a back-reference cut by the code's end";
      // EXPECT_LT does not stop the function, so this return is what keeps the reads below inside
      // the code.
      if (p + 1 >= coded.size()) return out;
      // The position has its low 8 bits in the first byte and its high 4 in the second byte's
      // upper half. For 0xEE 0xFF that is 0xFEE = 4078; with the bias of 18 it makes 4096, so
      // index 0. The low half, 15, plus 3 gives length 18.
      const unsigned source = (coded[p] + 256u * (coded[p + 1] >> 4) + POSITION_BIAS) % WINDOW_SIZE;
      const unsigned length = (coded[p + 1] & 15u) + MIN_MATCH;
      p += 2;
      // Copying byte by byte through emit matters: when the length exceeds the distance, later
      // reads take bytes that this same copy has just written.
      for (unsigned k = 0; k < length; ++k) emit(window[(source + k) % WINDOW_SIZE]);
    }
  }
  return out;
}

Bytes encode(const Bytes& input, LzssLevel level) {
  Bytes out;
  // A failed status is reported but the bytes are still returned, so a caller's comparison may
  // fail as well.
  EXPECT_EQ(lzssEncode(input, level, out), LzssStatus::ok);
  return out;
}

Bytes randomBytes(std::mt19937& rng, std::size_t size, unsigned alphabet = 256) {
  Bytes data(size);
  // The alphabet must be at least 1, as it is the divisor; with 1 every byte is zero, and with 256
  // all byte values can occur.
  for (uint8_t& c : data) c = static_cast<uint8_t>(rng() % alphabet);
  return data;
}

// Words from a small vocabulary: long matches at every distance.
Bytes text(std::mt19937& rng, std::size_t size) {
  static const char* const WORDS[] = {"the ", "stage ", "enemy ", "map ", "\r\n", "of ", "= ", "255 "};
  std::string s;
  while (s.size() < size) s += WORDS[rng() % 8];
  // Cuts the last word where needed, so the result has exactly the wanted size, zero included.
  s.resize(size);
  return toBytes(s);
}

// Runs of 1 to 300 equal bytes of a few values: matches that overlap what they produce.
Bytes runs(std::mt19937& rng, std::size_t size) {
  Bytes data;
  while (data.size() < size) data.insert(data.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 4));
  data.resize(size);
  return data;
}

// Rows of 64 pixels, each like the one above with a few changes.
Bytes picture(std::mt19937& rng, std::size_t size) {
  Bytes data = randomBytes(rng, 64, 16);
  while (data.size() < size) {
    // The row is copied out before the insert below, because growing the vector can invalidate
    // iterators into it. The 64 bytes made first ensure that there is a row to copy.
    Bytes row(data.end() - 64, data.end());
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) row[rng() % 64] = static_cast<uint8_t>(rng());
    data.insert(data.end(), row.begin(), row.end());
  }
  data.resize(size);
  return data;
}

// Mixed data of every kind, larger than one block of the encoder (256 KiB).
Bytes mixed(std::mt19937& rng, std::size_t size) {
  Bytes data;
  while (data.size() < size) {
    // Pieces are 1000 to 20999 bytes long, so kinds of data change many times within a block, and
    // the last piece is cut to size.
    const std::size_t chunk = 1000 + rng() % 20000;
    Bytes part;
    switch (rng() % 5) {
      case 0: part = text(rng, chunk); break;
      case 1: part = runs(rng, chunk); break;
      case 2: part = picture(rng, chunk); break;
      case 3: part = randomBytes(rng, chunk); break;
      default: part = Bytes(chunk, 0); break;
    }
    data.insert(data.end(), part.begin(), part.end());
  }
  data.resize(size);
  return data;
}

const LzssLevel LEVELS[] = {LzssLevel::standard, LzssLevel::best};

// Both decoders must agree with the input: the plain one shows that the code follows the format,
// torvex's that the extraction can read it.
void expectRoundTrip(const Bytes& input, LzssLevel level) {
  const Bytes coded = encode(input, level);
  EXPECT_EQ(decodeWithTorvex(coded), input);
  EXPECT_EQ(decodePlain(coded), input);
  // A code never exceeds the input as literals: one flag byte per eight.
  EXPECT_LE(coded.size(), input.size() + (input.size() + 7) / 8);
}

// ---- Round trips ----

struct RoundTripCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; all randomness comes
  // through the generator passed in.
  Bytes (*make)(std::mt19937&);
};

const RoundTripCase ROUND_TRIPS[] = {
    {"Empty", [](std::mt19937&) { return Bytes{}; }},
    {"OneByte", [](std::mt19937&) { return Bytes{0x41}; }},
    {"OneZero", [](std::mt19937&) { return Bytes{0}; }},
    {"Zeros", [](std::mt19937&) { return Bytes(100000, 0); }},
    {"Random", [](std::mt19937& rng) { return randomBytes(rng, 20000); }},
    {"Text", [](std::mt19937& rng) { return text(rng, 50000); }},
    {"LongRuns", [](std::mt19937& rng) { return runs(rng, 50000); }},
    {"Picture", [](std::mt19937& rng) { return picture(rng, 50000); }},
    // Zeros at the start match the zeros the window starts with; so do zeros after a
    // literal, at distances up to the whole window.
    {"ZerosAfterOneByte", [](std::mt19937&) {
       // A single 7 and then 4999 zeros: at first the zeros can be copied only from the zeroed
       // part of the window, later also from zeros already coded.
       Bytes data(5000, 0);
       data[0] = 7;
       return data;
     }},
    // Repeats of a short pattern: references that overlap the bytes they produce.
    {"ShortPattern", [](std::mt19937&) {
       Bytes data;
       for (int k = 0; k < 3000; ++k) data.push_back(static_cast<uint8_t>("abc"[k % 3]));
       return data;
     }},
    // A pattern of exactly the window's length: matches at the distance 4096.
    {"WindowPeriod", [](std::mt19937& rng) {
       // Random bytes hold hardly any matches of their own, so the repeats are reached almost only
       // at the full distance, where an off-by-one in the encoder's limit would show.
       const Bytes period = randomBytes(rng, WINDOW_SIZE);
       Bytes data;
       for (int k = 0; k < 5; ++k) data.insert(data.end(), period.begin(), period.end());
       return data;
     }},
    // The files the tool reads, as the test builders make them.
    {"RawImageFile", [](std::mt19937&) {
       return toBytes(test::rawImageFile({test::rawPicture(320, 240, 1), test::rawPicture(64, 48, 2)}));
     }},
    {"BmpSequence", [](std::mt19937&) {
       test::BmpMemberShape shape;
       shape.width = 100;
       shape.height = 60;
       return toBytes(test::buildBmpSequence({test::buildBmpMember(shape), test::buildBmpMember(shape)}));
     }},
    // Several blocks of the encoder, every kind of data.
    {"MixedBlocks", [](std::mt19937& rng) { return mixed(rng, 900000); }},
};

class LzssEncoderRoundTrip
    : public testing::TestWithParam<std::tuple<RoundTripCase, LzssLevel>> {};

TEST_P(LzssEncoderRoundTrip, DecodesToTheInput) {
  // Seeded anew in each test, so both levels get the same input for a case, whichever tests run
  // before it.
  std::mt19937 rng(1234);
  const Bytes input = std::get<0>(GetParam()).make(rng);
  expectRoundTrip(input, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LzssEncoderRoundTrip, testing::Combine(testing::ValuesIn(ROUND_TRIPS), testing::ValuesIn(LEVELS)),
    [](const testing::TestParamInfo<LzssEncoderRoundTrip::ParamType>& info) {
      // GoogleTest needs unique names of letters, digits and underscores, so the level is
      // appended: Zeros gives ZerosStandard and ZerosBest.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == LzssLevel::best ? "Best" : "Standard");
    });

TEST(LzssEncoder, EveryLengthAroundGroupAndBlockBoundaries) {
  std::mt19937 rng(99);
  // Must be at least as long as the longest length below, 520264, since the inputs are prefixes of
  // it.
  const Bytes source = mixed(rng, 600000);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  // The encoder codes a block once 4096 + 2^18 + 18 bytes are in its buffer, the first
  // 4096 being the window's zeros; later blocks begin where the previous one ended.
  const std::size_t firstBlock = (std::size_t{1} << 18) + MAX_MATCH;
  // With 262144 + 18 = 262162 these lengths run from 262142 to 262182, so the input ends just
  // before, at and just after the point where the first block is coded.
  for (std::size_t n = firstBlock - 20; n <= firstBlock + 20; ++n) lengths.push_back(n);
  // These are 520224 to 520264, around 2 * 262162 - 4096 = 520228.
  for (std::size_t n = 2 * firstBlock - 4100; n <= 2 * firstBlock - 4060; ++n) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    const Bytes input(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
    for (const LzssLevel level : LEVELS) {
      const Bytes coded = encode(input, level);
      ASSERT_EQ(decodePlain(coded), input) << "length " << n;
    }
  }
}

TEST(LzssEncoder, PropertyRandomDataAndSizes) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 150; ++round) {
    // About a third of the sizes are below 64, where ends of groups and of input weigh most; size
    // 0 can come up too.
    const std::size_t size = rng() % 3 == 0 ? rng() % 64 : rng() % 40000;
    Bytes input;
    switch (rng() % 4) {
      // The added 1 keeps the alphabet from being zero; small alphabets give many short matches,
      // large ones almost none.
      case 0: input = randomBytes(rng, size, 1 + rng() % 256); break;
      case 1: input = text(rng, size); break;
      case 2: input = runs(rng, size); break;
      default: input = picture(rng, size); break;
    }
    for (const LzssLevel level : LEVELS) {
      const Bytes coded = encode(input, level);
      ASSERT_EQ(decodePlain(coded), input) << "round " << round;
    }
    // The decoder that goes through a scratch file runs in 15 of the 150 rounds; the in-memory one
    // checks them all.
    if (round % 10 == 0) {
      ASSERT_EQ(decodeWithTorvex(encode(input, LzssLevel::standard)), input) << "round " << round;
    }
  }
}

// The decoder's own examples, coded back: a literal A and one back-reference of 18 bytes
// one byte behind (stored position 0xFEE, window index 0).
TEST(LzssEncoder, CodesARunAsTheShortestReference) {
  // The window holds zeros, so the first A has to be a literal; the 18 left are just one reference
  // of the greatest length. Flag byte 0x01 marks the first item as the literal and the second as
  // the reference.
  const Bytes input(19, 'A');
  for (const LzssLevel level : LEVELS) {
    EXPECT_EQ(encode(input, level), (Bytes{0x01, 0x41, 0xEE, 0xFF}));
  }
  // 18 zeros: one back-reference into the window's zeros, behind its flag byte.
  for (const LzssLevel level : LEVELS) {
    const Bytes coded = encode(Bytes(18, 0), level);
    // Stops the test here on a wrong size, since the lines below index into the code. The position
    // is left unchecked because the whole window is zero and many positions give the same bytes.
    ASSERT_EQ(coded.size(), 3u);
    EXPECT_EQ(coded[0], 0x00);
    EXPECT_EQ(coded[2] & 0x0F, 0x0F);  // length 18
  }
}

TEST(LzssEncoder, CodeDoesNotDependOnHowTheInputIsFed) {
  std::mt19937 rng(5);
  // More than two blocks of the encoder, so pieces also straddle the places where a block is
  // coded.
  const Bytes input = mixed(rng, 700000);
  for (const LzssLevel level : LEVELS) {
    const Bytes whole = encode(input, level);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{300001}}) {
      Bytes out;
      LzssEncoder encoder;
      ASSERT_EQ(lzssBegin(encoder, level, vectorSink(out)), LzssStatus::ok);
      const std::size_t step = chunk == 1 ? 1 : chunk;
      // Byte-sized chunks over the first 20,000 bytes only, to keep the test quick.
      std::size_t pos = 0;
      for (; pos < input.size(); pos += step) {
        if (chunk == 1 && pos == 20000) break;
        const std::size_t n = std::min(step, input.size() - pos);
        ASSERT_EQ(lzssFeed(encoder, std::span(input).subspan(pos, n)), LzssStatus::ok);
      }
      // The loop can step past the end: chunks of 4096 stop at 700416 and chunks of 300001 at
      // 900003, for 700000 bytes. Unclamped, subspan would be called with an offset beyond the
      // input, which is undefined.
      pos = std::min(pos, input.size());
      // Feeds what the byte-sized run left over, 680000 bytes in one piece. For the other chunk
      // sizes the span is empty, and an empty feed must succeed without changing the code.
      ASSERT_EQ(lzssFeed(encoder, std::span(input).subspan(pos)), LzssStatus::ok);
      ASSERT_EQ(lzssFinish(encoder), LzssStatus::ok);
      EXPECT_EQ(lzssPackedSize(encoder), static_cast<int64_t>(out.size()));
      EXPECT_EQ(out, whole) << "chunks of " << chunk;
    }
  }
}

TEST(LzssEncoder, EncodersOnManyThreadsGiveTheSameCode) {
  std::mt19937 rng(8);
  std::vector<Bytes> inputs;
  for (int k = 0; k < 6; ++k) inputs.push_back(mixed(rng, 100000 + 50000 * k));
  std::vector<Bytes> alone;
  for (const Bytes& input : inputs) alone.push_back(encode(input, LzssLevel::best));
  // Sized before the threads start, so no element moves while they write; each thread has an
  // element of its own and the inputs are only read.
  std::vector<Bytes> threaded(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The status is dropped here; a failed coding would show as a difference in the comparison
    // after the joins.
    threads.emplace_back([&, k] { lzssEncode(inputs[k], LzssLevel::best, threaded[k]); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(threaded, alone);
}

TEST(LzssEncoder, BestIsNeverLargerThanStandard) {
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    const Bytes input = mixed(rng, 20000 + rng() % 300000);
    // Holds for whole codes, flag bytes included, though the two levels may split the input into
    // quite different items.
    EXPECT_LE(encode(input, LzssLevel::best).size(), encode(input, LzssLevel::standard).size());
  }
}

// The fewest bytes any code of the input can take, by exhaustive search of the longest
// match at every position: the best level must reach it where its chains hold every
// candidate.
std::size_t exactOptimum(const Bytes& input) {
  const std::size_t n = input.size();
  // Positions before the input read as zero, like the window at the start, so references into it
  // count as candidates.
  const auto at = [&](int64_t j) -> uint8_t { return j < 0 ? 0 : input[static_cast<std::size_t>(j)]; };
  std::vector<uint64_t> cost(n + 1, 0);
  std::vector<unsigned> longest(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Near the end a match may not run past the input: with 5 bytes left the limit is 5, not 18.
    const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(MAX_MATCH, n - i));
    // Comparing against the input itself also covers overlapping matches, as the source bytes
    // beyond the current position have already been compared equal.
    for (int64_t d = 1; d <= WINDOW_SIZE; ++d) {
      unsigned l = 0;
      while (l < limit && at(static_cast<int64_t>(i + l) - d) == input[i + l]) ++l;
      longest[i] = std::max(longest[i], l);
    }
  }
  // Works from the end backwards, so the cost of each possible next position is known. Costs are
  // in bits: a literal takes its flag and 8 bits, a reference its flag and 16.
  for (std::size_t i = n; i-- > 0;) {
    cost[i] = cost[i + 1] + 9;
    // Shorter lengths must be tried too: a prefix of a match is a match at the same distance, and
    // stopping early can leave a cheaper rest.
    for (unsigned l = MIN_MATCH; l <= longest[i]; ++l) cost[i] = std::min(cost[i], cost[i + l] + 17);
  }
  // Rounding up once is exact, since only the last flag byte can be partly used. For 19 equal
  // letters, 9 + 17 = 26 bits give 4 bytes, the size of the code tested above.
  return static_cast<std::size_t>((cost[0] + 7) / 8);
}

TEST(LzssEncoder, BestReachesTheExactOptimumOnSmallInputs) {
  std::mt19937 rng(3);
  // Kept small because the search tries 4096 distances at each position. A braced list is
  // evaluated left to right, so the generators draw in a fixed order.
  const Bytes inputs[] = {text(rng, 3000), picture(rng, 3000), runs(rng, 800), mixed(rng, 3000),
                          randomBytes(rng, 3000, 4)};
  for (const Bytes& input : inputs) {
    EXPECT_EQ(encode(input, LzssLevel::best).size(), exactOptimum(input)) << "input " << &input - inputs;
  }
}

// ---- Limits and sector arithmetic ----

TEST(LzssEncoder, LargestPackedSizeIsTheLastTheWalkAccepts) {
  EXPECT_EQ(MAX_PACKED_SIZE, 2147481587);
  // The largest size fills 1048575 sectors. One byte more would need 1048576 sectors of 2048
  // bytes, which is 2^31 and does not fit a signed 32-bit span.
  EXPECT_GT(entrySpan(MAX_PACKED_SIZE), 0);
  EXPECT_LE(entrySpan(MAX_PACKED_SIZE + 1), 0);
}

TEST(LzssEncoder, PackedRangeOfSectorsMatchesTheEntrySpan) {
  // The last count is one below the greatest, so its range ends before MAX_PACKED_SIZE and its
  // upper neighbour can be checked as well.
  for (const int64_t sectors : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{1048574}}) {
    const PackedRange range = packedRangeOfSectors(sectors);
    ASSERT_LE(range.min, range.max) << sectors;
    EXPECT_EQ(sectorsOfPackedSize(static_cast<int32_t>(range.min)), sectors);
    EXPECT_EQ(sectorsOfPackedSize(static_cast<int32_t>(range.max)), sectors);
    EXPECT_EQ(entrySpan(static_cast<int32_t>(range.max)), sectors * SECTOR_SIZE);
    // One sector starts at size 0 and has no lower neighbour; elsewhere the sizes just outside the
    // range must belong to the adjacent sector counts, which leaves no gap or overlap.
    if (range.min > 0) {
      EXPECT_EQ(sectorsOfPackedSize(static_cast<int32_t>(range.min - 1)), sectors - 1);
    }
    if (range.max < MAX_PACKED_SIZE) {
      EXPECT_EQ(sectorsOfPackedSize(static_cast<int32_t>(range.max + 1)), sectors + 1);
    }
  }
  EXPECT_EQ(packedRangeOfSectors(1).min, 0);
  // The limits lie 2048 apart, each 13 below a multiple of it: 2048 - 13 = 2035 and 4096 - 13 =
  // 4083.
  EXPECT_EQ(packedRangeOfSectors(1).max, 2035);
  EXPECT_EQ(packedRangeOfSectors(2).min, 2036);
  EXPECT_EQ(packedRangeOfSectors(2).max, 4083);
  // The last sector count is cut at the largest packed size; none lies beyond it.
  EXPECT_EQ(packedRangeOfSectors(1048575).max, MAX_PACKED_SIZE);
  // An empty range is told by min being greater than max, both for too many sectors and for none.
  EXPECT_GT(packedRangeOfSectors(1048576).min, packedRangeOfSectors(1048576).max);
  EXPECT_GT(packedRangeOfSectors(0).min, packedRangeOfSectors(0).max);
}

TEST(LzssEncoder, SinkThatFailsStopsTheEncoder) {
  std::mt19937 rng(1);
  const Bytes input = randomBytes(rng, 200000);
  LzssEncoder encoder;
  int calls = 0;
  // The context pointer reaches the counter, as a function pointer cannot capture it; the counter
  // therefore has to outlive the encoder's use of the sink.
  const LzssSink failing{&calls, [](void* context, const uint8_t*, std::size_t) {
                           ++*static_cast<int*>(context);
                           return false;
                         }};
  ASSERT_EQ(lzssBegin(encoder, LzssLevel::standard, failing), LzssStatus::ok);
  LzssStatus status = lzssFeed(encoder, input);
  // The input is shorter than one block, so feeding may succeed without calling the sink, and the
  // failure then appears on finishing.
  if (status == LzssStatus::ok) status = lzssFinish(encoder);
  EXPECT_EQ(status, LzssStatus::sinkFailed);
  // After the first refusal the sink must not be called again, and the failed status must stay, as
  // the second lzssFinish shows.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lzssFinish(encoder), LzssStatus::sinkFailed);
}

// ---- Coding to a wanted length ----

// The code spans the target exactly, and the result names the length of the code it was
// lengthened from: the standard level's, or the best level's where standard is too long.
void expectFitsExactly(const Bytes& input, int64_t target) {
  Bytes out;
  // Equal bounds leave one acceptable length. The target must lie between the best level's size
  // and that of the literals, or no code fits.
  const LzssFitResult result = lzssEncodeWithin(input, LzssLevel::standard, target, target, out);
  // ASSERT leaves this function only; the caller's loop goes on to its next target.
  ASSERT_EQ(result.fit, LzssFit::fits) << "target " << target;
  EXPECT_EQ(result.packedSize, target);
  ASSERT_EQ(static_cast<int64_t>(out.size()), target);
  ASSERT_EQ(decodePlain(out), input) << "target " << target;
  const auto standard = static_cast<int64_t>(encode(input, LzssLevel::standard).size());
  EXPECT_EQ(result.level, standard <= target ? LzssLevel::standard : LzssLevel::best) << "target " << target;
  EXPECT_EQ(result.naturalSize, static_cast<int64_t>(encode(input, result.level).size())) << "target " << target;
  EXPECT_LE(result.naturalSize, target);
}

TEST(LzssEncoderWithin, ReachesEveryLengthFromBestToLiterals) {
  std::mt19937 rng(11);
  const Bytes inputs[] = {text(rng, 400), picture(rng, 300), runs(rng, 500), Bytes(200, 0)};
  for (const Bytes& input : inputs) {
    const auto shortest = static_cast<int64_t>(encode(input, LzssLevel::best).size());
    // Eight literals cost nine bytes, and a part group still takes a flag byte: 200 zeros give 200
    // + 25 = 225.
    const auto literals = static_cast<int64_t>(input.size() + (input.size() + 7) / 8);
    for (int64_t target = shortest; target <= literals; ++target) expectFitsExactly(input, target);
  }
}

TEST(LzssEncoderWithin, ReachesLengthsInsideLargeInputs) {
  std::mt19937 rng(12);
  const Bytes input = mixed(rng, 400000);
  const auto shortest = static_cast<int64_t>(encode(input, LzssLevel::best).size());
  const auto literals = static_cast<int64_t>(input.size() + (input.size() + 7) / 8);
  for (int k = 0; k < 6; ++k) {
    // Gives a target from shortest + 1 to literals inclusive; the subtraction has to be positive,
    // as it is the divisor.
    expectFitsExactly(input, shortest + 1 + static_cast<int64_t>(rng() % static_cast<unsigned>(literals - shortest)));
  }
  expectFitsExactly(input, literals);
  const Bytes decoded = decodeWithTorvex(encode(input, LzssLevel::standard));
  EXPECT_EQ(decoded, input);
}

TEST(LzssEncoderWithin, TakesTheBestLevelWhenStandardIsTooLong) {
  std::mt19937 rng(13);
  const Bytes input = mixed(rng, 300000);
  const auto best = static_cast<int64_t>(encode(input, LzssLevel::best).size());
  // Without this gap the standard code would fit the range below and the level expected afterwards
  // would be wrong.
  ASSERT_LT(best, static_cast<int64_t>(encode(input, LzssLevel::standard).size()));
  Bytes out;
  const LzssFitResult result = lzssEncodeWithin(input, LzssLevel::standard, 0, best, out);
  ASSERT_EQ(result.fit, LzssFit::fits);
  EXPECT_EQ(result.packedSize, best);
  EXPECT_EQ(result.naturalSize, best);
  EXPECT_EQ(result.level, LzssLevel::best);
  EXPECT_EQ(decodeWithTorvex(out), input);
}

TEST(LzssEncoderWithin, NaturalSizeIsTheCodeAtTheLevelWhateverTheRange) {
  std::mt19937 rng(15);
  const Bytes input = mixed(rng, 20000);
  const auto standard = static_cast<int64_t>(encode(input, LzssLevel::standard).size());
  const auto best = static_cast<int64_t>(encode(input, LzssLevel::best).size());
  const auto literals = static_cast<int64_t>(input.size() + (input.size() + 7) / 8);
  // The table relies on this order: the range ending at best - 1 must be out of reach for both
  // levels, and the two natural sizes must differ to tell the levels apart.
  ASSERT_LT(best, standard);
  struct Case {
    LzssLevel level;
    int64_t min, max;
    LzssFit fit;
    int64_t natural;
  } const cases[] = {
      {LzssLevel::standard, 0, standard + 100, LzssFit::fits, standard},       // as coded
      {LzssLevel::best, 0, standard + 100, LzssFit::fits, best},
      {LzssLevel::standard, standard + 500, standard + 500, LzssFit::fits, standard},  // lengthened
      {LzssLevel::best, standard + 500, standard + 600, LzssFit::fits, best},
      {LzssLevel::standard, 0, best - 1, LzssFit::tooLong, best},
      {LzssLevel::best, literals + 10, literals + 20, LzssFit::tooShort, best},
  };
  // When a range is too short for any code, the natural size is the best level's even if standard
  // was asked for; when it is too long, it stays that of the level asked for.
  for (const Case& c : cases) {
    Bytes out;
    const LzssFitResult result = lzssEncodeWithin(input, c.level, c.min, c.max, out);
    EXPECT_EQ(result.fit, c.fit) << c.min << ".." << c.max;
    EXPECT_EQ(result.naturalSize, c.natural) << c.min << ".." << c.max;
    if (result.fit == LzssFit::fits) {
      EXPECT_EQ(static_cast<int64_t>(out.size()), result.packedSize);
    }
  }
}

TEST(LzssEncoder, CodedSizeIsTheLengthOfTheCode) {
  std::mt19937 rng(16);
  const Bytes inputs[] = {Bytes{}, Bytes(1, 7), text(rng, 5000), mixed(rng, 200000), randomBytes(rng, 3000)};
  for (const Bytes& input : inputs) {
    for (const LzssLevel level : {LzssLevel::standard, LzssLevel::best}) {
      // The size is found without handing over any code, and must still match to the byte,
      // including 0 for the empty input.
      EXPECT_EQ(lzssCodedSize(input, level), static_cast<int64_t>(encode(input, level).size())) << input.size();
    }
  }
}

TEST(LzssEncoderWithin, RefusesWhatNoCodeReaches) {
  std::mt19937 rng(14);
  const Bytes input = text(rng, 5000);
  const auto best = static_cast<int64_t>(encode(input, LzssLevel::best).size());
  const auto literals = static_cast<int64_t>(input.size() + (input.size() + 7) / 8);
  // Starts with old bytes in it, so the check for an empty output shows that a refused coding
  // clears what was there.
  Bytes out{1, 2, 3};
  LzssFitResult result = lzssEncodeWithin(input, LzssLevel::standard, 0, best - 10, out);
  EXPECT_EQ(result.fit, LzssFit::tooLong);
  // The distance is from the shortest code to the upper bound; for tooShort it is from the
  // literals' size to the lower bound, 25 below.
  EXPECT_EQ(result.bytesOff, 10);
  EXPECT_TRUE(out.empty());
  result = lzssEncodeWithin(input, LzssLevel::best, literals + 25, literals + 100, out);
  EXPECT_EQ(result.fit, LzssFit::tooShort);
  EXPECT_EQ(result.bytesOff, 25);
  // Bounds in the wrong order get a result of their own, not tooLong or tooShort.
  result = lzssEncodeWithin(input, LzssLevel::best, 10, 9, out);
  EXPECT_EQ(result.fit, LzssFit::emptyRange);
  // Nothing codes to more than its literals: the empty input only to nothing.
  result = lzssEncodeWithin({}, LzssLevel::standard, 1, 2035, out);
  EXPECT_EQ(result.fit, LzssFit::tooShort);
  EXPECT_EQ(result.bytesOff, 1);
  // 0 to 2035 is the range of one sector, so an empty entry fits its sector with no packed bytes
  // at all.
  result = lzssEncodeWithin({}, LzssLevel::standard, 0, 2035, out);
  EXPECT_EQ(result.fit, LzssFit::fits);
  EXPECT_EQ(result.packedSize, 0);
}

}  // namespace
}  // namespace torvex
