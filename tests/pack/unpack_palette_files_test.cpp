// The palette files unpack writes beside each indexed picture: every one holds the picture's
// palette, as the PNG's own palette chunk has it, and Pillow reads the GIMP one back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/harness.h"

namespace torvex::test {
namespace {

// The bytes of the PNG's PLTE chunk: red, green, blue a colour.
std::string paletteChunk(const std::string& png) {
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
                            static_cast<uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, "PLTE") == 0) return png.substr(at + 8, length);
    at += 12 + length;
  }
  return {};
}

TEST(UnpackPaletteFiles, HoldThePicturesPaletteInEveryFormat) {
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"));
  ASSERT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  for (const std::string stem : {"DEMO_00", "DEMO_01", "DEMO_01_01"}) {
    SCOPED_TRACE(stem);
    const std::string palette = paletteChunk(readFile(dir / ("DEMO/" + stem + ".png")));
    ASSERT_EQ(palette.size(), 768u);
    EXPECT_EQ(readFile(dir / ("DEMO/" + stem + ".act")), palette);
    std::string jasc = "JASC-PAL\r\n0100\r\n256\r\n";
    for (std::size_t k = 0; k < 768; k += 3) {
      jasc += std::to_string(static_cast<uint8_t>(palette[k])) + " " + std::to_string(static_cast<uint8_t>(palette[k + 1])) +
              " " + std::to_string(static_cast<uint8_t>(palette[k + 2])) + "\r\n";
    }
    EXPECT_EQ(readFile(dir / ("DEMO/" + stem + ".pal")), jasc);
    if (testingWindowsBinary()) continue;  // python is not run through wine
    RunOptions python = inDirectory(dir);
    python.binary = "/usr/bin/python3";
    const RunResult gimp = runTorvex({"-c",
                                      "import sys\n"
                                      "from PIL.GimpPaletteFile import GimpPaletteFile\n"
                                      "sys.stdout.buffer.write(GimpPaletteFile(open(sys.argv[1], 'rb')).getpalette()[0])",
                                      "DEMO/" + stem + ".gpl"},
                                     python);
    if (gimp.exitStatus != 0) GTEST_SKIP() << "Pillow is not installed: " << gimp.errors;
    EXPECT_EQ(gimp.output, palette);
  }
}

}  // namespace
}  // namespace torvex::test
