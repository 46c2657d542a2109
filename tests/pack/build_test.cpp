// torvex-pack build: archives that torvex decodes back to every file byte for byte, laid
// out anew or exactly like an original, and never a damaged or half-written OUT.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "archive/container.h"
#include "archive/lzss_encoder.h"
#include "common/text_format.h"
#include "pack/build_command.h"
#include "pack/image_magick.h"
#include "pack/list_command.h"
#include "pack/pack_fixtures.h"
#include "platform/posix_host.h"
#include "support/archive_builder.h"
#include "support/bmp_reader.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

// The name depends on the index alone, so a test can name an input again later (entryFile(1) is
// IN1.DAT) without keeping the list that buildArguments returned.
std::string entryFile(int k) { return "IN" + std::to_string(k) + ".DAT"; }

// Writes the files into dir as IN0.DAT, IN1.DAT, ... and returns the build's arguments.
std::vector<std::string> buildArguments(const ScratchDir& dir, const std::vector<std::string>& files,
                                        const std::string& out) {
  // OUT stays at index 1 and the files follow it. Tests rely on this order: they overwrite
  // arguments[1] to build a second archive from the same inputs, and append their options at the
  // end.
  std::vector<std::string> arguments = {"build", out};
  for (std::size_t k = 0; k < files.size(); ++k) {
    // The arguments hold bare names while the files lie in dir, so the program has to be run with
    // inDirectory(dir) to find them.
    writeFile(dir / entryFile(static_cast<int>(k)), files[k]);
    arguments.push_back(entryFile(static_cast<int>(k)));
  }
  return arguments;
}

// A listing that fails is recorded as a failure but does not stop the caller, which goes on with
// whatever the listing then holds. Check entries.size() before indexing where the count matters.
pack::ArchiveListing listed(const std::string& path) {
  PosixHost host;
  pack::ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(pack::listArchive(host, path, listing, error)) << error;
  return listing;
}

// torvex -X on the archive, in a directory of its own: every entry's decoded bytes.
std::vector<std::string> extracted(const std::string& archive) {
  ScratchDir out;
  // The copy under a fixed name makes the extracted files OUT_00.BIN, OUT_01.BIN and so on,
  // whatever the archive was called, and the fresh directory holds no files of an earlier run that
  // could be counted as entries.
  writeFile(out / "OUT.ARC", readFile(archive));
  EXPECT_EQ(runTorvex({"OUT.ARC", "-X"}, inDirectory(out)).exitStatus, 0);
  std::vector<std::string> entries;
  // Numbers have at least two digits: 3 gives OUT_03.BIN and 12 gives OUT_12.BIN. The loop ends at
  // the first number with no file, so a lost entry shows as a shorter vector, which the callers'
  // comparison catches.
  for (int k = 0; pathExists(out / ("OUT_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".BIN")); ++k) {
    entries.push_back(readFile(out / ("OUT_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".BIN")));
  }
  return entries;
}

// The layout of a fresh build: entries one after another by the container's spacing rule,
// reserved byte 0, fill zero, the file ending with the last entry's sectors.
void expectFreshLayout(const std::string& archive, const std::vector<std::string>& files) {
  const pack::ArchiveListing listing = listed(archive);
  const std::string image = readFile(archive);
  // An ASSERT here leaves this helper only and the calling test goes on. It guards the indexing of
  // listing.entries in the loop below.
  ASSERT_EQ(listing.entries.size(), files.size());
  int64_t offset = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const pack::ListedEntry& entry = listing.entries[k];
    EXPECT_EQ(entry.offset, offset);
    EXPECT_EQ(entry.reserved, 0);
    EXPECT_EQ(entry.decodedSize, static_cast<int64_t>(files[k].size()));
    // The span covers the header, the packed bytes and the fill up to the next entry, so this end
    // is also where the next entry has to start.
    const int64_t end = offset + entrySpan(entry.packedSize);
    // Walks just the fill, from the byte behind the packed code to the end of the span. ASSERT
    // stops at the first wrong byte instead of reporting every one of them.
    for (int64_t at = offset + ENTRY_HEADER_SIZE + entry.packedSize; at < end; ++at) {
      ASSERT_EQ(image[static_cast<std::size_t>(at)], '\0') << "fill at " << at;
    }
    offset = end;
  }
  // Together these two rule out both a file that is cut short and one with bytes behind the last
  // span.
  EXPECT_EQ(listing.end.reason, ArchiveEnd::endOfFile);
  EXPECT_EQ(static_cast<int64_t>(image.size()), offset);
}

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits and underscores. The options go behind the input files.
struct LevelCase {
  const char* name;
  std::vector<std::string> options;
};

class BuildRoundTrip : public ::testing::TestWithParam<LevelCase> {};

TEST_P(BuildRoundTrip, EveryKindOfFileComesBackByteForByte) {
  std::vector<std::string> files;
  // The order of packFixtures() is kept, so index k names the same fixture here, in the archive
  // and in the failure message below.
  for (const PackFixture& fixture : packFixtures()) files.push_back(fixture.bytes);
  ScratchDir dir;
  std::vector<std::string> arguments = buildArguments(dir, files, "NEW.ARC");
  for (const std::string& option : GetParam().options) arguments.push_back(option);
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  // The size is taken from the file on disk, so the program has to report the length of the
  // finished archive, not of its inputs or of a part of it.
  EXPECT_EQ(result.output, "built NEW.ARC: " + std::to_string(files.size()) + " entries, " +
                               withThousands(static_cast<int64_t>(readFile(dir / "NEW.ARC").size())) + " bytes\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(pathExists(dir / "NEW.$$$"));
  const std::vector<std::string> back = extracted(dir / "NEW.ARC");
  ASSERT_EQ(back.size(), files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a mismatch from printing both files in
    // full; the fixture's name is enough to find it.
    EXPECT_TRUE(back[k] == files[k]) << packFixtures()[k].name;
  }
  expectFreshLayout(dir / "NEW.ARC", files);
}

INSTANTIATE_TEST_SUITE_P(Levels, BuildRoundTrip,
                         ::testing::Values(LevelCase{"Standard", {}}, LevelCase{"Best", {"--best"}},
                                           LevelCase{"OneJob", {"--jobs", "1"}},
                                           LevelCase{"BestThreeJobs", {"--best", "--jobs", "3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random sizes and random mixtures of runs, repeats and noise; the archive is the same
// whatever the number of jobs.
TEST(BuildProperty, RandomFilesComeBackAndJobsChangeNoByte) {
  // The seed is fixed, so a round that fails comes back with the same files when the same binary
  // runs again.
  std::mt19937 random(2024);
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> files;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < count; ++k) {
      // About one file in three is under 40 bytes long, and so now and then empty: with size 0 the
      // loop below never runs and an empty entry is built. The others go up to 299,999 bytes.
      const std::size_t size = random() % 3 == 0 ? random() % 40 : random() % 300000;
      std::string file;
      while (file.size() < size) {
        switch (random() % 4) {
          case 0: file += std::string(1 + random() % 200, static_cast<char>(random())); break;
          case 1: file += randomBytes(1 + random() % 300, static_cast<uint32_t>(random())); break;
          case 2:
            // Repeats up to 60 bytes from anywhere in the file so far, which gives the coder
            // matches at many distances. With nothing to repeat yet the remainder by zero has to
            // be avoided; the loop then simply draws another piece.
            if (!file.empty()) {
              const std::size_t from = random() % file.size();
              file += file.substr(from, 1 + random() % 60);
            }
            break;
          default: file += textBytes(1 + random() % 500); break;
        }
      }
      // The last piece may overshoot: a file at 90 of 100 bytes that gets a run of 50 is 140 long
      // and is cut back to 100.
      file.resize(size);
      files.push_back(file);
    }
    ScratchDir dir;
    std::vector<std::string> arguments = buildArguments(dir, files, "ONE.ARC");
    arguments.insert(arguments.end(), {"--jobs", "1"});
    ASSERT_EQ(runTorvexPack(arguments, inDirectory(dir)).exitStatus, 0);
    // OUT is the second argument and the number of jobs the last, so the two runs differ in
    // nothing but these.
    arguments[1] = "MANY.ARC";
    arguments.back() = "7";
    ASSERT_EQ(runTorvexPack(arguments, inDirectory(dir)).exitStatus, 0);
    EXPECT_TRUE(readFile(dir / "ONE.ARC") == readFile(dir / "MANY.ARC"));
    EXPECT_TRUE(extracted(dir / "MANY.ARC") == files) << "round " << round;
    expectFreshLayout(dir / "MANY.ARC", files);
  }
}

// ---- Entries too large to wait for the writer whole ----

// A host that takes its calls from one thread at a time: every entry is coded on the
// caller's thread.
class OneThreadHost : public PosixHost {
 public:
  using PosixHost::PosixHost;
  // This answer is all that sets the host apart; its file calls are those of PosixHost. The run
  // made on it supplies the bytes that the runs with several jobs are compared with.
  bool readsFromSecondThread() const override { return false; }
};

// The writer codes such an entry itself, straight into the work file, and fits it to its
// sectors there: the archive is the same as for any other entry, for any --jobs and on a
// host of one thread, with and without --like and --best. (B's code at the default level
// needs a sector more than the original's, made with --best, so --like codes it again.)
TEST(BuildLargeEntry, SameArchiveForAnyJobsWithAndWithoutLikeAndBest) {
  // The large entry stands between two smaller ones, so a wrong size or order around it would show
  // in the entry behind it as well as in its own bytes.
  const std::vector<std::string> files = {textBytes(300000), mixedBytes(5000000, 2), randomBytes(300000, 3)};
  ScratchDir dir;
  std::vector<std::string> arguments = buildArguments(dir, files, "ORIG.ARC");
  arguments.push_back("--best");
  ASSERT_EQ(runTorvexPack(arguments, inDirectory(dir)).exitStatus, 0);
  // The same inputs are built once more under another name, without --best once the last argument
  // is dropped.
  arguments[1] = "FRESH.ARC";
  arguments.pop_back();
  ASSERT_EQ(runTorvexPack(arguments, inDirectory(dir)).exitStatus, 0);
  const pack::ArchiveListing original = listed(dir / "ORIG.ARC");
  // The case of --like without --best depends on this: if the default code of entry 1 fitted the
  // original's sectors at once, nothing would have to be coded again and the loop below would test
  // less than it claims.
  ASSERT_GT(entrySectors(listed(dir / "FRESH.ARC").entries[1].packedSize), entrySectors(original.entries[1].packedSize));

  for (const bool like : {false, true}) {
    for (const bool best : {false, true}) {
      SCOPED_TRACE(std::string(like ? "--like" : "fresh") + (best ? " --best" : ""));
      pack::BuildArguments request{.output = "ONE.ARC",
                                   .inputs = {entryFile(0), entryFile(1), entryFile(2)},
                                   .best = best,
                                   .like = like ? "ORIG.ARC" : ""};
      // The host of one thread goes first, with the number of jobs left at its default, and its
      // archive is the reference for this pair of options.
      OneThreadHost serial(dir.path());
      ASSERT_EQ(pack::runBuildCommand(serial, request).status, 0);
      const std::string reference = readFile(dir / "ONE.ARC");
      // The counts run from a single job to more jobs than there are entries. Each run writes an
      // archive of its own, so the reference is never replaced.
      for (const int jobs : {1, 2, 5, 16}) {
        request.output = "J" + std::to_string(jobs) + ".ARC";
        request.jobs = jobs;
        PosixHost host(dir.path());
        ASSERT_EQ(pack::runBuildCommand(host, request).status, 0);
        EXPECT_TRUE(readFile(dir / request.output) == reference) << jobs << " jobs";
      }
      EXPECT_TRUE(extracted(dir / "ONE.ARC") == files);
      const pack::ArchiveListing listing = listed(dir / "ONE.ARC");
      ASSERT_EQ(listing.entries.size(), 3u);
      if (like) {
        EXPECT_EQ(listing.size, original.size);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(listing.entries[k].offset, original.entries[k].offset);
        // ORIG.ARC was made with --best from these very files, so entry 1 has to reach the same
        // packed size either way: directly with --best, and through the second coding at the
        // default level.
        EXPECT_EQ(listing.entries[1].packedSize, original.entries[1].packedSize);
      } else {
        expectFreshLayout(dir / "ONE.ARC", files);
      }
    }
  }
}

// ---- --like ----

// An original archive: entries coded by the tests' encoder, each with its own reserved byte,
// and bytes behind the last entry.
struct Original {
  // Kept beside the image because the expected offsets, reserved bytes and spans are worked out
  // from them, independently of the program's own listing.
  std::vector<FixtureEntry> codedEntries;
  std::string image;
};

Original originalOf(const std::vector<std::string>& entries, const std::string& trailing, bool fillLast = true) {
  Original original;
  // Entries get 0x41, 0x42, 0x43 and so on. None is the 0 of a fresh build and no two neighbours
  // are alike, so a reserved byte that was dropped or taken from the wrong entry shows.
  uint8_t reserved = 0x41;
  for (const std::string& entry : entries) {
    FixtureEntry codedOne = codedEntry(lzssEncode(entry));
    codedOne.reserved = reserved++;
    original.codedEntries.push_back(codedOne);
  }
  // The fill differs from the zeros of a fresh build. Without fillLastEntry the image stops at the
  // end of the last entry's code, short of its full span; the trailing bytes come behind whatever
  // was written.
  original.image = buildArchive(original.codedEntries, {.fill = '\x33', .fillLastEntry = fillLast}) + trailing;
  return original;
}

// The original's coded entries must not be empty, since the end of the last one is worked out from
// back(). The fill between entries is not compared, only the bytes behind the last span.
void expectSameLayout(const std::string& rebuilt, const Original& original) {
  const std::string image = readFile(rebuilt);
  ASSERT_EQ(image.size(), original.image.size());
  const pack::ArchiveListing listing = listed(rebuilt);
  const std::vector<std::size_t> starts = archiveEntryStarts(original.codedEntries);
  ASSERT_EQ(listing.entries.size(), starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    EXPECT_EQ(listing.entries[k].offset, static_cast<int64_t>(starts[k]));
    EXPECT_EQ(listing.entries[k].reserved, original.codedEntries[k].reserved);
    // Spans are compared, not packed sizes: the program's encoder and that of the tests may code
    // the same bytes to different lengths, and the layout holds as long as both take the same
    // sectors.
    EXPECT_EQ(entrySpan(listing.entries[k].packedSize),
              entrySpan(static_cast<int32_t>(original.codedEntries[k].coded.size())));
  }
  const std::size_t end = starts.back() + static_cast<std::size_t>(entrySpan(static_cast<int32_t>(original.codedEntries.back().coded.size())));
  // When nothing trails the last entry, end is the size of the image and there is nothing to
  // compare. The check also keeps substr from throwing where the image ends inside the last span.
  if (end < image.size()) {
    EXPECT_EQ(image.substr(end), original.image.substr(end));
  }
}

TEST(BuildLike, KeepsOffsetsReservedBytesSizeAndTrailingBytes) {
  const std::vector<std::string> entries = {textBytes(9000), randomBytes(3000, 5), std::string(100, 'z'),
                                            rawImageFile({rawPicture(30, 20, 9)})};
  const Original original = originalOf(entries, "TRAILER: kept as it is\n");
  ScratchDir dir;
  writeFile(dir / "ORIG.ARC", original.image);
  std::vector<std::string> arguments = buildArguments(dir, entries, "NEW.ARC");
  arguments.insert(arguments.end(), {"--like", "ORIG.ARC"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  expectSameLayout(dir / "NEW.ARC", original);
  EXPECT_TRUE(extracted(dir / "NEW.ARC") == entries);
}

TEST(BuildLike, LastEntryEndsByTheEndOfAnOriginalThatEndsInsideIt) {
  const std::vector<std::string> entries = {textBytes(5000), randomBytes(1500, 8)};
  // The false leaves out the fill of the last entry, so the room for its code ends with the file
  // and not with a sector.
  const Original original = originalOf(entries, "", false);
  ScratchDir dir;
  writeFile(dir / "ORIG.ARC", original.image);
  std::vector<std::string> arguments = buildArguments(dir, entries, "NEW.ARC");
  arguments.insert(arguments.end(), {"--like", "ORIG.ARC", "--best"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(readFile(dir / "NEW.ARC").size(), original.image.size());
  const pack::ArchiveListing listing = listed(dir / "NEW.ARC");
  ASSERT_EQ(listing.entries.size(), 2u);
  // The last entry's span, rounded up to whole sectors, may reach past the end of such a file. The
  // bound is therefore on the last byte of the code itself: header and packed bytes have to end
  // within the original's size.
  EXPECT_LE(listing.entries[1].offset + ENTRY_HEADER_SIZE + listing.entries[1].packedSize,
            static_cast<int64_t>(original.image.size()));
  EXPECT_TRUE(extracted(dir / "NEW.ARC") == entries);
}

TEST(BuildLike, StretchesAnEntryWhoseCodeIsTooShort) {
  // The original entry is noise, many sectors long; its new content is zeros of the same
  // length, which code to a few bytes and must be stretched over the same sectors.
  const std::vector<std::string> entries = {randomBytes(20000, 11), "tail"};
  const Original original = originalOf(entries, "");
  // The second entry is unchanged and serves as a marker: if the zeros took only the few sectors
  // their short code needs, "tail" would move forward and its offset would no longer match.
  const std::vector<std::string> edited = {std::string(20000, '\0'), "tail"};
  ScratchDir dir;
  writeFile(dir / "ORIG.ARC", original.image);
  std::vector<std::string> arguments = buildArguments(dir, edited, "NEW.ARC");
  arguments.insert(arguments.end(), {"--like", "ORIG.ARC"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  expectSameLayout(dir / "NEW.ARC", original);
  // Stretching may lengthen the code but not the content: the entry still has to decode to exactly
  // 20,000 zeros.
  EXPECT_TRUE(extracted(dir / "NEW.ARC") == edited);
}

struct MisfitCase {
  const char* name;
  std::vector<std::string> originalEntries;
  std::vector<std::string> editedEntries;
  // Given without the "torvex-pack: " prefix and without the closing line that NEW.ARC was not
  // written; the test adds both.
  std::vector<std::string> expectedLines;  // lines of standard error
};

// allowedPacked is the nearest size that would have fitted: the largest for those sectors when the
// code is over, the smallest when it is short. The difference is taken the matching way round, so
// it comes out positive in both cases.
std::string sectorsLine(int entry, int64_t packed, int64_t allowedPacked, int32_t hasSectors, bool over) {
  const int64_t off = over ? packed - allowedPacked : allowedPacked - packed;
  const std::string digits = std::to_string(off);
  std::string number;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits left are a multiple of three, but not in front. For "4597"
    // that is at k = 1, with three digits left, giving "4,597"; "597" gets none.
    if (k != 0 && (digits.size() - k) % 3 == 0) number += ',';
    number += digits[k];
  }
  return "entry " + std::to_string(entry) + ": needs " + std::to_string(sectorsOfPackedSize(static_cast<int32_t>(packed))) +
         " sectors, has " + std::to_string(hasSectors) + " (" + number + (over ? " bytes over)" : " bytes short)");
}

// The expected lines are computed from real code lengths, so they follow a change of either
// encoder. This happens while the tests are being registered, before any of them runs.
std::vector<MisfitCase> misfitCases() {
  std::vector<MisfitCase> cases;
  {
    // Noise where there was text: even at the best level it needs more sectors.
    const std::string noise = randomBytes(6000, 21);
    std::vector<uint8_t> best;
    // This overload is the archive's own encoder at its best level, because the message reports
    // what the program's last attempt needs. The one-argument call below is the tests' encoder,
    // which also makes the original in originalOf.
    lzssEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()), LzssLevel::best, best);
    // A run of one letter codes to very little, so the original entry has few sectors and the
    // noise cannot fit them.
    const int32_t originalPacked = static_cast<int32_t>(lzssEncode(std::string(6000, 'q')).size());
    const int32_t sectors = sectorsOfPackedSize(originalPacked);
    cases.push_back({"TooLong", {"head", std::string(6000, 'q')}, {"head", noise},
                     {sectorsLine(1, static_cast<int64_t>(best.size()), packedRangeOfSectors(sectors).max, sectors, true)}});
  }
  {
    // Ten bytes where there were three sectors of noise: too short even as literals.
    const std::string noise = randomBytes(5000, 22);
    const int32_t sectors = sectorsOfPackedSize(static_cast<int32_t>(lzssEncode(noise).size()));
    // One flag byte serves eight literals, so ten literals take two and the code is 12 bytes. That
    // is the longest code without padding the content, so the shortfall is counted from there up
    // to the smallest size that fills the original's sectors.
    const int64_t literals = 10 + 2;  // ten literals and their flag bytes
    cases.push_back({"TooShort", {noise, "x"}, {"0123456789", "x"},
                     {sectorsLine(0, literals, packedRangeOfSectors(sectors).min, sectors, false)}});
  }
  return cases;
}

class BuildLikeMisfit : public ::testing::TestWithParam<MisfitCase> {};

TEST_P(BuildLikeMisfit, NamesTheEntryAndWritesNothing) {
  const MisfitCase& c = GetParam();
  const Original original = originalOf(c.originalEntries, "");
  ScratchDir dir;
  writeFile(dir / "ORIG.ARC", original.image);
  // An archive already under the name of OUT shows whether a failed build replaces it or moves it
  // away.
  writeFile(dir / "NEW.ARC", "an older archive");
  std::vector<std::string> arguments = buildArguments(dir, c.editedEntries, "NEW.ARC");
  arguments.insert(arguments.end(), {"--like", "ORIG.ARC"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  std::string expected;
  for (const std::string& line : c.expectedLines) expected += "torvex-pack: " + line + "\n";
  // The whole of standard error is compared: first the lines of the entries that do not fit, then
  // the closing line, and nothing else.
  EXPECT_EQ(result.errors, expected + "torvex-pack: NEW.ARC was not written\n");
  EXPECT_EQ(readFile(dir / "NEW.ARC"), "an older archive");
  EXPECT_FALSE(pathExists(dir / "NEW.$$$"));
  // A backup here would mean that the old archive had been set aside before the build was known to
  // succeed.
  EXPECT_FALSE(pathExists(dir / "NEW.BAK"));
}

INSTANTIATE_TEST_SUITE_P(Entries, BuildLikeMisfit, ::testing::ValuesIn(misfitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildLike, OtherCountOfFilesIsAUsageError) {
  const Original original = originalOf({"one", "two", "three"}, "");
  ScratchDir dir;
  writeFile(dir / "ORIG.ARC", original.image);
  std::vector<std::string> arguments = buildArguments(dir, {"one", "two"}, "NEW.ARC");
  arguments.insert(arguments.end(), {"--like", "ORIG.ARC"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  // Status 2 stands for a wrong command line, as opposed to the 1 of an entry that does not fit,
  // though the count is known only once the original has been read.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.errors, "torvex-pack: ORIG.ARC holds 3 entries, but 2 files were given\n");
  EXPECT_FALSE(pathExists(dir / "NEW.ARC"));
  EXPECT_FALSE(pathExists(dir / "NEW.$$$"));
}

// The README's worked example on the demo archive: -X, the pictures as BMP, an edit of the
// text and of picture 0 (a black rectangle, drawn by ImageMagick in a colour of the
// picture's palette), picture, build --like, torvex again. Without ImageMagick the picture
// steps are left out and the test ends skipped.
TEST(BuildLike, DemoArchiveWorkedExample) {
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"));
  ASSERT_EQ(runTorvex({"DEMO.ARC", "-X"}, inDirectory(dir)).exitStatus, 0);
  // Kept from before the edit, to be compared later with the backup that the picture command
  // leaves.
  const std::string decodedPicture = readFile(dir / "DEMO_00.BIN");
  ASSERT_EQ(runTorvex({"DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  const std::string picture = readFile(dir / "DEMO_00.BMP");
  const std::string members = readFile(dir / "DEMO_01.BMP");
  EXPECT_EQ(members, readFile(dir / "DEMO_01.BIN"));
  std::string text = readFile(dir / "DEMO_02.BIN");
  // Both words have four letters, so the text keeps its length. The search may resume at the same
  // place because "DEMO" does not match "demo" again.
  for (std::size_t at = text.find("demo"); at != std::string::npos; at = text.find("demo", at)) text.replace(at, 4, "DEMO");
  writeFile(dir / "DEMO_02.BIN", text);

  const std::string convert = convertProgram();
  if (!convert.empty()) {
    RunOptions run = inDirectory(dir);
    // runTorvex serves here as a plain launcher: with binary set it starts convert in the same
    // directory instead of torvex.
    run.binary = convert;
    const RunResult drawn = runTorvex(
        {"DEMO_00.BMP", "-fill", "rgb(0,0,0)", "-draw", "rectangle 8,8 23,15", "BMP3:DEMO_00.BMP"}, run);
    ASSERT_EQ(drawn.exitStatus, 0) << drawn.errors;
    const RunResult put = runTorvexPack({"picture", "DEMO_00.BMP", "--into", "DEMO_00.BIN"}, inDirectory(dir));
    ASSERT_EQ(put.exitStatus, 0) << put.errors;
    EXPECT_EQ(readFile(dir / "DEMO_00.BAK"), decodedPicture);
  }

  // Built with or without ImageMagick; without it, entry 0 is the picture as extracted and the
  // text is the only change.
  const RunResult built =
      runTorvexPack({"build", "NEW.ARC", "DEMO_00.BIN", "DEMO_01.BIN", "DEMO_02.BIN", "--like", "DEMO.ARC"}, inDirectory(dir));
  ASSERT_EQ(built.exitStatus, 0) << built.errors;
  const pack::ArchiveListing original = listed(dir / "DEMO.ARC");
  const pack::ArchiveListing rebuilt = listed(dir / "NEW.ARC");
  EXPECT_EQ(rebuilt.size, original.size);
  ASSERT_EQ(rebuilt.entries.size(), original.entries.size());
  for (std::size_t k = 0; k < original.entries.size(); ++k) {
    EXPECT_EQ(rebuilt.entries[k].offset, original.entries[k].offset);
    EXPECT_EQ(rebuilt.entries[k].kind, original.entries[k].kind);
  }
  makeDirectories(dir / "out");
  ASSERT_EQ(runTorvex({"NEW.ARC", "out/"}, inDirectory(dir)).exitStatus, 0);
  EXPECT_EQ(readFile(dir / "out/NEW_02.BIN"), text);
  EXPECT_TRUE(readFile(dir / "out/NEW_01.BMP") == members);
  // Placed behind the checks that need no picture edit, so these count on every machine.
  // GTEST_SKIP leaves the test here.
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed: the picture steps were left out";

  // The rectangle's pixels show black, every other pixel and the palette are as they were.
  const std::optional<BmpPicture> before = parseBmp(picture);
  const std::optional<BmpPicture> after = parseBmp(readFile(dir / "out/NEW_00.BMP"));
  ASSERT_TRUE(before && after);
  // The loops below run over a fixed 64 by 48 pixels, so the size has to be settled before the
  // rows are indexed.
  ASSERT_EQ(after->width, 64);
  ASSERT_EQ(after->height, 48);
  EXPECT_EQ(after->colorTable, before->colorTable);
  int changed = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The cast matters where char is signed: a palette index of 200 would otherwise turn
      // negative.
      const auto index = [x, y](const BmpPicture& bmp) {
        return static_cast<uint8_t>(bmp.rowsTopDown[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
      };
      // Both corners of the rectangle belong to it, which makes 16 by 8, or 128 pixels.
      if (x >= 8 && x <= 23 && y >= 8 && y <= 15) {
        // A palette entry takes four bytes, the first three of them the colour: index 5 is looked
        // up at bytes 20 to 22. The colour is compared and not the index, since a palette may hold
        // black more than once.
        EXPECT_EQ(after->colorTable.substr(index(*after) * 4u, 3), std::string(3, '\0')) << x << "," << y;
      } else {
        EXPECT_EQ(index(*after), index(*before)) << x << "," << y;
      }
      changed += index(*after) != index(*before) ? 1 : 0;
    }
  }
  // Without this the test would also pass if the edit had never reached the archive and the area
  // had been black all along.
  EXPECT_GT(changed, 0);
}

// ---- Safety ----

TEST(BuildSafety, ExistingOutIsKeptAsBak) {
  ScratchDir dir;
  writeFile(dir / "GAME.ARC", "the old archive");
  writeFile(dir / "GAME.BAK", "an older backup");
  const std::vector<std::string> arguments = buildArguments(dir, {"new entry"}, "GAME.ARC");
  ASSERT_EQ(runTorvexPack(arguments, inDirectory(dir)).exitStatus, 0);
  // The backup made by this build takes the place of the older one; only the latest previous
  // archive is kept.
  EXPECT_EQ(readFile(dir / "GAME.BAK"), "the old archive");
  EXPECT_EQ(extracted(dir / "GAME.ARC"), std::vector<std::string>{"new entry"});
  EXPECT_FALSE(pathExists(dir / "GAME.$$$"));
}

struct RefusalCase {
  const char* name;
  std::function<void(const ScratchDir&)> prepare;
  std::vector<std::string> arguments;
  int status;
  std::string error;  // a part of standard error
};

std::vector<RefusalCase> refusalCases() {
  const auto files = [](const ScratchDir& dir) {
    writeFile(dir / "A.DAT", "first");
    writeFile(dir / "B.DAT", "second");
    // Two entries, to match the two files of the case that uses it with --like, so that a wrong
    // count cannot be what gets that build refused.
    writeFile(dir / "ORIG.ARC", archiveOf({"x", "y"}));
  };
  // Problems with the files end with status 1, problems with the command line itself with 2. The
  // cases run after this function has returned, so the lambdas capture files by value.
  return {
      {"OutIsAFile", files, {"build", "B.DAT", "A.DAT", "B.DAT"}, 1, "B.DAT is also an input"},
      {"OutIsAFileThroughAnotherPath", files, {"build", "./A.DAT", "A.DAT"}, 1, "is also an input"},
      {"OutIsAHardLinkToAFile",
       [files](const ScratchDir& dir) {
         files(dir);
         // A hard link has a name of its own, so comparing paths would not reveal it; only the
         // identity of the file does.
         ASSERT_EQ(link((dir / "A.DAT").c_str(), (dir / "LINK.ARC").c_str()), 0);
       },
       {"build", "LINK.ARC", "A.DAT", "B.DAT"}, 1, "LINK.ARC is also an input"},
      {"OutIsTheOriginal", files, {"build", "ORIG.ARC", "A.DAT", "B.DAT", "--like", "ORIG.ARC"}, 1,
       "ORIG.ARC is also an input"},
      {"MissingInput", files, {"build", "NEW.ARC", "A.DAT", "NOPE.DAT"}, 1, "cannot open NOPE.DAT"},
      {"DirectoryAsInput",
       [files](const ScratchDir& dir) {
         files(dir);
         makeDirectories(dir / "SUB");
       },
       {"build", "NEW.ARC", "SUB"}, 1, "cannot open SUB"},
      {"OutIsABackupName",
       [files](const ScratchDir& dir) {
         files(dir);
         // The backup's name is OUT with its extension changed to .BAK, as GAME.ARC gives
         // GAME.BAK. For this OUT the two would be the same file.
         writeFile(dir / "OLD.BAK", "an archive kept by hand");
       },
       {"build", "OLD.BAK", "A.DAT"}, 1, "OLD.BAK has the extension .BAK"},
      {"NoFile", files, {"build", "NEW.ARC"}, 2, "FILE is required"},
      {"BadJobs", files, {"build", "NEW.ARC", "A.DAT", "--jobs", "0"}, 2, "--jobs"},
  };
}

class BuildRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BuildRefusal, TouchesNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  c.prepare(dir);
  // The snapshot holds names and contents, so a file that was added, removed or changed would make
  // the comparison at the end fail.
  const auto before = snapshotTree(dir.path());
  const RunResult result = runTorvexPack(c.arguments, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeping the old GAME.ARC as GAME.BAK would overwrite the very file the build reads, so it has to
// be refused before either is touched.
TEST(BuildSafety, BackupNameThatIsAnInputIsRefused) {
  ScratchDir dir;
  writeFile(dir / "GAME.BAK", "an input");
  writeFile(dir / "GAME.ARC", "old");
  const auto before = snapshotTree(dir.path());
  const RunResult result = runTorvexPack({"build", "GAME.ARC", "GAME.BAK"}, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errors.find("GAME.BAK, which the build needs, is also an input"), std::string::npos)
      << result.errors;
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

TEST(PackCommandLine, HelpAndVersionGoToStandardOutput) {
  // The first list spells out its type because the loop deduces the element type from it; bare
  // braces alone would not give one.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"--version"}, {"build", "--help"}, {"list", "--help"}}) {
    const RunResult result = runTorvexPack(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output, "");
    EXPECT_EQ(result.errors, "");
  }
  // The unknown option stands before OUT and the input, and its complaint belongs on standard
  // error alone.
  const RunResult unknown = runTorvexPack({"build", "--fast", "OUT.ARC", "A"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(unknown.output, "");
  EXPECT_NE(unknown.errors, "");
}

}  // namespace
}  // namespace torvex::test
