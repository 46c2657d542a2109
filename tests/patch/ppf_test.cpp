/*
 * Checks PPF patches from three sides: what the writer makes read back by the applier, bytes laid
 * out by hand, and damaged or impossible input that has to be refused with a named fault. makePpf
 * drives the writer from two files of one size, while ppfByHand builds the format without the
 * writer, so a mistake shared by writer and applier still shows. Both feed applyTo, which runs the
 * applier over buffers in memory and can count its writes. The originals are noise from fixed
 * seeds, so a test can make the same original again from its seed.
 */
#include "patch/ppf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch_cases.h"

namespace torvex::test {
namespace {

// The runs where target differs from source (of one size), each a change.
ByteString makePpf(const ByteString& source, const ByteString& target, const PpfOptions& options = {}) {
  ByteString patch;
  PpfWriter writer(
      [&patch](std::span<const uint8_t> bytes) {
        patch.insert(patch.end(), bytes.begin(), bytes.end());
        return true;
      },
      options, source.size(), target.size());
  for (std::size_t i = 0; i < target.size();) {
    if (source[i] == target[i]) {
      ++i;
      continue;
    }
    // The byte at i is known to differ, so the run starts at 1 and grows to the next equal byte.
    // With source 1 2 3 4 and target 1 9 9 4 this gives change(1, {9, 9}) and goes on at 3.
    std::size_t n = 1;
    while (i + n < target.size() && source[i + n] != target[i + n]) ++n;
    // A run goes over whole, even past the 255 bytes a record's one-byte count can hold; splitting
    // it is left to the writer.
    EXPECT_TRUE(writer.change(i, std::span<const uint8_t>(target).subspan(i, n)));
    i += n;
  }
  // Runs for equal files too, where no change was made: the patch then has no records and must
  // still apply.
  EXPECT_TRUE(writer.finish()) << patchFaultText(writer.fault());
  return patch;
}

PatchFault applyTo(const ByteString& patch, const ByteString& source, ByteString& out, int* writes = nullptr) {
  // PPF keeps a file's size, so the output is as long as the original. The 0xEE filling makes
  // bytes the applier never wrote stand out, where a copy of the original would hide them.
  out.assign(source.size(), 0xEE);
  PatchTarget target = targetOver(out);
  if (writes != nullptr) {
    *writes = 0;
    // The capture copies the old write function before the new one replaces it. Calling
    // target.write from inside the lambda instead would make it call itself without end.
    target.write = [inner = target.write, writes](uint64_t offset, std::span<const uint8_t> bytes) {
      ++*writes;
      return inner(offset, bytes);
    };
  }
  return applyPpf(patch, sourceOver(source), target);
}

struct PpfPair {
  const char* name;
  ByteString source;
  ByteString target;
};

// In each pair both files have one size, as makePpf indexes them together. The base reaches 4096
// bytes past 0x9320, so the pairs made from it can carry a block check; the empty pair cannot.
std::vector<PpfPair> ppfPairs() {
  const ByteString base = noise(0x9320 + 4096, 3);
  std::vector<PpfPair> pairs = {{"Empty", {}, {}}, {"Equal", base, base}};
  ByteString first = base;
  first.front() ^= 1;
  ByteString last = base;
  last.back() ^= 1;
  ByteString longRun = base;  // more than one record's 255 bytes
  // XOR with a nonzero value changes each byte it touches, so this is one unbroken run of 700
  // bytes, which takes at least three records (255 + 255 + 190).
  for (std::size_t k = 1000; k < 1700; ++k) longRun[k] ^= 0x33;
  ByteString moved = base;  // a sector's bytes put where another was
  std::copy_n(base.begin() + 4 * 2048, 2048, moved.begin() + 2048);
  pairs.push_back({"FirstByteChanged", base, first});
  pairs.push_back({"LastByteChanged", base, last});
  pairs.push_back({"LongRun", base, longRun});
  pairs.push_back({"SectorMoved", base, moved});
  pairs.push_back({"Unrelated", base, noise(base.size(), 4)});
  return pairs;
}

class PpfRoundTrip : public ::testing::TestWithParam<PpfPair> {};

TEST_P(PpfRoundTrip, GivesTheTargetBack) {
  const PpfPair& pair = GetParam();
  for (const bool check : {false, true}) {
    PpfOptions options{.description = "round trip"};
    // The size is tested first because a subspan past the end of the source is undefined. The
    // empty pair therefore goes through both rounds without a block check.
    if (check && pair.source.size() >= 0x9320 + PPF_BLOCK_CHECK_SIZE) {
      options.blockCheck = std::span<const uint8_t>(pair.source).subspan(0x9320, PPF_BLOCK_CHECK_SIZE);
    }
    const ByteString patch = makePpf(pair.source, pair.target, options);
    ByteString out;
    const PatchFault fault = applyTo(patch, pair.source, out);
    ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
    EXPECT_TRUE(out == pair.target);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, PpfRoundTrip, ::testing::ValuesIn(ppfPairs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The header field by field, as the format lays it out: magic, encoding 2, the description
// padded with spaces, image type, block check, undo data, a byte unused; then the block
// check and records of a 64-bit offset, a count and the bytes.
ByteString ppfByHand(uint8_t image, const ByteString* blockCheck, bool undo,
                     const std::vector<std::pair<uint64_t, ByteString>>& records, const ByteString& source) {
  // The fields fall at fixed places: 6 bytes of magic and encoding, 50 of description, then image
  // type at 56, block check flag at 57, undo flag at 58 and the unused byte at 59. Block check or
  // records start at 60. badPpfs relies on these offsets.
  ByteString patch = {'P', 'P', 'F', '3', '0', 2};
  const std::string description = "hand made";
  for (std::size_t k = 0; k < 50; ++k) patch.push_back(k < description.size() ? description[k] : ' ');
  patch.push_back(image);
  patch.push_back(blockCheck != nullptr ? 1 : 0);
  patch.push_back(undo ? 1 : 0);
  patch.push_back(0);
  if (blockCheck != nullptr) patch.insert(patch.end(), blockCheck->begin(), blockCheck->end());
  for (const auto& [offset, bytes] : records) {
    // Lowest byte first: offset 0x9400 becomes 00 94 and six zeros. The count after it is a single
    // byte, so a record given here must stay below 256 bytes.
    for (int k = 0; k < 8; ++k) patch.push_back(static_cast<uint8_t>(offset >> (8 * k)));
    patch.push_back(static_cast<uint8_t>(bytes.size()));
    patch.insert(patch.end(), bytes.begin(), bytes.end());
    // Undo data is the original's bytes under the record, so with undo on a record has to lie
    // inside the source.
    if (undo) patch.insert(patch.end(), source.begin() + static_cast<std::ptrdiff_t>(offset),
                           source.begin() + static_cast<std::ptrdiff_t>(offset + bytes.size()));
  }
  return patch;
}

// A hand-made patch applies, later records winning; the writer makes the same bytes.
TEST(PpfByHand, AppliesAndIsWhatTheWriterMakes) {
  const ByteString source = noise(0x9320 + 2048, 5);
  const ByteString check = slice(source, 0x9320, 1024);
  // The third record goes back into the first: 16 to 18 become 1 2 3, then 17 becomes 7, leaving 1
  // 7 3. Offset 0x9400 lies inside the checked block (0x9320 to 0x971F), so the check has to be
  // made against the original, not the patched bytes.
  const std::vector<std::pair<uint64_t, ByteString>> records = {{16, {1, 2, 3}}, {0x9400, {9}}, {17, {7}}};
  const ByteString patch = ppfByHand(0, &check, false, records, source);
  ByteString out;
  const PatchFault fault = applyTo(patch, source, out);
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  ByteString expected = source;
  expected[16] = 1;
  expected[17] = 7;
  expected[18] = 3;
  expected[0x9400] = 9;
  EXPECT_TRUE(out == expected);

  ByteString written;
  PpfWriter writer(
      [&written](std::span<const uint8_t> bytes) {
        written.insert(written.end(), bytes.begin(), bytes.end());
        return true;
      },
      {.description = "hand made", .image = PpfImage::bin, .blockCheck = check}, source.size(), source.size());
  // For the bytes to come out equal, the writer must keep the changes in the order given and make
  // one record of each, without sorting or merging.
  for (const auto& [offset, bytes] : records) ASSERT_TRUE(writer.change(offset, bytes));
  ASSERT_TRUE(writer.finish());
  EXPECT_TRUE(written == patch);
}

// Undo data that matches the original applies; a GI image's block check lies at 0x80A0; a
// FILE_ID.DIZ behind the records is no record.
TEST(PpfByHand, UndoDataGiImagesAndFileIdDiz) {
  const ByteString source = noise(0x9320 + 2048, 6);
  const ByteString check = slice(source, 0x80A0, 1024);
  ByteString patch = ppfByHand(1, &check, true, {{100, {5, 6}}, {0x80A0, {0}}}, source);
  const std::string text = "A translation, v1.0";
  // Read as a record, "@BEGIN_F" would be an offset and the "I" after it a count of 73, so the
  // applier has to know the mark before it parses a record head.
  const std::string diz = "@BEGIN_FILE_ID.DIZ" + text + "@END_FILE_ID.DIZ";
  patch.insert(patch.end(), diz.begin(), diz.end());
  patch.push_back(static_cast<uint8_t>(text.size()));  // the text's length between the marks
  patch.push_back(0);
  ByteString out;
  const PatchFault fault = applyTo(patch, source, out);
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  EXPECT_EQ(out[100], 5);
  EXPECT_EQ(out[101], 6);
  EXPECT_EQ(out[0x80A0], 0);
}

struct BadPpf {
  const char* name;
  ByteString patch;
  PatchError error;
};

// The source must be the one AreRefusedByName applies to, so that a flipped bit in the block check
// or undo data is the sole difference.
std::vector<BadPpf> badPpfs() {
  const ByteString source = noise(0x9320 + 2048, 5);
  const ByteString check = slice(source, 0x9320, 1024);
  ByteString otherCheck = check;
  otherCheck[500] ^= 1;
  const ByteString good = ppfByHand(0, nullptr, false, {{16, {1, 2, 3}}}, source);
  const auto with = [&good](std::size_t at, uint8_t value) {
    ByteString b = good;
    b[at] = value;
    return b;
  };
  // The good patch is 72 bytes: 60 of header, 9 of record head, 3 of data. One byte less cuts the
  // data; five less leave 7 of the head's 9 bytes.
  ByteString cutRecord = good;
  cutRecord.pop_back();
  ByteString cutHead = good;
  cutHead.resize(good.size() - 5);
  ByteString wrongUndo = ppfByHand(0, nullptr, true, {{16, {1, 2, 3}}}, source);
  wrongUndo.back() ^= 1;
  // The two shortest patches expect notAPatch rather than cut, so the magic is judged before the
  // length. RecordFarPastTheEnd starts at 2^64 - 2: adding its 3 bytes wraps round to 1, which a
  // bounds test on the plain sum would let through.
  return {
      {"NoMagic", {'P', 'X', 'F'}, PatchError::notAPatch},
      {"PpfOther", {'P', 'P', 'F', '4', '0', 2}, PatchError::notAPatch},
      {"Ppf2", with(3, '2'), PatchError::otherPpfVersion},
      {"HeaderCut", slice(good, 0, 40), PatchError::cut},
      {"BlockCheckCut", slice(ppfByHand(0, &check, false, {}, source), 0, 600), PatchError::cut},
      {"EncodingNot2", with(5, 1), PatchError::badHeader},
      {"ImageType2", with(56, 2), PatchError::badHeader},
      {"BlockCheckFlag2", with(57, 2), PatchError::badHeader},
      {"UndoFlag2", with(58, 2), PatchError::badHeader},
      {"RecordCut", cutRecord, PatchError::cut},
      {"RecordHeadCut", cutHead, PatchError::cut},
      {"EmptyRecord", ppfByHand(0, nullptr, false, {{16, {}}}, source), PatchError::emptyRecord},
      {"RecordPastTheEnd", ppfByHand(0, nullptr, false, {{source.size() - 2, {1, 2, 3}}}, source),
       PatchError::writePastTarget},
      {"RecordFarPastTheEnd", ppfByHand(0, nullptr, false, {{~uint64_t{0} - 1, {1, 2, 3}}}, source),
       PatchError::writePastTarget},
      {"BlockCheckDiffers", ppfByHand(0, &otherCheck, false, {{16, {1}}}, source), PatchError::blockCheck},
      {"UndoDiffers", wrongUndo, PatchError::undoMismatch},
  };
}

class PpfFaults : public ::testing::TestWithParam<BadPpf> {};

// Each damage is refused with its fault before a byte is written.
TEST_P(PpfFaults, AreRefusedByName) {
  const BadPpf& bad = GetParam();
  const ByteString source = noise(0x9320 + 2048, 5);
  ByteString out;
  int writes = 0;
  const PatchFault fault = applyTo(bad.patch, source, out, &writes);
  EXPECT_EQ(fault.error, bad.error) << patchFaultText(fault);
  EXPECT_FALSE(patchFaultText(fault).empty());
  // The output buffer is discarded, so the counter is what shows that the faults, those in records
  // included, are found before writing starts.
  EXPECT_EQ(writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PpfFaults, ::testing::ValuesIn(badPpfs()),
                         [](const auto& info) { return std::string(info.param.name); });

// An original too short to hold the block check is not the one the patch was made for.
TEST(PpfFaults, OriginalShorterThanTheBlockCheck) {
  const ByteString source = noise(0x9320 + 2048, 5);
  const ByteString check = slice(source, 0x9320, 1024);
  const ByteString patch = ppfByHand(0, &check, false, {{16, {1}}}, source);
  ByteString out;
  // The original still holds 1000 of the block's 1024 bytes and they all match, so comparing just
  // the bytes present would wrongly accept it.
  EXPECT_EQ(applyTo(patch, slice(source, 0, 0x9320 + 1000), out).error, PatchError::blockCheck);
}

// The writer refuses what the format cannot say, plainly.
TEST(PpfWriter, RefusesWhatTheFormatCannotHold) {
  // A sink that takes everything, so the faults below come from the writer's own rules. The
  // constructor already sets those for sizes, description and block check, before any change is
  // made.
  const auto sink = [](std::span<const uint8_t>) { return true; };
  EXPECT_EQ(PpfWriter(sink, {}, 100, 101).fault().error, PatchError::sizeChange);
  EXPECT_EQ(PpfWriter(sink, {}, 100, 99).fault().error, PatchError::sizeChange);
  EXPECT_NE(patchFaultText({.error = PatchError::sizeChange}).find("cannot change a file's size"), std::string::npos);
  const std::string longText(51, 'd');
  EXPECT_EQ(PpfWriter(sink, {.description = longText}, 10, 10).fault().error, PatchError::descriptionTooLong);
  const ByteString shortCheck(1000, 0);
  EXPECT_EQ(PpfWriter(sink, {.blockCheck = shortCheck}, 10, 10).fault().error, PatchError::blockCheckSize);
  PpfWriter writer(sink, {}, 10, 10);
  const ByteString three = {1, 2, 3};
  // Offset 8 plus 3 bytes reaches 11 in a file of 10.
  EXPECT_FALSE(writer.change(8, three));
  EXPECT_EQ(writer.fault().error, PatchError::writePastTarget);
  PpfWriter refused([](std::span<const uint8_t>) { return false; }, {}, 10, 10);
  // The refusal may surface in change or, if the writer holds bytes back, not until finish; either
  // will do, as long as the fault names the sink.
  EXPECT_FALSE(refused.change(0, three) && refused.finish());
  EXPECT_EQ(refused.fault().error, PatchError::sinkRefused);
}

}  // namespace
}  // namespace torvex::test
