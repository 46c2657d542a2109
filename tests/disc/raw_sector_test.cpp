/*
 * Tests the building, checking, rewriting and classifying of 2352-byte CD sectors, and the address
 * arithmetic around them. Sectors are made by the code under test from repeatable pseudo-random
 * data, then judged by a parity check and a CRC written here separately, so an error in the tool's
 * tables cannot confirm itself. Other tests change chosen bytes of a good sector and look at which
 * check notices, or at which form the sector is then taken for. The last ones cover header
 * addresses and telling an image's mode from its start and size.
 */
#include "disc/raw_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "disc/sector_code.h"

namespace torvex::test {
namespace {

using Sector = std::array<uint8_t, RAW_SECTOR_SIZE>;
using Data = std::array<uint8_t, USER_DATA_SIZE>;

// The same seed gives the same bytes, so a sector can be made again for comparison. Bits 23 to 30
// are taken because the low bits of a generator modulo 2^32 repeat after short periods.
Data patternData(uint32_t seed) {
  Data d{};
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : d) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  return d;
}

// File 1, channel 2, submode 0x08 for data, coding 0. The Form 2 bit, 0x20, is clear.
constexpr std::array<uint8_t, 4> FORM1_SUBHEADER{1, 2, 0x08, 0};

Sector mode1(int32_t lba, const Data& d) {
  Sector s{};
  makeMode1Sector(s, lba, d);
  return s;
}
// A submode with 0x20 set still gets the Form 1 layout from this helper, but the sector then
// classifies as Form 2. Several tests make their Form 2 sectors this way.
Sector form1(int32_t lba, const Data& d, std::array<uint8_t, 4> subheader = FORM1_SUBHEADER) {
  Sector s{};
  makeMode2Form1Sector(s, lba, subheader, d);
  return s;
}

uint32_t loadEdc(const Sector& s, std::size_t at) { return loadLe32(s.data() + at); }
void storeEdc(Sector& s, std::size_t at, uint32_t edc) { storeLe32(s.data() + at, edc); }

// GF(2^8) by logarithms, apart from the tool's own tables: alpha = 2, x^8 + x^4 + x^3 + x^2 + 1.
struct Logs {
  std::array<int, 256> log{};
  std::array<uint8_t, 512> exp{};
  // Steps through the powers of 2, reducing by 0x11D on overflow: 0x80 doubles to 0x100 and
  // becomes 0x1D, so exp[8] is 0x1D. The powers repeat after 255 steps.
  Logs() {
    int x = 1;
    for (int k = 0; k < 255; ++k) {
      exp[k] = exp[k + 255] = static_cast<uint8_t>(x);
      log[x] = k;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
  }
  // Multiplies a by alpha^power by adding exponents. Zero has no logarithm and log[0] just stays
  // 0, so it must be handled apart or it would count as 1.
  uint8_t times(uint8_t a, int power) const { return a == 0 ? 0 : exp[(log[a] + power) % 255]; }
};

// ECMA-130 Annex A as written: bytes 12.. of the sector as 16-bit words S(n), each byte plane
// on its own; a P vector is S(43 Mp + Np) for Mp 0..25, a Q vector S((44 Mq + 43 Nq) mod 1118)
// for Mq 0..42 and then S(1118 + Nq), S(1144 + Nq). A codeword of length n checks when its sum
// and its sum weighted alpha^(n-1-k) both vanish.
bool parityEquationsHold(const Sector& raw, bool zeroHeader) {
  static const Logs gf;
  Sector s = raw;
  if (zeroHeader) std::memset(s.data() + 12, 0, 4);
  // Word n lies at byte 12 + 2n. The highest word used is 1144 + 25 = 1169, whose second byte is
  // 2351, the last of the sector.
  auto word = [&](int n, int plane) { return s[static_cast<std::size_t>(12 + 2 * n + plane)]; };
  auto codeword = [&](const std::vector<int>& words, int plane) {
    uint8_t sum = 0, weighted = 0;
    const int n = static_cast<int>(words.size());
    for (int k = 0; k < n; ++k) {
      sum ^= word(words[static_cast<std::size_t>(k)], plane);
      weighted ^= gf.times(word(words[static_cast<std::size_t>(k)], plane), n - 1 - k);
    }
    return sum == 0 && weighted == 0;
  };
  for (int plane = 0; plane < 2; ++plane) {
    for (int np = 0; np < 43; ++np) {
      std::vector<int> v;
      // 26 rows of 43 words are words 0 to 1117. The last two rows, from word 1032 at byte 2076,
      // are the P parity itself, so each codeword includes its own check words.
      for (int mp = 0; mp < 26; ++mp) v.push_back(43 * mp + np);
      if (!codeword(v, plane)) return false;
    }
    for (int nq = 0; nq < 26; ++nq) {
      std::vector<int> v;
      // The diagonal wraps within those 1118 words: for nq = 1 and mq = 25, 1100 + 43 = 1143
      // becomes word 25. The P bytes are included, so P must be computed before Q.
      for (int mq = 0; mq < 43; ++mq) v.push_back((44 * mq + 43 * nq) % 1118);
      v.push_back(1118 + nq);
      v.push_back(1144 + nq);
      if (!codeword(v, plane)) return false;
    }
  }
  return true;
}

// The CRC a bit at a time, its polynomial reflected here rather than taken from the tool.
uint32_t bitwiseEdc(const uint8_t* p, std::size_t n) {
  uint32_t reflected = 0;
  for (int k = 0; k < 32; ++k) reflected |= ((0x8001801Bu >> k) & 1u) << (31 - k);
  uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ reflected : c >> 1;
  }
  return c;
}

TEST(SectorEdc, IsTheReflectedCrcOfItsPolynomialOverEveryLengthAndInPieces) {
  const Data d = patternData(7);
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::span<const uint8_t> part(d.data(), n);
    ASSERT_EQ(sectorEdc(part), bitwiseEdc(d.data(), n)) << n;
    // The second argument carries the value of the preceding bytes, so a CRC taken in two pieces
    // must equal the one over n + 100 bytes. The largest read, 400 bytes, stays within the data.
    ASSERT_EQ(sectorEdc(std::span<const uint8_t>(d.data() + n, 100), sectorEdc(part)), bitwiseEdc(d.data(), n + 100)) << n;
  }
}

TEST(RawSector, MadeAfreshSatisfiesEveryParityEquationAndItsEdc) {
  for (const int32_t lba : {0, 16, 1234, 333'000}) {
    for (const uint32_t seed : {0u, 1u, 99u}) {
      const Data d = seed == 0 ? Data{} : patternData(seed);
      const Sector m = mode1(lba, d);
      EXPECT_TRUE(parityEquationsHold(m, false)) << lba;
      // The Mode 1 EDC covers everything before it, sync and header included. The Form 1 one
      // starts at byte 16 and covers 8 subheader bytes and 2048 data bytes, which leaves the
      // header out.
      EXPECT_EQ(loadEdc(m, 2064), bitwiseEdc(m.data(), 2064));
      EXPECT_TRUE(checkSector(m).ok());
      const Sector f = form1(lba, d);
      EXPECT_TRUE(parityEquationsHold(f, true)) << lba;
      EXPECT_FALSE(lba != 0 && parityEquationsHold(f, false)) << "the header must not count in Form 1";
      EXPECT_EQ(loadEdc(f, 2072), bitwiseEdc(f.data() + 16, 2056));
      EXPECT_TRUE(checkSector(f).ok());
    }
  }
}

TEST(RawSector, MadeAfreshHasSyncHeaderSubheaderAndData) {
  const Data d = patternData(3);
  // Address digits are stored as BCD: 4350 frames / 75 are 58 seconds, written 0x58 and not 0x3A.
  const Sector m = mode1(4350 - 150, d);  // 00:58:00
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(std::memcmp(m.data(), sync, 12), 0);
  EXPECT_EQ((std::vector<uint8_t>(m.begin() + 12, m.begin() + 16)), (std::vector<uint8_t>{0x00, 0x58, 0x00, 1}));
  EXPECT_EQ(std::memcmp(m.data() + 16, d.data(), USER_DATA_SIZE), 0);
  EXPECT_EQ((std::vector<uint8_t>(m.begin() + 2068, m.begin() + 2076)), std::vector<uint8_t>(8, 0));
  const Sector f = form1(75 * 60 * 2 - 150 + 74, d);  // 02:00:74
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + 12, f.begin() + 24)),
            (std::vector<uint8_t>{0x02, 0x00, 0x74, 2, 1, 2, 8, 0, 1, 2, 8, 0}));
  EXPECT_EQ(std::memcmp(f.data() + 24, d.data(), USER_DATA_SIZE), 0);
}

struct Damage {
  const char* what;
  bool form1;
  std::size_t at;
  bool edcCatches, eccCatches, paddingCatches;
  std::size_t alsoAt = 0;  // a second byte changed (both copies of a subheader byte)
};

// One byte changed in each part of a sector: what the check says about it.
TEST(RawSector, CheckFindsAChangedByteWhereTheCodesCoverIt) {
  // In Mode 1 the EDC covers bytes 0 to 2063, while the parity covers 12 to 2075 and so takes in
  // the EDC and the padding. A changed parity byte shows only in the ECC. A changed Form 1 header
  // shows in neither, since the EDC starts after it and the parity counts it as zero.
  const Damage cases[] = {
      {"mode 1 header", false, 14, true, true, false},   {"mode 1 data", false, 500, true, true, false},
      {"mode 1 EDC", false, 2065, true, true, false},    {"mode 1 padding", false, 2070, false, true, true},
      {"mode 1 P parity", false, 2100, false, true, false}, {"mode 1 Q parity", false, 2351, false, true, false},
      {"form 1 subheader", true, 17, true, true, false, 21}, {"form 1 data", true, 2000, true, true, false},
      {"form 1 EDC", true, 2073, true, true, false},     {"form 1 Q parity", true, 2300, false, true, false},
      {"form 1 header", true, 14, false, false, false},
  };
  const Data d = patternData(11);
  for (const Damage& c : cases) {
    Sector s = c.form1 ? form1(200, d) : mode1(200, d);
    s[c.at] ^= 0x01;
    if (c.alsoAt != 0) s[c.alsoAt] ^= 0x01;
    // The change must not alter the form, or other rules would apply. That is why the subheader
    // case changes bytes 17 and 21 together: copies that differ would make the sector formless.
    ASSERT_EQ(sectorForm(s), c.form1 ? SectorForm::mode2Form1 : SectorForm::mode1) << c.what;
    const SectorCheck check = checkSector(s);
    EXPECT_EQ(!check.edcMatches, c.edcCatches) << c.what;
    EXPECT_EQ(!check.eccMatches, c.eccCatches) << c.what;
    EXPECT_EQ(!check.paddingZero, c.paddingCatches) << c.what;
  }
}

TEST(RawSector, RewriteKeepsHeaderAndSubheaderAndMatchesASectorMadeAfresh) {
  const Data before = patternData(1);
  const Data after = patternData(2);
  Sector m = mode1(5000, before);
  ASSERT_TRUE(rewriteSectorData(m, after));
  // Comparing whole sectors shows that the EDC and both parities were computed again for the new
  // data, besides the header being kept.
  EXPECT_EQ(m, mode1(5000, after));
  const std::array<uint8_t, 4> sub{3, 1, 0x89, 0};  // end of record and file, data
  Sector f = form1(5000, before, sub);
  ASSERT_TRUE(rewriteSectorData(f, after));
  EXPECT_EQ(f, form1(5000, after, sub));
}

// Form 2, formless and audio sectors keep every byte.
TEST(RawSector, RewriteLeavesEveryOtherFormAsItIs) {
  Sector form2 = form1(300, patternData(4), {1, 1, 0x64, 0});  // submode: Form 2, video
  Sector formless = form2;
  // Byte 20 starts the second subheader copy, so it now differs from byte 16.
  formless[20] ^= 0xFF;
  Sector audio{};
  for (std::size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<uint8_t>(k * 7);
  for (Sector* s : {&form2, &formless, &audio}) {
    const Sector kept = *s;
    EXPECT_FALSE(rewriteSectorData(*s, patternData(5)));
    EXPECT_EQ(*s, kept);
  }
}

TEST(RawSector, FormsAndTheirUserData) {
  struct Case {
    const char* what;
    Sector sector;
    SectorForm form;
    std::size_t offset, size;
  };
  Sector noSync = mode1(0, patternData(1));
  // One wrong sync byte is enough for the sector to count as audio, all 2352 bytes of it data.
  noSync[5] = 0;
  Sector mode0 = mode1(0, Data{});
  mode0[15] = 0;
  Sector mode3 = mode0;
  mode3[15] = 3;
  Sector form2 = form1(0, patternData(1), {0, 0, 0x20, 0});
  Sector formless = form2;
  formless[23] = 0x55;
  const Case cases[] = {
      {"mode 1", mode1(0, patternData(1)), SectorForm::mode1, 16, 2048},
      {"form 1", form1(0, patternData(1)), SectorForm::mode2Form1, 24, 2048},
      {"form 2", form2, SectorForm::mode2Form2, 24, 2324},
      {"formless", formless, SectorForm::mode2Formless, 16, 2336},
      {"mode 0", mode0, SectorForm::mode0, 16, 2336},
      {"audio", noSync, SectorForm::audio, 0, 2352},
      {"bad mode", mode3, SectorForm::badMode, 0, 2352},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sectorForm(c.sector), c.form) << c.what;
    const auto data = sectorUserData(c.sector, c.form);
    // The difference of pointers means something only because the returned span lies inside the
    // sector passed in.
    EXPECT_EQ(data.data() - c.sector.data(), static_cast<std::ptrdiff_t>(c.offset)) << c.what;
    EXPECT_EQ(data.size(), c.size) << c.what;
  }
}

TEST(RawSector, Form2EdcIsOptional) {
  Sector s = form1(40, patternData(8), {0, 0, 0x20, 0});
  // A stored zero means no EDC was recorded. The field at 2348 follows 24 + 2324 bytes, and a
  // value there covers bytes 16 to 2347, which is 2332.
  storeEdc(s, 2348, 0);
  EXPECT_TRUE(checkSector(s).ok());
  storeEdc(s, 2348, sectorEdc(std::span<const uint8_t>(s.data() + 16, 2332)));
  EXPECT_TRUE(checkSector(s).ok());
  s[1000] ^= 4;
  EXPECT_FALSE(checkSector(s).edcMatches);
}

TEST(RawSector, HeaderAddressIsBcdMinutesSecondsFrames) {
  Sector s = mode1(0, Data{});
  EXPECT_EQ(headerAddress(s), (Msf{0, 2, 0}));
  s[13] = 0x60;  // 60 seconds
  EXPECT_FALSE(headerAddress(s).has_value());
  EXPECT_FALSE(checkSector(s).headerReadable);
  s[13] = 0x1A;  // not BCD
  EXPECT_FALSE(headerAddress(s).has_value());
}

TEST(Msf, LogicalSectorsStart150FramesIn) {
  // The largest address is 99:59:74, or 99 * 4500 + 59 * 75 + 74 = 449999 frames, less 150.
  // Negative sectors are valid and reach down to -150 at 00:00:00.
  const std::pair<int32_t, Msf> cases[] = {
      {-150, {0, 0, 0}}, {0, {0, 2, 0}}, {74 - 150, {0, 0, 74}}, {75 - 150, {0, 1, 0}},
      {4500 - 150, {1, 0, 0}}, {449'999 - 150, {99, 59, 74}},
  };
  for (const auto& [lba, msf] : cases) {
    EXPECT_EQ(msfOfLba(lba), msf) << lba;
    EXPECT_EQ(lbaOfMsf(msf), lba) << lba;
  }
}

TEST(ImageMode, ToldFromTheFirstSectorAndTheSize) {
  const Sector m = mode1(0, Data{});
  const Sector f = form1(0, Data{});
  const Data cooked{};
  // The spans refer to m, f and cooked, which must outlive the table.
  struct Case {
    std::span<const uint8_t> start;
    int64_t size;
    std::optional<ImageMode> mode;
  };
  const Case cases[] = {
      {m, 2352 * 300, ImageMode::rawMode1},
      {f, 2352 * 300, ImageMode::rawMode2},
      {m, 2352 * 300 + 1, std::nullopt},             // not whole raw sectors
      {cooked, 2048 * 300, ImageMode::cooked},
      {cooked, 2048 * 300 + 2, std::nullopt},
      {cooked, 2352 * 2048, ImageMode::cooked},     // a multiple of both, no sync
      {std::span<const uint8_t>(m).first(100), 2352 * 2048, std::nullopt},  // sync, but too short to tell
      {cooked, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detectImageMode(c.start, c.size), c.mode) << c.size;
}

}  // namespace
}  // namespace torvex::test
