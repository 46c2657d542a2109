// BMP sequence files split into single BMP files: end-to-end runs of the real binary, and
// in-process runs over a host that fails or presses Ctrl-C on demand.
#include "convert/bmp_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "support/bmp_builder.h"
#include "support/bmp_reader.h"
#include "support/fault_host.h"
#include "support/console_text.h"
#include "support/harness.h"
#include "support/le_fields.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

// A test name from a case's text and its place in the table.
std::string caseName(const std::string& text, std::size_t index) {
  std::string name;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  return name + "_" + std::to_string(index);
}

// Every file below the directory is the one expected, and no other is there.
void expectFiles(const ScratchDir& dir, const Files& expected) { expectTree(snapshotTree(dir.path()), expected); }

// Three small members of different shapes, each shorter than a sector.
std::vector<BmpMemberShape> threeShapes() {
  BmpMemberShape a;
  a.width = 8;
  a.height = 4;
  a.seed = 1;
  BmpMemberShape b;
  b.width = 13;  // rows padded to 16 bytes
  b.height = 7;
  b.seed = 2;
  BmpMemberShape c;
  c.width = 3;
  c.height = 2;
  c.bitCount = 24;
  c.blockSize = 0;
  c.seed = 3;
  return {a, b, c};
}

std::vector<std::string> threeMembers() {
  std::vector<std::string> members;
  for (const BmpMemberShape& shape : threeShapes()) members.push_back(buildBmpMember(shape));
  return members;
}

// `count` members of one sector each, told apart by their pixels.
std::vector<std::string> smallMembers(int count) {
  std::vector<std::string> members;
  for (int i = 0; i < count; ++i) {
    BmpMemberShape shape;
    shape.width = 4;
    shape.height = 2;
    shape.blockSize = 16;
    shape.seed = static_cast<uint8_t>(i);
    members.push_back(buildBmpMember(shape));
  }
  return members;
}

// The member as a viewer would show the output: rows reversed for -R, each twice for -A.
std::vector<std::string> expectedShownRows(const BmpPicture& member, bool doubled, bool flipped) {
  std::vector<std::string> shown = member.rowsTopDown;
  if (flipped) shown.assign(member.rowsTopDown.rbegin(), member.rowsTopDown.rend());
  if (!doubled) return shown;
  std::vector<std::string> twice;
  for (const std::string& row : shown) {
    twice.push_back(row);
    twice.push_back(row);
  }
  return twice;
}

std::vector<std::string> withOptions(std::vector<std::string> options, bool doubled, bool flipped) {
  if (doubled) options.push_back("-A");
  if (flipped) options.push_back("-R");
  return options;
}

// Checks an output against its member through the independent reader.
void expectConverted(const std::string& output, const std::string& member, bool doubled, bool flipped) {
  std::string error;
  const auto in = parseBmp(member, &error);
  ASSERT_TRUE(in) << "member: " << error;
  const auto out = parseBmp(output, &error);
  ASSERT_TRUE(out) << "output: " << error;
  EXPECT_EQ(out->width, in->width);
  EXPECT_EQ(out->height, in->height * (doubled ? 2 : 1));
  EXPECT_EQ(out->bitCount, in->bitCount);
  EXPECT_EQ(out->stride, in->stride);
  EXPECT_EQ(out->colorTable, in->colorTable);
  EXPECT_EQ(out->rowsTopDown, expectedShownRows(*in, doubled, flipped));
}

// ---- Members copied whole, named and announced ----

TEST(BmpSequence, ThreeMembersAreCopiedByteForByte) {
  ScratchDir dir;
  const std::vector<std::string> members = threeMembers();
  const std::string sequence = buildBmpSequence(members);
  writeFile(dir / "PICS.BIN", sequence);

  const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP") + line("PICS_02.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  expectFiles(dir, (Files{{"PICS.BIN", sequence},
                   {"PICS.BMP", members[0]},
                   {"PICS_01.BMP", members[1]},
                   {"PICS_02.BMP", members[2]}}));
}

struct RangeCase {
  const char* option;
  std::vector<int> converted;  // member numbers
  std::string afterOpen;       // console after the "open" line
  int exitStatus;
};

std::vector<RangeCase> rangeCases() {
  return {
      {"-N1-1", {1}, line("PICS_01.BMP"), 0},
      {"-N1-9", {1, 2}, line("PICS_01.BMP") + line("PICS_02.BMP"), 0},
      {"-N2", {2}, line("PICS_02.BMP"), 0},
      {"-N0-0", {0}, line("PICS.BMP"), 0},
      {"-N3", {}, rangeHint(0, 2), 1},  // one past the last member
      {"-N5", {}, rangeHint(0, 2), 1},
  };
}

class BmpSequenceRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BmpSequenceRange, SelectsMembersByNumber) {
  const RangeCase& c = GetParam();
  const std::vector<std::string> members = threeMembers();
  const std::string sequence = buildBmpSequence(members);
  const char* const names[] = {"PICS.BMP", "PICS_01.BMP", "PICS_02.BMP"};
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", sequence);
  const RunResult run = runTorvex({c.option, "PICS.BIN"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("PICS.BIN") + c.afterOpen);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  Files expected{{"PICS.BIN", sequence}};
  for (int i : c.converted) expected[names[i]] = members[i];
  expectFiles(dir, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpSequenceRange, ::testing::ValuesIn(rangeCases()),
                         [](const auto& info) { return caseName(info.param.option, info.index); });

struct NameCase {
  const char* input;
  std::vector<std::string> arguments;  // after the input name
  std::vector<std::string> announced;  // per member
  std::vector<std::string> created;    // per member, relative to the scratch directory
};

std::vector<NameCase> nameCases() {
  return {
      // Six bytes of the stem stay in front of a number.
      {"PICTURES.BIN", {}, {"PICTURES.BMP", "PICTUR_01.BMP"}, {"PICTURES.BMP", "PICTUR_01.BMP"}},
      // An .ARC file numbers member 0 too.
      {"PICS.ARC", {}, {"PICS_00.BMP", "PICS_01.BMP"}, {"PICS_00.BMP", "PICS_01.BMP"}},
      {"pics.bin", {}, {"PICS.BMP", "PICS_01.BMP"}, {"PICS.BMP", "PICS_01.BMP"}},
      // The output directory is announced upper-cased but used as typed.
      {"PICS.BIN", {"out/"}, {"OUT/PICS.BMP", "OUT/PICS_01.BMP"}, {"out/PICS.BMP", "out/PICS_01.BMP"}},
  };
}

class BmpSequenceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BmpSequenceNames, FollowStemAndNumber) {
  const NameCase& c = GetParam();
  const std::vector<std::string> members = smallMembers(2);
  const std::string sequence = buildBmpSequence(members);
  ScratchDir dir;
  makeDirectories(dir / "out");
  writeFile(dir / c.input, sequence);
  std::vector<std::string> arguments{c.input};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const RunResult run = runTorvex(arguments, inDirectory(dir));
  EXPECT_EQ(run.output, opened(c.input) + line(c.announced[0]) + line(c.announced[1]));
  EXPECT_EQ(run.exitStatus, 0);
  expectFiles(dir, (Files{{c.input, sequence}, {c.created[0], members[0]}, {c.created[1], members[1]}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpSequenceNames, ::testing::ValuesIn(nameCases()),
                         [](const auto& info) { return caseName(info.param.input, info.index); });

// ---- Row doubling and the vertical flip ----

TEST(BmpSequence, DoubleLinesDoublesA320By240Member) {
  BmpMemberShape shape;
  shape.width = 320;
  shape.height = 240;
  shape.blockSize = 1024;
  const std::string member = buildBmpMember(shape);
  ASSERT_EQ(member.size(), 77878u);
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", buildBmpSequence({member}));

  const RunResult run = runTorvex({"-A", "PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  const std::string output = readFile(dir / "PICS.BMP");
  ASSERT_EQ(output.size(), 154678u);
  EXPECT_EQ(le32At(output, 2), 154678u);
  EXPECT_EQ(le32At(output, 22), 480u);
  // Every other header field and the colour table are the member's.
  std::string header = member.substr(0, 54 + 1024);
  putLe32(header, 2, 154678);
  putLe32(header, 22, 480);
  EXPECT_EQ(output.substr(0, 54 + 1024), header);
  const std::vector<std::string> rows = bmpMemberRows(shape);
  const std::vector<std::string> written = rowsAt(output, 54 + 1024, 320, 480);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(written[2 * r], rows[r]) << "row " << r;
    ASSERT_EQ(written[2 * r + 1], rows[r]) << "row " << r;
  }
}

struct RowOrderCase {
  bool doubled;
  bool flipped;
};

class BmpSequenceRowOrder : public ::testing::TestWithParam<RowOrderCase> {};

// A member larger than the writer's buffer, so that the flipped rows reach the file in
// several pieces, followed by a small one.
TEST_P(BmpSequenceRowOrder, RowsComeInTheOrderTheOptionsAsk) {
  const RowOrderCase c = GetParam();
  BmpMemberShape big;
  big.width = 640;
  big.height = 480;
  big.seed = 5;
  BmpMemberShape small = threeShapes()[1];
  const std::vector<std::string> members{buildBmpMember(big), buildBmpMember(small)};
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", buildBmpSequence(members));

  const RunResult run = runTorvex(withOptions({"PICS.BIN"}, c.doubled, c.flipped), inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  const std::string first = readFile(dir / "PICS.BMP");
  expectConverted(first, members[0], c.doubled, c.flipped);
  expectConverted(readFile(dir / "PICS_01.BMP"), members[1], c.doubled, c.flipped);
  // In file order: the first row stored is the member's last one under -R.
  const std::vector<std::string> rows = bmpMemberRows(big);
  EXPECT_EQ(first.substr(54 + 1024, 640), c.flipped ? rows.back() : rows.front());
}

INSTANTIATE_TEST_SUITE_P(OptionPairs, BmpSequenceRowOrder,
                         ::testing::Values(RowOrderCase{false, false}, RowOrderCase{true, false},
                                           RowOrderCase{false, true}, RowOrderCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.doubled ? "Doubled" : "Single") +
                                  (info.param.flipped ? "Flipped" : "Upright");
                         });

struct BitCountCase {
  const char* name;
  uint16_t bitCount;
  int32_t width;
  uint32_t blockSize;
  uint32_t rowSize;
};

class BmpSequenceBitCount : public ::testing::TestWithParam<BitCountCase> {};

TEST_P(BmpSequenceBitCount, MemberIsCopiedWithItsOwnHeadersAndRows) {
  const BitCountCase c = GetParam();
  BmpMemberShape shape;
  shape.bitCount = c.bitCount;
  shape.width = c.width;
  shape.height = 5;
  shape.blockSize = c.blockSize;
  ASSERT_EQ(bmpRowSize(shape.width, shape.bitCount), c.rowSize);
  const std::string member = buildBmpMember(shape);
  const std::string sequence = buildBmpSequence({member, member});

  {
    ScratchDir dir;
    writeFile(dir / "PICS.BIN", sequence);
    const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));
    EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP"));
    EXPECT_EQ(readFile(dir / "PICS.BMP"), member);
    EXPECT_EQ(readFile(dir / "PICS_01.BMP"), member);
  }
  {
    ScratchDir dir;
    writeFile(dir / "PICS.BIN", sequence);
    const RunResult run = runTorvex({"-A", "-R", "PICS.BIN"}, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 0);
    const std::string output = readFile(dir / "PICS.BMP");
    EXPECT_EQ(output.size(), 54 + c.blockSize + 10 * c.rowSize);
    expectConverted(output, member, true, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BmpSequenceBitCount,
    ::testing::Values(BitCountCase{"OneBitNineWide", 1, 9, 8, 4}, BitCountCase{"FourBitNineWide", 4, 9, 64, 8},
                      BitCountCase{"EightBit318Wide", 8, 318, 1024, 320},
                      // No colour table: the rows follow the headers directly.
                      BitCountCase{"TwentyFourBitFiveWideNoBlock", 24, 5, 0, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Where members lie ----

// A member of `fileSize` bytes: 8-bit rows of 64 bytes, the colour table making up the rest.
std::string memberOfSize(uint32_t fileSize, uint8_t seed) {
  BmpMemberShape shape;
  shape.width = 64;
  shape.height = 80;
  shape.blockSize = fileSize - 54 - 64 * 80;
  shape.seed = seed;
  std::string member = buildBmpMember(shape);
  EXPECT_EQ(member.size(), fileSize);
  return member;
}

TEST(BmpSequence, NextMemberFollowsOnTheSectorAfterTheFileSize) {
  const std::vector<std::string> members{memberOfSize(6144, 1), memberOfSize(6143, 2), smallMembers(1)[0]};
  const std::vector<std::size_t> offsets = bmpSequenceOffsets(members);
  ASSERT_EQ(offsets[1], 8192u);   // a whole sector of fill after an exact multiple
  ASSERT_EQ(offsets[2], 14336u);  // 8192 + 6144
  std::string sequence = buildBmpSequence(members);
  // A member at the very end of the first one must not be taken for the next.
  const std::string decoy = smallMembers(2)[1];
  sequence.replace(6144, decoy.size(), decoy);
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", sequence);

  const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP") + line("PICS_02.BMP"));
  expectFiles(dir, (Files{{"PICS.BIN", sequence},
                   {"PICS.BMP", members[0]},
                   {"PICS_01.BMP", members[1]},
                   {"PICS_02.BMP", members[2]}}));
}

struct EarlyEndCase {
  const char* name;
  uint32_t fileSizeField;  // the member itself is 150 bytes
};

// A member whose rows do not end at its stated size: the next member is looked for where the
// stated size puts it, counted from the member's start, not from where its rows ended.
class BmpSequenceEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(BmpSequenceEarlyEnd, MemberWhoseRowsEndElsewhereKeepsTheNextOne) {
  const EarlyEndCase& c = GetParam();
  BmpMemberShape shape;
  shape.blockSize = 64;
  shape.fileSizeField = c.fileSizeField;
  const std::string first = buildBmpMember(shape);
  ASSERT_EQ(first.size(), 150u);
  const std::vector<std::string> members{first, smallMembers(2)[1]};
  const std::string sequence = buildBmpSequence(members);
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", sequence);

  const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  expectFiles(dir, (Files{{"PICS.BIN", sequence}, {"PICS.BMP", first}, {"PICS_01.BMP", members[1]}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpSequenceEarlyEnd,
                         ::testing::Values(
                             EarlyEndCase{"size says more", 3000},  // next at 4096; from the rows' end it would be 2096
                             EarlyEndCase{"size of zero", 0}),      // next at 2048; from the rows' end it would be 2198
                         [](const auto& info) { return caseName(info.param.name, info.index); });

// ---- Skipping to the first wanted member ----

struct SkipCase {
  int members;
  int damagedAt;  // a member without "BM" there, or -1
  const char* option;
  std::string afterOpen;
  int exitStatus;
  std::vector<int> converted;  // member numbers
};

std::vector<SkipCase> skipCases() {
  const std::string mark = text(MSG_PROGRESS);
  const std::string end = text(MSG_NEWLINE);
  return {
      {26, -1, "-N11", line("S_11.BMP"), 0, {11}},
      {26, -1, "-N12", mark + end + line("S_12.BMP"), 0, {12}},
      {26, -1, "-N24-25", mark + mark + end + line("S_24.BMP") + line("S_25.BMP"), 0, {24, 25}},
      {26, -1, "-N30", mark + mark + end + rangeHint(0, 25), 1, {}},
      // A position without "BM" ends the walk as the end of the file does.
      {3, 1, "-N2", rangeHint(0, 0), 1, {}},
      {3, 1, "-N1", rangeHint(0, 0), 1, {}},
      {20, 13, "-N15", mark + end + rangeHint(0, 12), 1, {}},
  };
}

class BmpSequenceSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(BmpSequenceSkipping, MarksEveryTwelfthMemberAndEndsTheirLine) {
  const SkipCase& c = GetParam();
  std::vector<std::string> members = smallMembers(c.members);
  if (c.damagedAt >= 0) members[c.damagedAt] = withoutSignature(members[c.damagedAt]);
  const std::string sequence = buildBmpSequence(members);
  ScratchDir dir;
  writeFile(dir / "S.BIN", sequence);
  const RunResult run = runTorvex({c.option, "S.BIN"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("S.BIN") + c.afterOpen);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  Files expected{{"S.BIN", sequence}};
  for (int i : c.converted) expected["S_" + std::to_string(i) + ".BMP"] = members[i];
  expectFiles(dir, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpSequenceSkipping, ::testing::ValuesIn(skipCases()),
                         [](const auto& info) { return caseName(info.param.option, info.index); });

// In-process runs of the whole batch over a host that reports Ctrl-C at a chosen poll.
struct BreakCase {
  const char* option;
  int breakAtPoll;
  std::string afterOpen;
  std::vector<std::string> created;
};

TEST(BmpSequenceBreak, CtrlCStopsAtThePollAfterAMember) {
  const std::string mark = text(MSG_PROGRESS);
  const std::vector<std::string> members = smallMembers(14);
  const BreakCase cases[] = {
      // Polls 1 to 12 follow the skipped members 0 to 11; the mark stays on its line.
      {"-N13", 13, mark + text(MSG_ABORTED), {}},
      {"-N13", 12, mark + text(MSG_ABORTED), {}},
      {"-N13", 5, text(MSG_ABORTED), {}},
      // A converted member is complete before the poll; no line end follows the abort.
      {"-N0-9", 1, announced("S.BMP") + text(MSG_ABORTED), {"S.BMP"}},
      {"-N0-9", 2, line("S.BMP") + announced("S_01.BMP") + text(MSG_ABORTED), {"S.BMP", "S_01.BMP"}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " poll " + std::to_string(c.breakAtPoll));
    ScratchDir dir;
    const std::string sequence = buildBmpSequence(members);
    writeFile(dir / "S.BIN", sequence);
    FaultHost host(dir.path());
    host.breakAtPoll(c.breakAtPoll);
    Console console{host};
    const int status = runBatch(parseCommandLine({c.option, "S.BIN"}), host, console);
    EXPECT_EQ(host.console, opened("S.BIN") + c.afterOpen);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(host.openDescriptors(), 0);
    Files expected{{"S.BIN", sequence}};
    for (std::size_t i = 0; i < c.created.size(); ++i) expected[c.created[i]] = members[i];
    expectFiles(dir, expected);
  }
}

// ---- Existing outputs ----

TEST(BmpSequence, ExistingOutputsAreMovedToTheirBackupName) {
  ScratchDir dir;
  const std::vector<std::string> members = smallMembers(2);
  const std::string sequence = buildBmpSequence(members);
  writeFile(dir / "PICS.BIN", sequence);
  writeFile(dir / "PICS.BMP", "previous picture");
  writeFile(dir / "PICS.BAK", "older backup");
  writeFile(dir / "PICS_01.BMP", "previous second picture");

  const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  expectFiles(dir, (Files{{"PICS.BIN", sequence},
                                             {"PICS.BMP", members[0]},
                                             {"PICS.BAK", "previous picture"},
                                             {"PICS_01.BMP", members[1]},
                                             {"PICS_01.BAK", "previous second picture"}}));
}

TEST(BmpSequence, RefusedBackupStopsTheBatchAndKeepsTheOldFile) {
  ScratchDir dir;
  const std::string sequence = buildBmpSequence(smallMembers(2));
  writeFile(dir / "PICS.BIN", sequence);
  writeFile(dir / "Q.BIN", sequence);
  writeFile(dir / "PICS.BMP", "previous picture");
  // A directory of that name can be neither removed nor replaced by the rename.
  makeDirectories(dir / "PICS.BAK");
  writeFile(dir / "PICS.BAK/KEEP", "x");

  const RunResult run = runTorvex({"*.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + announced("PICS.BMP") + withArgument(MSG_RENAME_REFUSED, "PICS.BAK") +
                            text(MSG_WIN95_NOTE));
  EXPECT_EQ(run.exitStatus, 1);
  expectFiles(dir, (Files{{"PICS.BIN", sequence},
                                             {"Q.BIN", sequence},
                                             {"PICS.BMP", "previous picture"},
                                             {"PICS.BAK/KEEP", "x"}}));
}

// ---- Damaged files ----

TEST(BmpSequence, FileEndingInsideMemberRowsKeepsThePartialOutput) {
  ScratchDir dir;
  const std::vector<BmpMemberShape> shapes = threeShapes();
  const std::vector<std::string> members = threeMembers();
  const std::size_t start = bmpSequenceOffsets(members)[2];
  const std::size_t rowSize = bmpRowSize(shapes[2].width, shapes[2].bitCount);
  // Member 2 has no colour table; the file ends half-way through its second row.
  const std::string sequence = buildBmpSequence(members).substr(0, start + 54 + rowSize + rowSize / 2);
  writeFile(dir / "PICS.BIN", sequence);
  const std::string other = buildBmpSequence(smallMembers(1));
  writeFile(dir / "Q.BIN", other);

  const RunResult run = runTorvex({"*.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP") + announced("PICS_02.BMP") +
                            text(MSG_READ_ERROR));
  EXPECT_EQ(run.exitStatus, 1);
  expectFiles(dir, (Files{{"PICS.BIN", sequence},
                          {"Q.BIN", other},
                          {"PICS.BMP", members[0]},
                          {"PICS_01.BMP", members[1]},
                          {"PICS_02.BMP", members[2].substr(0, 54 + rowSize)}}));
}

struct DamageCase {
  const char* name;
  // Member 1 of three as it is damaged; `last` cuts the file at its end (nothing follows).
  std::string member;
  bool last;
};

std::string damagedSecondMember(void (*damage)(std::string&)) {
  std::string member = threeMembers()[1];
  damage(member);
  return member;
}

// Headers that no real member has end the sequence quietly, as the end of the file does:
// nothing is written for them or behind them.
std::vector<DamageCase> damageCases() {
  const std::vector<std::string> good = threeMembers();
  return {
      {"no signature", withoutSignature(good[1]), false},
      {"rows inside the headers", damagedSecondMember([](std::string& m) { putLe32(m, 10, 53); }), false},
      {"rows beyond the supported offsets", damagedSecondMember([](std::string& m) { putLe32(m, 10, 32768); }), false},
      {"negative width", damagedSecondMember([](std::string& m) { putLe32(m, 18, 0xFFFFFFFF); }), false},
      {"zero width", damagedSecondMember([](std::string& m) { putLe32(m, 18, 0); }), false},
      {"zero bit count", damagedSecondMember([](std::string& m) { m[28] = m[29] = 0; }), false},
      // 0x7FFFFFFF x 32 bits: rows of 8 GiB.
      {"row longer than a file can be",
       damagedSecondMember([](std::string& m) {
         putLe32(m, 18, 0x7FFFFFFF);
         m[28] = 32;
       }),
       false},
      // 16-byte rows, 2^31 - 1 of them.
      {"rows more than a file can hold", damagedSecondMember([](std::string& m) { putLe32(m, 22, 0x7FFFFFFF); }), false},
      {"information header cut short", good[1].substr(0, 14 + 39), true},
      {"colour table cut short", good[1].substr(0, 54 + 1000), true},
  };
}

class BmpSequenceDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BmpSequenceDamage, MemberWithImpossibleHeadersEndsTheSequenceQuietly) {
  const DamageCase& c = GetParam();
  const std::vector<std::string> good = threeMembers();
  std::string sequence;
  if (c.last) {
    sequence = buildBmpSequence({good[0]}) + c.member;
  } else {
    // Fill behind, so that a block of any supported size could be read whole.
    sequence = buildBmpSequence({good[0], c.member, good[2]}) + std::string(40000, '\xEE');
  }
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", sequence);
  const RunResult run = runTorvex({"PICS.BIN"}, inDirectory(dir));
  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  expectFiles(dir, (Files{{"PICS.BIN", sequence}, {"PICS.BMP", good[0]}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpSequenceDamage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return caseName(info.param.name, info.index); });

TEST(BmpSequence, UnusualButSoundMembersAreCopied) {
  // Pixel rows at the last supported offset: a 32,713-byte block.
  BmpMemberShape farRows;
  farRows.blockSize = 32767 - 54;
  const std::string far = buildBmpMember(farRows);
  // Rows stored top row first (a negative height): no rows are copied, the height field is
  // doubled like any other.
  BmpMemberShape topDown;
  topDown.height = -3;
  topDown.blockSize = 16;
  const std::string down = buildBmpMember(topDown);
  ASSERT_EQ(down.size(), 54u + 16u);
  const std::vector<std::string> members{far, down, smallMembers(1)[0]};
  ScratchDir dir;
  writeFile(dir / "PICS.BIN", buildBmpSequence(members));

  const RunResult run = runTorvex({"-A", "PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP") + line("PICS_02.BMP"));
  EXPECT_EQ(run.exitStatus, 0);
  expectConverted(readFile(dir / "PICS.BMP"), far, true, false);
  std::string downDoubled = down;
  putLe32(downDoubled, 22, static_cast<uint32_t>(-6));
  EXPECT_EQ(readFile(dir / "PICS_01.BMP"), downDoubled);
  expectConverted(readFile(dir / "PICS_02.BMP"), members[2], true, false);
}

// ---- Failures of the medium, in-process ----

struct FaultCase {
  const char* name;
  HostCall call;
  int nth;
  bool fromThenOn;
  std::vector<std::string> options;
  std::string console;                // after "open PICS.BIN"
  std::vector<std::string> remaining;  // outputs of PICS.BIN left, by member
  bool nextFileConverted;
};

// PICS.BIN holds a member of one row (the same under -R), one larger than the writer's
// buffer and a small one; Q.BIN two small members. The host calls are counted over the whole
// batch: each file is opened once, and closed once its converter is done; member 0 reaches
// the disk in one write and one close, member 1 in several writes.
TEST(BmpSequenceFaults, FailuresAreReportedAndFailedOutputsRemoved) {
  BmpMemberShape oneRow;
  oneRow.height = 1;
  BmpMemberShape big;
  big.width = 640;
  big.height = 480;
  const std::vector<std::string> members{buildBmpMember(oneRow), buildBmpMember(big), smallMembers(3)[2]};
  const std::string sequence = buildBmpSequence(members);
  const std::string other = buildBmpSequence(smallMembers(2));
  const std::string writeError = text(MSG_WRITE_ERROR);
  const std::string nextFile = opened("Q.BIN") + line("Q.BMP") + line("Q_01.BMP");
  const FaultCase cases[] = {
      {"input cannot be opened", HostCall::openRead, 1, false, {}, text(MSG_INPUT_OPEN_ERROR), {}, false},
      {"output cannot be created", HostCall::createUniqueWork, 2, false, {},
       line("PICS.BMP") + announced("PICS_01.BMP") + text(MSG_OUTPUT_OPEN_ERROR), {"PICS.BMP"}, true},
      {"row write refused", HostCall::write, 2, false, {},
       line("PICS.BMP") + announced("PICS_01.BMP") + writeError, {"PICS.BMP"}, false},
      {"flipped row write refused", HostCall::write, 2, false, {"-R"},
       line("PICS.BMP") + announced("PICS_01.BMP") + writeError, {"PICS.BMP"}, false},
      // Member 0 reaches the disk at its close only: the refusal shows there.
      {"disk full from the start", HostCall::write, 1, true, {}, announced("PICS.BMP") + writeError, {}, false},
      {"close refused", HostCall::close, 2, false, {},
       line("PICS.BMP") + announced("PICS_01.BMP") + writeError, {"PICS.BMP"}, false},
  };
  const char* const names[] = {"PICS.BMP", "PICS_01.BMP", "PICS_02.BMP"};
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir / "PICS.BIN", sequence);
    writeFile(dir / "Q.BIN", other);
    FaultHost host(dir.path());
    if (c.fromThenOn) {
      host.failFrom(c.call, c.nth);
    } else {
      host.failCall(c.call, c.nth);
    }
    Console console{host};
    std::vector<std::string> words = c.options;
    words.push_back("*.BIN");
    const int status = runBatch(parseCommandLine(words), host, console);

    EXPECT_EQ(host.console, opened("PICS.BIN") + c.console + (c.nextFileConverted ? nextFile : ""));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(host.openDescriptors(), 0);
    Files expected{{"PICS.BIN", sequence}, {"Q.BIN", other}};
    for (const std::string& name : c.remaining) {
      for (int i = 0; i < 3; ++i) {
        if (name == names[i]) expected[name] = members[i];
      }
    }
    if (c.nextFileConverted) {
      expected["Q.BMP"] = smallMembers(2)[0];
      expected["Q_01.BMP"] = smallMembers(2)[1];
    }
    expectFiles(dir, expected);
  }
}

// A row buffer the system will not give: the output keeps its headers and colour table, and
// the batch goes on with the next file. Memory is limited for the one run with `ulimit -v`.
TEST(BmpSequenceFaults, RowBufferThatCannotBeObtainedEndsOnlyThisFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
#endif
  TORVEX_SKIP_FOR_WINDOWS_BINARY("ulimit -v limits a Linux process only");
  ScratchDir dir;
  // One row of 2^28 32-bit pixels: a gibibyte, far over the limit.
  BmpMemberShape huge;
  huge.width = 1 << 28;
  huge.height = 1;
  huge.bitCount = 32;
  huge.blockSize = 8;
  huge.storedRows = 0;
  const std::string big = buildBmpMember(huge);
  ASSERT_EQ(big.size(), 54u + 8u);
  writeFile(dir / "BIG.BIN", buildBmpSequence({big}));
  const std::vector<std::string> members = smallMembers(1);
  writeFile(dir / "PICS.BIN", buildBmpSequence(members));

  RunOptions options;
  options.workingDirectory = dir.path();
  options.binary = "/bin/sh";
  const RunResult run =
      runTorvex({"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", torvexBinary(), "*.BIN"}, options);

  EXPECT_EQ(run.output, opened("BIG.BIN") + announced("BIG.BMP") + text(MSG_NO_MEMORY) + opened("PICS.BIN") +
                            line("PICS.BMP"));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(readFile(dir / "BIG.BMP"), big);
  EXPECT_EQ(readFile(dir / "PICS.BMP"), members[0]);
#endif
}

// ---- A work file of the archive extraction ----

TEST(BmpSequenceFromArchive, WorkFileMembersTakeTheEntryStem) {
  ScratchDir dir;
  std::vector<std::string> members = smallMembers(5);
  const std::string work = buildBmpSequence(members);
  writeFile(dir / "PICTU_03.$$$", work);
  writeFile(dir / "PICTU_03_01.BMP", "previous picture");
  FaultHost host(dir.path());
  Console console{host};
  // -N3 picks entry 3 of the archive; inside the work file it bounds members 0 to 3.
  const CommandLine commandLine = parseCommandLine({"-A", "-N3", "PICTURES.ARC"});
  RunContext run{commandLine.options, commandLine.output, console, host};

  EXPECT_EQ(convertBmpSequence(run, "PICTU_03.$$$", AnnouncedLine::open), Outcome::goOn);

  // Member 0 ends the line the extraction opened with its announcement.
  EXPECT_EQ(host.console, text(MSG_NEWLINE) + line("PICTU_03_01.BMP") + line("PICTU_03_02.BMP") +
                              line("PICTU_03_03.BMP"));
  EXPECT_EQ(host.openDescriptors(), 0);
  const Files files = snapshotTree(dir.path());
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files.at("PICTU_03.$$$"), work);
  EXPECT_EQ(files.at("PICTU_03_01.BAK"), "previous picture");
  const char* const names[] = {"PICTU_03.BMP", "PICTU_03_01.BMP", "PICTU_03_02.BMP", "PICTU_03_03.BMP"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(files.count(names[i]), 1u);
    expectConverted(files.at(names[i]), members[i], true, false);
  }
}

// ---- A member written by an ordinary picture tool ----

TEST(BmpSequence, MemberWrittenByImageMagickConverts) {
  FILE* version = popen("convert -version 2>/dev/null", "r");
  std::string banner;
  if (version != nullptr) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, version) != nullptr) banner += buffer;
    pclose(version);
  }
  // The stand-in installed here names ImageMagick too, in its refusal.
  if (banner.find("Version: ImageMagick") == std::string::npos) GTEST_SKIP() << "no ImageMagick convert";
  ScratchDir dir;
  const std::string command = "cd '" + dir.path() +
                              "' && convert -size 7x5 gradient:red-blue -compress none -type truecolor "
                              "BMP3:M.BMP >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string member = readFile(dir / "M.BMP");
  ASSERT_TRUE(parseBmp(member));
  writeFile(dir / "PICS.BIN", buildBmpSequence({member, member}));

  const RunResult run = runTorvex({"-A", "-R", "PICS.BIN"}, inDirectory(dir));

  EXPECT_EQ(run.output, opened("PICS.BIN") + line("PICS.BMP") + line("PICS_01.BMP"));
  expectConverted(readFile(dir / "PICS.BMP"), member, true, true);
  expectConverted(readFile(dir / "PICS_01.BMP"), member, true, true);
}

}  // namespace
}  // namespace torvex::test
