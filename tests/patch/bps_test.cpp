#include "patch/bps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "patch/crc32.h"
#include "patch_cases.h"

namespace torvex::test {
namespace {

uint32_t crcOf(const ByteString& bytes) { return crc32(bytes); }

ByteString makePatch(const ByteString& source, const ByteString& target, const std::vector<BpsAction>& actions,
                     std::span<const uint8_t> metadata = {}) {
  ByteString patch;
  const PatchFault fault =
      writeBps(actions, source.size(), target.size(), crcOf(source), crcOf(target), patch, metadata);
  EXPECT_TRUE(fault.ok()) << patchFaultText(fault);
  return patch;
}

// A target file of a fixed size with a count of the writes and reads made to it.
struct CountedTarget {
  ByteString bytes;
  int writes = 0;
  int reads = 0;
  PatchTarget target() {
    return {.write =
                [this](uint64_t offset, std::span<const uint8_t> from) {
                  ++writes;
                  if (offset > bytes.size() || from.size() > bytes.size() - offset) return false;
                  std::copy(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                  return true;
                },
            .read =
                [this](uint64_t offset, std::span<uint8_t> into) {
                  ++reads;
                  if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
                  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
                  return true;
                }};
  }
};

PatchFault apply(const ByteString& patch, const ByteString& source, CountedTarget& out, std::size_t targetSize) {
  out.bytes.assign(targetSize, 0xEE);
  return applyBps(patch, sourceOver(source), out.target());
}

class BpsRoundTrip : public ::testing::TestWithParam<PatchPair> {};

// Every pair through the differ, the writer and the applier gives the target back.
TEST_P(BpsRoundTrip, GivesTheTargetBack) {
  const PatchPair& pair = GetParam();
  const std::vector<BpsAction> actions = diffActions(pair.source, pair.target);
  const ByteString patch = makePatch(pair.source, pair.target, actions);
  BpsHeader header;
  ASSERT_TRUE(readBpsHeader(patch, header).ok());
  EXPECT_EQ(header.sourceSize, pair.source.size());
  EXPECT_EQ(header.targetSize, pair.target.size());
  CountedTarget out;
  const PatchFault fault = apply(patch, pair.source, out, pair.target.size());
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  EXPECT_TRUE(out.bytes == pair.target);
}

INSTANTIATE_TEST_SUITE_P(Pairs, BpsRoundTrip, ::testing::ValuesIn(patchPairs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The pairs between them use all four commands, so the round trips cover each.
TEST(BpsRoundTrip, PairsUseEveryCommand) {
  std::set<BpsCommand> used;
  for (const PatchPair& pair : patchPairs()) {
    for (const BpsAction& action : diffActions(pair.source, pair.target)) used.insert(action.command);
  }
  EXPECT_EQ(used.size(), 4u);
}

// Files larger than the applier's buffers: copies from far back that must be read from the
// target written, a run of one byte (distance 1) and runs of a distance between the
// buffer's half and whole, each longer than the buffers.
TEST(BpsRoundTrip, CopiesOfTheTargetBeyondTheBuffers) {
  const ByteString source = noise(1 << 20, 11);
  ByteString target;
  std::vector<BpsAction> actions;
  const auto add = [&](BpsAction action, const ByteString& bytes) {
    actions.push_back(action);
    target.insert(target.end(), bytes.begin(), bytes.end());
  };
  add({.command = BpsCommand::sourceRead, .length = 700000}, slice(source, 0, 700000));
  add({.command = BpsCommand::targetCopy, .length = 300000, .offset = 10}, slice(target, 10, 300000));
  add({.command = BpsCommand::sourceCopy, .length = 1, .offset = 5}, slice(source, 5, 1));
  ByteString run(600000, source[5]);
  add({.command = BpsCommand::targetCopy, .length = run.size(), .offset = target.size() - 1}, run);
  const std::size_t distance = 200000;
  const std::size_t from = target.size() - distance;
  ByteString repeated;
  for (std::size_t k = 0; k < 700000; ++k) repeated.push_back(target[from + k % distance]);
  add({.command = BpsCommand::targetCopy, .length = repeated.size(), .offset = from}, repeated);
  const ByteString patch = makePatch(source, target, actions);
  CountedTarget out;
  const PatchFault fault = apply(patch, source, out, target.size());
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  EXPECT_TRUE(out.bytes == target);
  EXPECT_GT(out.reads, 0);
}

// A patch assembled by hand from the format's description: header, 200 bytes of metadata
// (a two-byte number), each command once, copies with relative offsets forward and back,
// and the footer. The writer makes exactly these bytes, and the applier the target.
TEST(BpsByHand, AppliesAndIsWhatTheWriterMakes) {
  const ByteString source = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  const std::string target = "ABCxyzABCxyzGHEF";
  const ByteString metadata(200, 'm');
  ByteString patch = {'B', 'P', 'S', '1', 0x88, 0x90, 0x48, 0x80};
  patch.insert(patch.end(), metadata.begin(), metadata.end());
  const ByteString commands = {
      0x88,                 // source read, 3 bytes: "ABC"
      0x89, 'x', 'y', 'z',  // target read, 3 bytes
      0x97, 0x80,           // target copy, 6 bytes from target offset +0: "ABCxyz"
      0x86, 0x8C,           // source copy, 2 bytes from source offset +6: "GH"
      0x86, 0x89,           // source copy, 2 bytes from source offset 8 - 4: "EF"
  };
  patch.insert(patch.end(), commands.begin(), commands.end());
  const ByteString targetBytes(target.begin(), target.end());
  for (const uint32_t crc : {crcOf(source), crcOf(targetBytes)}) {
    for (int k = 0; k < 4; ++k) patch.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  }
  const uint32_t own = crcOf(patch);
  for (int k = 0; k < 4; ++k) patch.push_back(static_cast<uint8_t>(own >> (8 * k)));

  CountedTarget out;
  const PatchFault fault = apply(patch, source, out, target.size());
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), target);
  BpsHeader header;
  ASSERT_TRUE(readBpsHeader(patch, header).ok());
  EXPECT_EQ(header.metadata.size(), 200u);

  const std::vector<BpsAction> actions = {
      {.command = BpsCommand::sourceRead, .length = 3},
      {.command = BpsCommand::targetRead, .bytes = std::span<const uint8_t>(targetBytes).subspan(3, 3)},
      {.command = BpsCommand::targetCopy, .length = 6, .offset = 0},
      {.command = BpsCommand::sourceCopy, .length = 2, .offset = 6},
      {.command = BpsCommand::sourceCopy, .length = 2, .offset = 4},
  };
  EXPECT_TRUE(makePatch(source, targetBytes, actions, metadata) == patch);
}

// Numbers at the edges of each byte count: the writer's and the reader's agree.
TEST(BpsByHand, NumbersRoundTripAtEveryByteCount) {
  const ByteString source(16, 1);
  for (const uint64_t size : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{129}, uint64_t{16511},
                              uint64_t{16512}, uint64_t{2113663}, uint64_t{2113664}, MAX_PATCHED_SIZE}) {
    ByteString patch;
    BpsWriter writer([&patch](std::span<const uint8_t> b) { patch.insert(patch.end(), b.begin(), b.end()); return true; },
                     size, 0);
    ASSERT_TRUE(writer.finish(0, 0));
    BpsHeader header;
    ASSERT_TRUE(readBpsHeader(patch, header).ok()) << size;
    EXPECT_EQ(header.sourceSize, size);
  }
}

// The footer made right for hand-made bodies: CRC-32 of the source and target given, and
// the patch's own.
ByteString sealed(ByteString body, uint32_t sourceCrc, uint32_t targetCrc) {
  for (const uint32_t crc : {sourceCrc, targetCrc}) {
    for (int k = 0; k < 4; ++k) body.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  }
  const uint32_t own = crc32(body);
  for (int k = 0; k < 4; ++k) body.push_back(static_cast<uint8_t>(own >> (8 * k)));
  return body;
}

struct BadPatch {
  const char* name;
  ByteString patch;  // over the source "ABCDEFGH"
  PatchError error;
};

std::vector<BadPatch> badPatches() {
  const ByteString source = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  const uint32_t s = crc32(source);
  const ByteString four = {'A', 'B', 'C', 'D'};
  const uint32_t t = crc32(four);
  const auto body = [](std::initializer_list<uint8_t> rest) {
    ByteString b(4 + rest.size());
    const uint8_t magic[4] = {'B', 'P', 'S', '1'};
    std::copy(std::begin(magic), std::end(magic), b.begin());
    std::copy(rest.begin(), rest.end(), b.begin() + 4);
    return b;
  };
  ByteString good = sealed(body({0x88, 0x84, 0x80, 0x8C}), s, t);  // source read of 4
  ByteString crcBroken = good;
  crcBroken[8] ^= 0x40;
  ByteString cut = good;
  cut.resize(cut.size() - 1);
  return {
      {"NoMagic", {'B', 'P', 'S', '2', 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PatchError::notAPatch},
      {"Empty", {}, PatchError::notAPatch},
      {"OnlyMagic", body({}), PatchError::cut},
      {"CutFooter", cut, PatchError::patchCrc},
      {"OwnCrcWrong", crcBroken, PatchError::patchCrc},
      {"HeaderNumberOverflows", sealed(body({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x84, 0x80}), s, t),
       PatchError::numberOverflow},
      {"HeaderNumberUnended", sealed(body({0x88, 0x84, 0x00}), s, t), PatchError::cut},
      {"TargetSizeAbsurd", sealed(body({0x88, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x80, 0x80}), s, t), PatchError::absurdSize},
      {"MetadataPastTheEnd", sealed(body({0x88, 0x84, 0x90, 'm'}), s, t), PatchError::cut},
      {"TargetReadPastTheEnd", sealed(body({0x88, 0x84, 0x80, 0x8D, 'A', 'B'}), s, t), PatchError::cut},
      {"CommandNumberUnended", sealed(body({0x88, 0x84, 0x80, 0x0C}), s, t), PatchError::cut},
      {"CopyOffsetUnended", sealed(body({0x88, 0x84, 0x80, 0x8E, 0x00}), s, t), PatchError::cut},
      {"SourceReadPastTheSource", sealed(body({0x88, 0x8C, 0x80, 0xAC}), s, t), PatchError::readPastSource},
      {"SourceCopyBeforeTheStart", sealed(body({0x88, 0x84, 0x80, 0x8E, 0x83}), s, t), PatchError::readPastSource},
      {"SourceCopyPastTheEnd", sealed(body({0x88, 0x84, 0x80, 0x8E, 0x8A}), s, t), PatchError::readPastSource},
      {"TargetCopyOfNothingWritten", sealed(body({0x88, 0x84, 0x80, 0x8F, 0x80}), s, t), PatchError::readPastTarget},
      {"TargetCopyBeforeTheStart",
       sealed(body({0x88, 0x84, 0x80, 0x80, 0x83, 0x83}), s, crc32(ByteString{'A', 'A', 'A', 'A'})),
       PatchError::readPastTarget},
      {"TargetCopyAtTheWriteEnd", sealed(body({0x88, 0x84, 0x80, 0x80, 0x87, 0x82}), s, t),
       PatchError::readPastTarget},
      {"CommandPastTheTarget", sealed(body({0x88, 0x84, 0x80, 0x8C, 0x80}), s, t), PatchError::writePastTarget},
      {"CommandLongerThanTheTarget", sealed(body({0x88, 0x84, 0x80, 0x90}), s, t), PatchError::writePastTarget},
      {"CommandsEndEarly", sealed(body({0x88, 0x84, 0x80, 0x88}), s, t), PatchError::targetShort},
      {"TargetCrcWrong", sealed(body({0x88, 0x84, 0x80, 0x8C}), s, t ^ 1), PatchError::targetCrc},
      {"SourceCrcWrong", sealed(body({0x88, 0x84, 0x80, 0x8C}), s ^ 1, t), PatchError::wrongSource},
      {"SourceSizeWrong", sealed(body({0x89, 0x84, 0x80, 0x8C}), s, t), PatchError::wrongSource},
  };
}

class BpsFaults : public ::testing::TestWithParam<BadPatch> {};

// Each damage is refused with its fault, before a byte is written (a wrong target CRC is
// only known at the end).
TEST_P(BpsFaults, AreRefusedByName) {
  const BadPatch& bad = GetParam();
  const ByteString source = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  CountedTarget out;
  const PatchFault fault = apply(bad.patch, source, out, 64);
  EXPECT_EQ(fault.error, bad.error) << patchFaultText(fault);
  EXPECT_FALSE(patchFaultText(fault).empty());
  if (bad.error != PatchError::targetCrc) {
    EXPECT_EQ(out.writes, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BpsFaults, ::testing::ValuesIn(badPatches()),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong original is refused with the size and CRC-32 the patch needs and those found.
TEST(BpsFaults, WrongSourceNamesWhatIsNeededAndFound) {
  const ByteString source = noise(1000, 1);
  const ByteString target = noise(1000, 2);
  const ByteString patch = makePatch(source, target, diffActions(source, target));
  const ByteString other = noise(999, 3);
  CountedTarget out;
  const PatchFault fault = apply(patch, other, out, target.size());
  ASSERT_EQ(fault.error, PatchError::wrongSource);
  EXPECT_EQ(fault.wantedSize, 1000u);
  EXPECT_EQ(fault.wantedCrc, crc32(source));
  EXPECT_EQ(fault.foundSize, 999u);
  EXPECT_EQ(fault.foundCrc, crc32(other));
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%08X", crc32(source));
  EXPECT_NE(patchFaultText(fault).find(std::string("1,000 bytes with CRC-32 ") + wanted), std::string::npos)
      << patchFaultText(fault);
  EXPECT_EQ(out.writes, 0);
}

// A source that cannot be read and a target that cannot be written stop the applier.
TEST(BpsFaults, FailedReadsAndWritesAreTold) {
  const ByteString source = noise(5000, 1);
  const ByteString target = joined({slice(source, 100, 3000), noise(50, 2)});
  const ByteString patch = makePatch(source, target, diffActions(source, target));
  PatchSource unreadable = sourceOver(source);
  unreadable.read = [](uint64_t, std::span<uint8_t>) { return false; };
  CountedTarget out;
  out.bytes.resize(target.size());
  EXPECT_EQ(applyBps(patch, unreadable, out.target()).error, PatchError::sourceUnread);
  PatchTarget unwritable = out.target();
  unwritable.write = [](uint64_t, std::span<const uint8_t>) { return false; };
  EXPECT_EQ(applyBps(patch, sourceOver(source), unwritable).error, PatchError::targetUnwritten);
}

// The writer refuses actions that reach outside either file, and an early footer.
TEST(BpsWriter, RefusesActionsOutsideTheFiles) {
  const auto sink = [](std::span<const uint8_t>) { return true; };
  struct Case {
    BpsAction action;
    PatchError error;
  };
  const Case cases[] = {
      {{.command = BpsCommand::sourceRead, .length = 11}, PatchError::readPastSource},
      {{.command = BpsCommand::sourceCopy, .length = 3, .offset = 8}, PatchError::readPastSource},
      {{.command = BpsCommand::targetCopy, .length = 1, .offset = 0}, PatchError::readPastTarget},
      {{.command = BpsCommand::sourceRead, .length = 21}, PatchError::writePastTarget},
  };
  for (const Case& c : cases) {
    BpsWriter writer(sink, 10, 20);
    EXPECT_FALSE(writer.add(c.action));
    EXPECT_EQ(writer.fault().error, c.error);
    EXPECT_FALSE(writer.finish(0, 0));
  }
  BpsWriter early(sink, 10, 20);
  EXPECT_TRUE(early.sourceRead(10));
  EXPECT_FALSE(early.finish(0, 0));
  EXPECT_EQ(early.fault().error, PatchError::notFinished);
  EXPECT_EQ(early.fault().foundSize, 10u);
  BpsWriter refused([](std::span<const uint8_t>) { return false; }, 10, 10);
  EXPECT_FALSE(refused.sourceRead(10) && refused.finish(0, 0));
  EXPECT_EQ(refused.fault().error, PatchError::sinkRefused);
  BpsWriter absurd(sink, MAX_PATCHED_SIZE + 1, 0);
  EXPECT_EQ(absurd.fault().error, PatchError::absurdSize);
}

// Fed range by range, the writer hands its bytes on in pieces and holds no more than a
// piece: a patch of many actions reaches the sink in many calls, each small.
TEST(BpsWriter, StreamsToTheSink) {
  const ByteString source = noise(1 << 20, 9);
  std::size_t calls = 0;
  std::size_t largest = 0;
  ByteString patch;
  BpsWriter writer(
      [&](std::span<const uint8_t> bytes) {
        ++calls;
        largest = std::max(largest, bytes.size());
        patch.insert(patch.end(), bytes.begin(), bytes.end());
        return true;
      },
      source.size(), source.size());
  ByteString target = source;
  for (std::size_t at = 0; at < source.size(); at += 4096) {
    ASSERT_TRUE(writer.sourceRead(3000));
    target[at + 3000] ^= 0x80;
    ASSERT_TRUE(writer.targetRead(std::span<const uint8_t>(target).subspan(at + 3000, 1096)));
  }
  ASSERT_TRUE(writer.finish(crc32(source), crc32(target)));
  EXPECT_GT(calls, 2u);
  EXPECT_LE(largest, std::size_t{64 * 1024});
  EXPECT_EQ(writer.patchSize(), patch.size());
  CountedTarget out;
  ASSERT_TRUE(apply(patch, source, out, target.size()).ok());
  EXPECT_TRUE(out.bytes == target);
}

}  // namespace
}  // namespace torvex::test
