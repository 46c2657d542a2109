// repack --patch with the real binary: the patch made beside OUT, applied to the original by
// torvex-pack apply, gives OUT byte for byte (an archive edited in its data and its pictures,
// relaid, left alone; a BMP sequence; a raw image), its size follows what changed, and a
// patch that cannot be made, or that would take another file's name, leaves every file as
// it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "pack/pack_fixtures.h"
#include "pack/repack_command.h"
#include "support/fault_host.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

bool havePillow() {
  RunOptions run;
  run.binary = PYTHON;
  return pathExists(PYTHON) && runTorvex({"-c", "import PIL"}, run).exitStatus == 0;
}

// The picture's top left pixel given the value of another pixel that differs from it: a
// colour (or index) the picture has, so that it maps back to one palette index.
void editPixel(const std::string& png) {
  RunOptions run;
  run.binary = PYTHON;
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
      "first = im.getpixel((0, 0))\n"
      "other = next(im.getpixel((x, y)) for y in range(im.height) for x in range(im.width) "
      "if im.getpixel((x, y)) != first)\n"
      "im.putpixel((0, 0), other); im.save(sys.argv[1])\n";
  ASSERT_EQ(runTorvex({"-c", script, png}, run).exitStatus, 0) << png;
}

// What a patch may cost beyond the bytes it changes: per range, a command or record and a
// few equal bytes carried with it; once, its header and footer (a PPF's description).
constexpr std::size_t PER_RANGE = 16;
constexpr std::size_t FIXED = 80;

// repack DIR -o OUT --patch PATCH ran, said the patch's line, and the patch applied to the
// original gives OUT byte for byte. The patch's bytes.
std::string expectPatchGivesOut(const ScratchDir& dir, const std::string& folder, const std::string& original,
                                const std::string& out, const std::string& patch, std::vector<std::string> options) {
  options.insert(options.begin(), {"repack", folder, "-o", out, "--patch", patch});
  const RunResult repack = runTorvexPack(options, inDirectory(dir));
  EXPECT_EQ(repack.exitStatus, 0) << repack.errors;
  const std::string patchBytes = readFile(dir / patch);
  EXPECT_NE(repack.output.find("patch " + patch + ": " + withThousands(static_cast<int64_t>(patchBytes.size())) + " bytes ("),
            std::string::npos)
      << repack.output;
  const RunResult apply = runTorvexPack({"apply", patch, original, "-o", "CHECK.BIN"}, inDirectory(dir));
  EXPECT_EQ(apply.exitStatus, 0) << apply.errors;
  EXPECT_TRUE(readFile(dir / "CHECK.BIN") == readFile(dir / out)) << patch;
  return patchBytes;
}

// Both formats over a file whose size repack keeps: each patch gives OUT, and its size is
// within the bound of the bytes that changed.
void expectBothFormats(const ScratchDir& dir, const std::string& folder, const std::string& original,
                       std::vector<std::string> options = {}) {
  for (const char* patch : {"FIX.bps", "FIX.ppf"}) {
    SCOPED_TRACE(patch);
    const std::string bytes = expectPatchGivesOut(dir, folder, original, "NEW.BIN", patch, options);
    const Difference d = differenceOf(readFile(dir / original), readFile(dir / "NEW.BIN"));
    EXPECT_LE(bytes.size(), d.bytes + PER_RANGE * d.ranges + FIXED) << d.bytes << " bytes in " << d.ranges;
  }
}

// examples/DEMO.ARC unpacked as DEMO/ in a fresh folder.
struct Demo {
  ScratchDir dir;
  Demo() {
    writeFile(dir / "DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"));
    EXPECT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  }
};

void overwrite(const std::string& path, std::size_t at, const std::string& bytes) {
  std::string data = readFile(path);
  data.replace(at, bytes.size(), bytes);
  writeFile(path, data);
}

TEST(RepackPatch, ArchiveEditedOrNotGivesOutInBothFormats) {
  struct Case {
    const char* name;
    std::function<void(const Demo&)> edit;
    bool needsPillow;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"nothing edited", [](const Demo&) {}, false, {}},
      {"data edited", [](const Demo& d) { overwrite(d.dir / "DEMO/DEMO_02.BIN", 10, "XYZ"); }, false, {}},
      {"picture edited", [](const Demo& d) { editPixel(d.dir / "DEMO/DEMO_01_01.png"); }, true, {}},
      {"data edited, relaid in place", [](const Demo& d) { overwrite(d.dir / "DEMO/DEMO_00.BIN", 0, "ab"); }, false,
       {"--relayout"}},
  };
  const bool pillow = havePillow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsPillow && !pillow) continue;
    Demo demo;
    c.edit(demo);
    expectBothFormats(demo.dir, "DEMO", "DEMO.ARC", c.options);
  }
}

TEST(RepackPatch, NothingEditedMakesAPatchOfNoChange) {
  Demo demo;
  const RunResult run = runTorvexPack({"repack", "DEMO", "-o", "NEW.ARC", "--patch", "SAME.bps", "--json"},
                                      inDirectory(demo.dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const nlohmann::json patch = nlohmann::json::parse(run.output)["patch"];
  EXPECT_EQ(patch["file"], "SAME.bps");
  EXPECT_EQ(patch["format"], "bps");
  EXPECT_EQ(patch["changedRanges"], 0);
  EXPECT_EQ(patch["bytes"], readFile(demo.dir / "SAME.bps").size());
  EXPECT_LE(readFile(demo.dir / "SAME.bps").size(), 32u);
}

// An entry grown past its sectors moves the ones after it: they go as copies from their old
// place, so the patch holds little more than the grown entry.
TEST(RepackPatch, RelaidArchiveCopiesTheMovedEntries) {
  Demo demo;
  const std::string grown = randomBytes(5000, 7);
  writeFile(demo.dir / "DEMO/DEMO_00.BIN", grown);
  const std::string patch = expectPatchGivesOut(demo.dir, "DEMO", "DEMO.ARC", "NEW.ARC", "GROWN.bps", {"--relayout"});
  const std::size_t out = readFile(demo.dir / "NEW.ARC").size();
  EXPECT_GT(out, readFile(demo.dir / "DEMO.ARC").size());
  // The grown entry's code (random bytes code a little longer), with nothing of the moved ones.
  EXPECT_LE(patch.size(), grown.size() + grown.size() / 8 + 2 * PER_RANGE + FIXED);
}

TEST(RepackPatch, PictureFilesGiveOutInBothFormats) {
  if (!havePillow()) GTEST_SKIP() << "Python's Pillow is not installed for " << PYTHON;
  {
    SCOPED_TRACE("BMP sequence");
    ScratchDir dir;
    writeFile(dir / "PICS.BMP", buildBmpSequence({buildBmpMember({.width = 20, .height = 10, .seed = 1}),
                                                  buildBmpMember({.width = 7, .height = 5, .seed = 2})}));
    ASSERT_EQ(runTorvexPack({"unpack", "PICS.BMP"}, inDirectory(dir)).exitStatus, 0);
    editPixel(dir / "PICS/PICS_01.png");
    expectBothFormats(dir, "PICS", "PICS.BMP");
  }
  {
    SCOPED_TRACE("raw image");
    ScratchDir dir;
    writeFile(dir / "SCREEN.BIN", rawImageFile({rawPicture(30, 20, 1), rawPicture(9, 4, 2)}));
    ASSERT_EQ(runTorvexPack({"unpack", "SCREEN.BIN"}, inDirectory(dir)).exitStatus, 0);
    editPixel(dir / "SCREEN/SCREEN.png");
    editPixel(dir / "SCREEN/SCREEN_01.png");
    expectBothFormats(dir, "SCREEN", "SCREEN.BIN");
  }
}

// Each run writes nothing at all: neither OUT, nor the patch, nor a work file.
TEST(RepackPatch, RefusedOrDryRunLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int exitStatus;
    const char* said;  // in standard error (refused) or standard output
  };
  const std::vector<Case> cases = {
      {"PPF of a grown file", {"-o", "NEW.ARC", "--patch", "GROWN.ppf"}, 1,
       "torvex-pack: --patch GROWN.ppf: a PPF patch cannot change a file's size (the original has 6,144 bytes, the "
       "new file "},
      {"patch named as OUT", {"-o", "NEW.bps", "--patch", "./NEW.bps"}, 1,
       "torvex-pack: --patch ./NEW.bps: it is OUT; name another file; nothing was written\n"},
      {"patch named as the original", {"-o", "NEW.ARC", "--original", "GAME.bps", "--patch", "GAME.bps"}, 1,
       "torvex-pack: --patch GAME.bps: it is the original, GAME.bps; nothing was written\n"},
      {"patch inside DIR", {"-o", "NEW.ARC", "--patch", "DEMO/FIX.bps"}, 1,
       "torvex-pack: --patch DEMO/FIX.bps: it is inside DEMO; name a file outside it; nothing was written\n"},
      {"patch of no format", {"-o", "NEW.ARC", "--patch", "FIX.txt"}, 1,
       "torvex-pack: --patch FIX.txt: name a .bps or a .ppf file; nothing was written\n"},
      {"dry run", {"-o", "NEW.ARC", "--patch", "FIX.bps", "--dry-run"}, 0, "nothing written (--dry-run)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demo demo;
    writeFile(demo.dir / "DEMO/DEMO_00.BIN", randomBytes(5000, 7));
    writeFile(demo.dir / "GAME.bps", readFile(demo.dir / "DEMO.ARC"));
    const auto before = snapshotTree(demo.dir.path());
    std::vector<std::string> arguments = {"repack", "DEMO", "--relayout"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = runTorvexPack(arguments, inDirectory(demo.dir));
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
    EXPECT_NE((c.exitStatus == 0 ? run.output : run.errors).find(c.said), std::string::npos)
        << run.output << run.errors;
    EXPECT_EQ(snapshotTree(demo.dir.path()), before);
  }
}

// In process, each call of a kind that repack --patch makes failed in turn: a run that fails
// leaves every file as it was (no OUT, no patch, no work file); one that gets over it writes
// both. (The patch's rename comes after OUT's, so its failure leaves OUT written.)
TEST(RepackPatch, AFailedCallLeavesNeitherFile) {
  Demo demo;
  overwrite(demo.dir / "DEMO/DEMO_02.BIN", 10, "XYZ");
  const auto before = snapshotTree(demo.dir.path());
  pack::RepackArguments arguments;
  arguments.folder = "DEMO";
  arguments.output = "NEW.ARC";
  arguments.patch = "NEW.bps";
  std::map<HostCall, int> calls;
  {
    FaultHost host(demo.dir.path());
    ASSERT_EQ(pack::runRepackCommand(host, arguments).status, 0);
    for (HostCall kind : {HostCall::createUniqueWork, HostCall::openRead, HostCall::read, HostCall::write,
                          HostCall::close}) {
      calls[kind] = host.calls(kind);
    }
  }
  EXPECT_GT(calls[HostCall::write], 1);
  for (const auto& [kind, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n));
      for (const char* name : {"NEW.ARC", "NEW.bps"}) std::remove((demo.dir / name).c_str());
      FaultHost host(demo.dir.path());
      host.failCall(kind, n);
      if (pack::runRepackCommand(host, arguments).status != 0) {
        EXPECT_EQ(snapshotTree(demo.dir.path()), before);
      } else {
        EXPECT_TRUE(pathExists(demo.dir / "NEW.ARC") && pathExists(demo.dir / "NEW.bps"));
      }
    }
  }
}

}  // namespace
}  // namespace torvex::test
