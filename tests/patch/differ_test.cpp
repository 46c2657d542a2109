// The differ: every pair of files round trips through the BPS writer and applier, patches
// of files that share most of their bytes stay small, randomly edited files round trip,
// and the differ stops when its caller says so.
#include "patch/differ.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "patch/bps.h"
#include "patch/patch_cases.h"

namespace torvex {
namespace {

using test::ByteString;

ByteString diffed(const ByteString& source, const ByteString& target) {
  ByteString patch;
  const BpsDiff diff = writeBpsDiff(source, target, [&patch](std::span<const uint8_t> bytes) {
    patch.insert(patch.end(), bytes.begin(), bytes.end());
    return true;
  });
  EXPECT_TRUE(diff.fault.ok()) << patchFaultText(diff.fault);
  EXPECT_FALSE(diff.stopped);
  EXPECT_EQ(diff.patchSize, patch.size());
  return patch;
}

// The patch applied to source, or the applier's fault as the failure.
void expectRoundTrip(const ByteString& source, const ByteString& target, const ByteString& patch) {
  ByteString out(target.size(), 0xEE);
  const PatchFault fault = applyBps(patch, sourceOver(source), targetOver(out));
  ASSERT_TRUE(fault.ok()) << patchFaultText(fault);
  EXPECT_TRUE(out == target);
}

class DifferPair : public ::testing::TestWithParam<test::PatchPair> {};

TEST_P(DifferPair, RoundTripsThroughTheApplier) {
  const test::PatchPair& pair = GetParam();
  expectRoundTrip(pair.source, pair.target, diffed(pair.source, pair.target));
}

INSTANTIATE_TEST_SUITE_P(Table, DifferPair, ::testing::ValuesIn(test::patchPairs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the new file is mostly the original's bytes, the patch carries little more than
// what changed: the bound is the bytes new to the file plus a few dozen per change.
TEST(Differ, PatchHoldsLittleMoreThanTheChange) {
  const std::vector<test::PatchPair> pairs = test::patchPairs();
  struct Bound {
    const char* name;
    std::size_t maxSize;
  };
  for (const Bound& b : {Bound{"Equal", 30}, Bound{"FirstByteChanged", 40}, Bound{"LastByteChanged", 40},
                         Bound{"RunInserted", 777 + 40}, Bound{"RunDeleted", 40}, Bound{"SectorMoved", 60},
                         Bound{"Grown", 3000 + 50}, Bound{"Shrunk", 30}}) {
    for (const test::PatchPair& pair : pairs) {
      if (std::string(pair.name) != b.name) continue;
      EXPECT_LE(diffed(pair.source, pair.target).size(), b.maxSize) << b.name;
    }
  }
}

// Unaligned moves, a byte changed every few sectors and the halves swapped: copies found at
// any offset, and grown back to the byte where they start.
TEST(Differ, FindsCopiesAtAnyOffset) {
  const ByteString base = test::noise(200000, 11);
  ByteString edited = base;
  for (std::size_t at = 777; at < edited.size(); at += 9001) edited[at] ^= 0x40;
  const ByteString& scattered = edited;
  const ByteString swapped = test::joined({test::slice(base, 100003, base.size()), test::slice(base, 0, 100003)});
  for (const ByteString* target : {&scattered, &swapped}) {
    const ByteString patch = diffed(base, *target);
    expectRoundTrip(base, *target, patch);
    EXPECT_LE(patch.size(), 23 * 12u + 40);
  }
}

// A recoded piece (runs of 5 to 7 bytes of its old self, each shifted a byte on from the
// last, a new byte between them) and a new run the file repeats: short copies near the old
// place, and copies of the new file's own bytes, carry less than the bytes themselves.
TEST(Differ, CopiesShortRunsAndTheNewFilesOwn) {
  const ByteString base = test::noise(40000, 21);
  ByteString recoded;
  for (std::size_t at = 8000, k = 0; at < 12000; at += 5 + k % 3, ++k) {
    const ByteString run = test::slice(base, at, 5 + k % 3);
    recoded.insert(recoded.end(), run.begin(), run.end());
    recoded.push_back(static_cast<uint8_t>(k * 37));
  }
  const ByteString fresh = test::noise(300, 22);
  struct Case {
    const char* name;
    ByteString target;
    std::size_t maxSize;
    bool copiesFromTarget;
  };
  const Case cases[] = {
      {"Recoded", test::joined({test::slice(base, 0, 8000), recoded, test::slice(base, 12000, 28000)}),
       recoded.size() * 3 / 4, false},
      {"Repeated", test::joined({test::slice(base, 0, 5000), fresh, test::slice(base, 5000, 2000), fresh,
                                 test::slice(base, 7000, 33000)}),
       fresh.size() + 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString patch = diffed(base, c.target);
    expectRoundTrip(base, c.target, patch);
    EXPECT_LE(patch.size(), c.maxSize);
    EXPECT_EQ(bpsCopiesFromTarget(patch), c.copiesFromTarget);
  }
}

// Workers hash the original's windows: the patch is the same for any number of them.
TEST(Differ, SameForAnyNumberOfWorkers) {
  const ByteString base = test::noise(9 << 20, 31);
  ByteString edited = test::joined({test::slice(base, 4 << 20, 5 << 20), test::noise(5000, 32), test::slice(base, 0, 4 << 20)});
  for (std::size_t at = 999; at < edited.size(); at += 300007) edited[at] ^= 0x11;
  std::vector<ByteString> patches;
  for (const int workers : {0, 1, 4}) {
    ByteString patch;
    writeBpsDiff(base, edited, [&patch](std::span<const uint8_t> bytes) {
      patch.insert(patch.end(), bytes.begin(), bytes.end());
      return true;
    }, {}, workers);
    patches.push_back(patch);
  }
  expectRoundTrip(base, edited, patches[0]);
  EXPECT_TRUE(patches[1] == patches[0]);
  EXPECT_TRUE(patches[2] == patches[0]);
}

// Random edits of random files: bytes changed, runs inserted, deleted and moved.
TEST(Differ, RoundTripsRandomEdits) {
  std::mt19937 random(20270102);
  for (int round = 0; round < 150; ++round) {
    const std::size_t size = random() % 20000;
    const ByteString source = round % 5 == 0 ? ByteString(size, static_cast<uint8_t>(random()))
                                             : test::noise(size, static_cast<uint32_t>(random()));
    ByteString target = source;
    for (int edits = static_cast<int>(random() % 8); edits > 0; --edits) {
      const std::size_t at = target.empty() ? 0 : random() % target.size();
      const std::size_t length = random() % 600;
      switch (random() % 4) {
        case 0:
          if (at < target.size()) target[at] = static_cast<uint8_t>(random());
          break;
        case 1: {
          const ByteString run = test::noise(length, static_cast<uint32_t>(random()));
          target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
          break;
        }
        case 2:
          target.erase(target.begin() + static_cast<std::ptrdiff_t>(at),
                       target.begin() + static_cast<std::ptrdiff_t>(std::min(target.size(), at + length)));
          break;
        default: {
          const ByteString moved = test::slice(target, at, length);
          target.insert(target.begin() + static_cast<std::ptrdiff_t>(random() % (target.size() + 1)), moved.begin(),
                        moved.end());
        }
      }
    }
    SCOPED_TRACE(round);
    expectRoundTrip(source, target, diffed(source, target));
  }
}

// The progress is told how far the walk came and stops it; so does a refused action.
TEST(Differ, StopsWhenToldTo) {
  const ByteString source = test::noise(1 << 20, 3);
  const ByteString target = test::noise(20 << 20, 4);
  std::vector<uint64_t> told;
  const BpsDiff diff = writeBpsDiff(
      source, target, [](std::span<const uint8_t>) { return true; },
      [&told](uint64_t described) {
        told.push_back(described);
        return told.size() < 2;
      });
  EXPECT_TRUE(diff.stopped);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_LT(told[0], told[1]);
  EXPECT_LE(told[1], target.size());

  ByteString edited = test::slice(source, 0, 10000);
  edited[5000] ^= 1;
  int emitted = 0;
  EXPECT_EQ(diffBytes(test::slice(source, 0, 10000), edited, [&emitted](const BpsAction&) { return ++emitted < 2; }), DiffOutcome::stopped);
  EXPECT_EQ(emitted, 2);
}

}  // namespace
}  // namespace torvex
