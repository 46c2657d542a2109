// Whole files in and out for torvex-pack when the host fails a call: the text names the file
// and gives the host's reason where the host tells one, the tool's own words where it does
// not; no descriptor stays open and no work file is left.
#include "folder/file_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "folder/file_hash.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

struct ReadCase {
  const char* name;
  const char* path;
  HostCall call;  // made to fail (count: none)
  int error;      // the reason the host tells (0: none)
  std::string expected;  // the text, "DIR" standing for the scratch folder
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

std::string withDirectory(std::string text, const std::string& dir) {
  const std::size_t at = text.find("DIR");
  if (at != std::string::npos) text.replace(at, 3, dir);
  return text;
}

class ReadWholeFileFailure : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholeFileFailure, NamesTheFileAndTheHostsReason) {
  const ReadCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "A.BIN", "some bytes");
  FaultHost host(dir.path());
  if (c.call != HostCall::count) {
    host.failCall(c.call, 1);
    host.failWith(c.call, c.error);
  }
  Bytes bytes;
  std::string error;
  EXPECT_FALSE(pack::readWholeFile(host, c.path, bytes, error));
  EXPECT_EQ(error, withDirectory(c.expected, dir.path()));
  EXPECT_EQ(host.openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWholeFileFailure,
    ::testing::Values(
        ReadCase{"Missing", "NOPE.BIN", HostCall::count, 0, "cannot open DIR/NOPE.BIN: No such file or directory"},
        ReadCase{"AFolder", ".", HostCall::count, 0, "cannot open DIR/.: Is a directory"},
        ReadCase{"ReadRefused", "A.BIN", HostCall::read, EIO, "cannot read DIR/A.BIN: Input/output error"},
        ReadCase{"OpenRefused", "A.BIN", HostCall::openRead, EACCES, "cannot open DIR/A.BIN: Permission denied"},
        // A host that tells nothing: the tool's own words.
        ReadCase{"ReadRefusedUntold", "A.BIN", HostCall::read, 0, "cannot read A.BIN"},
        ReadCase{"OpenRefusedUntold", "A.BIN", HostCall::openRead, 0, "cannot open A.BIN"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
  const char* name;
  HostCall call;
  int error;
  std::string prefix;  // the text's start, "DIR" standing for the scratch folder
  std::string suffix;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

class ReplaceFileFailure : public ::testing::TestWithParam<ReplaceCase> {};

// The file at the output's name stays as it was and no work file is left beside it.
TEST_P(ReplaceFileFailure, NamesTheWorkFileAndLeavesTheOutputAsItWas) {
  const ReplaceCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir / "OUT.BIN", "the old output");
  FaultHost host(dir.path());
  host.failCall(c.call, 1);
  host.failWith(c.call, c.error);
  const std::string bytes = "the new output";
  std::string backup;
  std::string error;
  EXPECT_FALSE(pack::replaceFile(host, "OUT.BIN", {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                 backup, error));
  const std::string prefix = withDirectory(c.prefix, dir.path());
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  EXPECT_GE(error.size(), prefix.size() + c.suffix.size()) << error;
  EXPECT_EQ(error.substr(error.size() - std::min(error.size(), c.suffix.size())), c.suffix) << error;
  EXPECT_EQ(snapshotTree(dir.path()), (std::map<std::string, std::string>{{"OUT.BIN", "the old output"}}));
  EXPECT_EQ(host.openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFileFailure,
    ::testing::Values(
        ReplaceCase{"DiskFull", HostCall::write, ENOSPC, "cannot write DIR/OUT-", ".$$$: No space left on device"},
        ReplaceCase{"CloseFails", HostCall::close, EIO, "cannot write DIR/OUT-", ".$$$: Input/output error"},
        ReplaceCase{"CreateRefused", HostCall::createUniqueWork, EROFS, "cannot create DIR/OUT.$$$",
                    ": Read-only file system"},
        ReplaceCase{"DiskFullUntold", HostCall::write, 0, "cannot write the work file OUT-", ".$$$"},
        ReplaceCase{"CreateRefusedUntold", HostCall::createUniqueWork, 0, "cannot create a work file beside OUT.BIN",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A work file that cannot be made beside its output: the folder named where it does not
// exist, else the host's account.
TEST(CannotCreate, NamesTheMissingFolderOrGivesTheHostsAccount) {
  ScratchDir dir;
  FaultHost host(dir.path());
  EXPECT_EQ(pack::cannotCreate(host, "nodir/OUT.ARC"), "cannot create nodir/OUT.ARC: the folder nodir/ does not exist");
  host.failCall(HostCall::createUniqueWork, 1);
  std::string work;
  EXPECT_EQ(host.createUniqueWork("OUT", ".$$$", false, work), -1);
  EXPECT_EQ(pack::cannotCreate(host, "OUT.ARC"), "cannot create OUT.ARC");
  host.failCall(HostCall::createUniqueWork, 2);
  host.failWith(HostCall::createUniqueWork, EROFS);
  EXPECT_EQ(host.createUniqueWork("OUT", ".$$$", false, work), -1);
  EXPECT_EQ(pack::cannotCreate(host, "OUT.ARC"), "cannot create " + dir.path() + "/OUT.$$$: Read-only file system");
}

// Where the original and an earlier output lie before a placing, and where they must be after:
// the original is never lost, also where another run put its output on OUT meanwhile.
struct PlaceCase {
  const char* name;
  std::map<std::string, std::string> before;  // "ORIGINAL" stands for the original's bytes
  const char* originalAt;                     // the file repack checked as the original
  bool linksFail;                             // the file system makes no hard links
  std::map<std::string, std::string> after;   // every file but OUT.ARC, which holds NEW
  bool backupMade;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class PlaceKeepingOriginal : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceKeepingOriginal, NeverLosesTheOriginal) {
  const PlaceCase& c = GetParam();
  const std::string original = "the file that was unpacked";
  ScratchDir dir;
  const auto bytesOf = [&](const std::string& text) { return text == "ORIGINAL" ? original : text; };
  for (const auto& [name, text] : c.before) writeFile(dir / name, bytesOf(text));
  writeFile(dir / "OUT.ARC.work", "NEW");
  FaultHost host(dir.path());
  if (c.linksFail) host.failFrom(HostCall::link, 1);
  pack::KeptOriginal kept{
      .size = static_cast<int64_t>(original.size()),
      .hash = pack::hashBytes({reinterpret_cast<const unsigned char*>(original.data()), original.size()})};
  ASSERT_TRUE(host.fileFacts(c.originalAt, kept.facts));
  std::string backup;
  ASSERT_EQ(pack::placeKeepingOriginal(host, "OUT.ARC.work", "OUT.ARC", &kept, backup), pack::PlaceOutcome::placed);
  std::map<std::string, std::string> expected = {{"OUT.ARC", "NEW"}};
  for (const auto& [name, text] : c.after) expected[name] = bytesOf(text);
  expectTree(snapshotTree(dir.path()), expected);
  EXPECT_EQ(backup, c.backupMade ? "OUT.BAK" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceKeepingOriginal,
    ::testing::Values(
        // The first repack onto the original's name keeps it as the .BAK, linked or copied.
        PlaceCase{"OutputIsTheOriginal", {{"OUT.ARC", "ORIGINAL"}}, "OUT.ARC", false, {{"OUT.BAK", "ORIGINAL"}}, true},
        PlaceCase{"OutputIsTheOriginalWithoutLinks", {{"OUT.ARC", "ORIGINAL"}}, "OUT.ARC", true,
                  {{"OUT.BAK", "ORIGINAL"}}, true},
        // Later repacks, or another run that placed its output first, replace the output
        // and leave the .BAK that holds the original.
        PlaceCase{"BackupIsTheOriginal", {{"OUT.ARC", "FIRST REPACK"}, {"OUT.BAK", "ORIGINAL"}}, "OUT.BAK", false,
                  {{"OUT.BAK", "ORIGINAL"}}, false},
        PlaceCase{"BackupIsACopyOfTheOriginal",
                  {{"OUT.ARC", "FIRST REPACK"}, {"OUT.BAK", "ORIGINAL"}, {"ORIG.ARC", "ORIGINAL"}}, "ORIG.ARC", false,
                  {{"OUT.BAK", "ORIGINAL"}, {"ORIG.ARC", "ORIGINAL"}}, false},
        // The original elsewhere: an output of another name is kept as its .BAK as ever.
        PlaceCase{"OriginalElsewhere", {{"ORIG.ARC", "ORIGINAL"}, {"OUT.ARC", "OLD OUTPUT"}, {"OUT.BAK", "OLDER"}},
                  "ORIG.ARC", false, {{"OUT.BAK", "OLD OUTPUT"}, {"ORIG.ARC", "ORIGINAL"}}, true},
        PlaceCase{"NothingAtTheOutput", {{"ORIG.ARC", "ORIGINAL"}}, "ORIG.ARC", false, {{"ORIG.ARC", "ORIGINAL"}},
                  false}));

}  // namespace
}  // namespace torvex::test
