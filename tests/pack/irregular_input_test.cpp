// Inputs that are not regular files (a pipe, a FIFO, a device): every input of every
// subcommand refuses them at once with a clear line, exit status 1, and writes nothing. A
// FIFO without a writer would otherwise block in open() for ever, a pipe read by position
// would look empty, and /dev/zero would never end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/picture_files.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

struct IrregularCase {
  const char* label;
  std::string script;  // run by /bin/sh in the folder, torvex-pack as $0
  const char* named;   // the input the line names
};

class IrregularInput : public ::testing::TestWithParam<IrregularCase> {};

TEST_P(IrregularInput, IsRefusedAtOnceAndNothingIsWritten) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("pipes, FIFOs and /dev/zero of the POSIX shell");
  const IrregularCase& c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
  EditedBmpLayout layout;
  layout.palette = {0, 0xFFFFFF};
  layout.pixels = std::vector<uint32_t>(8, 1);
  writeFile(dir / "E.BMP", encodeEditedBmp(layout));
  writeFile(dir / "X.BIN", rawImageFile({rawPicture(4, 2, 1)}));
  writeFile(dir / "H.TXT", "hello\n");
  const auto before = snapshotTree(dir.path());
  RunOptions options = inDirectory(dir);
  options.binary = "/bin/sh";
  // timeout ends a run that would block or run on: it is a failure all the same.
  const RunResult run = runTorvex({"-c", "timeout 5 " + c.script, torvexPackBinary()}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.errors;
  EXPECT_EQ(run.errors, std::string("torvex-pack: ") + c.named +
                            " is not a regular file (a pipe, a FIFO or a device); torvex-pack reads regular files "
                            "only\n");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IrregularInput,
    ::testing::Values(IrregularCase{"ListFifo", "\"$0\" list ff", "ff"},
                      IrregularCase{"ListPipe", "cat X.BIN 2>/dev/null | \"$0\" list /dev/stdin", "/dev/stdin"},
                      IrregularCase{"BuildFifo", "\"$0\" build O.ARC H.TXT ff", "ff"},
                      IrregularCase{"BuildPipe", "cat H.TXT 2>/dev/null | \"$0\" build O.ARC /dev/stdin", "/dev/stdin"},
                      IrregularCase{"BuildZero", "\"$0\" build O.ARC /dev/zero", "/dev/zero"},
                      IrregularCase{"BuildLikeFifo", "\"$0\" build O.ARC H.TXT --like ff", "ff"},
                      IrregularCase{"PictureEditedFifo", "\"$0\" picture ff --into X.BIN", "ff"},
                      IrregularCase{"PictureIntoFifo", "\"$0\" picture E.BMP --into ff -o OUT.BIN", "ff"},
                      IrregularCase{"PictureIntoZero", "\"$0\" picture E.BMP --into /dev/zero -o OUT.BIN",
                                    "/dev/zero"}),
    [](const auto& info) { return std::string(info.param.label); });

// An output named as a folder (an existing one, or a name ending in a separator) is refused
// before anything is written: no work file beside it or inside it.
TEST(OutputFolder, IsRefusedBeforeAnythingIsWritten) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("the folder names are POSIX ones");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* named;
  };
  const Case cases[] = {
      {"PictureIntoAFolder", {"picture", "E.BMP", "--into", "X.BIN", "--new-palette", "-o", "odir"}, "odir"},
      {"PictureIntoASeparator", {"picture", "E.BMP", "--into", "X.BIN", "--new-palette", "-o", "odir/"}, "odir/"},
      {"BuildIntoAFolder", {"build", "odir", "X.BIN"}, "odir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    makeDirectories(dir / "odir");
    writeFile(dir / "odir/keep", "k");
    EditedBmpLayout layout;
    layout.palette = {0, 0xFFFFFF};
    layout.pixels = std::vector<uint32_t>(8, 1);
    writeFile(dir / "E.BMP", encodeEditedBmp(layout));
    writeFile(dir / "X.BIN", rawImageFile({rawPicture(4, 2, 1)}));
    const auto before = snapshotTree(dir.path());
    const RunResult run = runTorvexPack(c.arguments, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, std::string("torvex-pack: ") + c.named +
                              " is not a file name for the output (a folder, a pipe, a FIFO or a device); name a "
                              "file\n");
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
}

// repack's OUT that is a FIFO, or a link to a device, is refused before anything is written:
// the node stays as it is, and no backup or work file is made beside it.
TEST(OutputNode, RepackRefusesAFifoOrADeviceAsOut) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("FIFOs and /dev/null of the POSIX host");
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", readFile(std::string(TORVEX_SOURCE_DIR) + "/examples/DEMO.ARC"));
  ASSERT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "nul").c_str()), 0);
  for (const char* out : {"ff", "nul"}) {
    SCOPED_TRACE(out);
    const auto before = snapshotTree(dir.path());
    const RunResult run = runTorvexPack({"repack", "DEMO", "-o", out}, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, std::string("torvex-pack: ") + out +
                              " is not a file name for the output (a folder, a pipe, a FIFO or a device); name a "
                              "file\n");
    EXPECT_EQ(snapshotTree(dir.path()), before);
    struct stat facts {};
    ASSERT_EQ(lstat((dir / out).c_str(), &facts), 0);
    EXPECT_TRUE(std::string(out) == "ff" ? S_ISFIFO(facts.st_mode) : S_ISLNK(facts.st_mode));
  }
}

}  // namespace
}  // namespace torvex::test
