#include "convert/bmp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "common/bytes.h"
#include "image/bmp_layout.h"
#include "support/bmp_reader.h"
#include "support/fault_host.h"
#include "support/harness.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

using test::FaultHost;
using test::HostCall;
using test::ScratchDir;

uint32_t field32(const std::string& file, std::size_t at) {
  return loadLe32(reinterpret_cast<const uint8_t*>(file.data()) + at);
}
uint16_t field16(const std::string& file, std::size_t at) {
  return loadLe16(reinterpret_cast<const uint8_t*>(file.data()) + at);
}

// A picture buffer as the writer takes it: height rows of the stride, each row its own
// bytes (so that every row can be told apart) followed by zero fill.
std::vector<uint8_t> pictureBuffer(int width, int height) {
  const auto stride = static_cast<std::size_t>(bmpRowStride(width));
  std::vector<uint8_t> buffer(stride * static_cast<std::size_t>(height), 0);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      buffer[stride * row + column] = static_cast<uint8_t>('X' + row * 40 + column % 37);
    }
  }
  return buffer;
}

std::string bufferRow(const std::vector<uint8_t>& buffer, int width, int row) {
  const auto stride = static_cast<std::size_t>(bmpRowStride(width));
  return std::string(reinterpret_cast<const char*>(buffer.data()) + stride * row, stride);
}

struct Written {
  WriteResult result = WriteResult::written;
  std::string console;
};

// Headers, colour table and rows into a fresh file, the way the raw image conversion
// calls the writer; the host may have faults set up.
Written writeThroughWriter(FaultHost& host, const ConversionOptions& options,
                           const std::vector<uint8_t>& buffer, int width, int height,
                           const std::string& palette) {
  Console console{host};
  OutputFile output;
  EXPECT_TRUE(output.create(host, "T.BMP"));
  writeBmpHeaders(options, output, static_cast<int16_t>(width), static_cast<int16_t>(height));
  output.write(palette.data(), palette.size());
  Written written;
  written.result = writeBmpRows(console, options, buffer.data(), output, width, height);
  output.close();
  written.console = host.console;
  return written;
}

ConversionOptions optionsOf(bool doubleLines, bool flipVertical) {
  ConversionOptions options;
  options.doubleLines = doubleLines ? 1 : 0;
  options.flipVertical = flipVertical ? 1 : 0;
  return options;
}

// doubleLines, flipVertical, height, width
using RowOrderCase = std::tuple<bool, bool, int, int>;

class BmpRowOrder : public ::testing::TestWithParam<RowOrderCase> {};

TEST_P(BmpRowOrder, HeadersAndEveryRowInFileOrder) {
  const auto [doubleLines, flip, height, width] = GetParam();
  ScratchDir dir;
  FaultHost host(dir.path());
  const std::vector<uint8_t> buffer = pictureBuffer(width, height);
  const std::string palette = test::rawPalette(9);
  const Written written =
      writeThroughWriter(host, optionsOf(doubleLines, flip), buffer, width, height, palette);
  ASSERT_EQ(written.result, WriteResult::written);
  EXPECT_EQ(written.console, "");

  const std::string file = test::readFile(dir / "T.BMP");
  const int stride = (width + 3) / 4 * 4;
  const int factor = doubleLines ? 2 : 1;
  const std::size_t expectedSize = 1078 + static_cast<std::size_t>(stride) * height * factor;
  ASSERT_EQ(file.size(), expectedSize);

  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(field32(file, 2), expectedSize);
  EXPECT_EQ(field32(file, 6), 0u);  // both reserved fields
  EXPECT_EQ(field32(file, 10), 1078u);
  EXPECT_EQ(field32(file, 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(field32(file, 18)), width);
  EXPECT_EQ(static_cast<int32_t>(field32(file, 22)), height * factor);
  EXPECT_EQ(field16(file, 26), 1);
  EXPECT_EQ(field16(file, 28), 8);
  EXPECT_EQ(file.substr(30, 24), std::string(24, '\0'));  // compression .. important colours
  EXPECT_EQ(file.substr(54, 1024), palette);

  // The stored order of the buffer rows, first stored row (the bottom of the picture as
  // shown) first.
  std::vector<int> stored;
  for (int i = 0; i < height; ++i) {
    const int row = flip ? i : height - 1 - i;
    for (int copy = 0; copy < factor; ++copy) stored.push_back(row);
  }
  for (std::size_t k = 0; k < stored.size(); ++k) {
    EXPECT_EQ(file.substr(1078 + k * stride, stride), bufferRow(buffer, width, stored[k]))
        << "stored row " << k;
  }

  // What a viewer shows: buffer row 0 on top, or at the bottom when flipped.
  std::string error;
  const auto picture = test::parseBmp(file, &error);
  ASSERT_TRUE(picture) << error;
  ASSERT_EQ(picture->rowsTopDown.size(), static_cast<std::size_t>(height * factor));
  for (int shown = 0; shown < height * factor; ++shown) {
    const int row = flip ? height - 1 - shown / factor : shown / factor;
    EXPECT_EQ(picture->rowsTopDown[shown], bufferRow(buffer, width, row)) << "shown row " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OptionsHeightsWidths, BmpRowOrder,
    ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Values(1, 3),
                       ::testing::Values(1, 4, 318, 321)),
    [](const ::testing::TestParamInfo<RowOrderCase>& info) {
      return std::string(std::get<0>(info.param) ? "Doubled" : "Single") +
             (std::get<1>(info.param) ? "Flipped" : "Upright") + "H" +
             std::to_string(std::get<2>(info.param)) + "W" + std::to_string(std::get<3>(info.param));
    });

TEST(BmpFileSize, FullScreenPictureWithAndWithoutDoubling) {
  const struct {
    bool doubleLines;
    bool flip;
    std::size_t size;
  } cases[] = {
      {false, false, 72758}, {true, false, 144438}, {false, true, 72758}, {true, true, 144438}};
  const std::vector<uint8_t> buffer = pictureBuffer(320, 224);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "doubleLines " << c.doubleLines << " flip " << c.flip);
    ScratchDir dir;
    FaultHost host(dir.path());
    const Written written = writeThroughWriter(host, optionsOf(c.doubleLines, c.flip), buffer,
                                               320, 224, test::rawPalette(1));
    ASSERT_EQ(written.result, WriteResult::written);
    const std::string file = test::readFile(dir / "T.BMP");
    EXPECT_EQ(file.size(), c.size);
    EXPECT_EQ(field32(file, 2), c.size);
  }
}

// A picture larger than the output's buffer, so that rows reach the medium while the
// writer is still at work.
constexpr int BIG_WIDTH = 1024;
constexpr int BIG_HEIGHT = 600;

class BmpRowWriteRefused : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(BmpRowWriteRefused, ReportsOnceAndStops) {
  const auto [doubleLines, flip] = GetParam();
  ScratchDir dir;
  FaultHost host(dir.path());
  // The first transfer to the medium goes through, the second is refused.
  host.failCall(HostCall::write, 2);
  const std::vector<uint8_t> buffer = pictureBuffer(BIG_WIDTH, BIG_HEIGHT);
  const Written written = writeThroughWriter(host, optionsOf(doubleLines, flip), buffer,
                                             BIG_WIDTH, BIG_HEIGHT, test::rawPalette(2));
  EXPECT_EQ(written.result, WriteResult::failed);
  EXPECT_EQ(written.console, messageText(MSG_WRITE_ERROR));
  EXPECT_EQ(host.calls(HostCall::write), 2);

  const std::string file = test::readFile(dir / "T.BMP");
  if (!flip) {
    // Appended rows: what reached the file is the start of the whole picture.
    ScratchDir whole;
    FaultHost healthy(whole.path());
    writeThroughWriter(healthy, optionsOf(doubleLines, flip), buffer, BIG_WIDTH, BIG_HEIGHT,
                       test::rawPalette(2));
    const std::string complete = test::readFile(whole / "T.BMP");
    EXPECT_GT(file.size(), 1078u);
    EXPECT_LT(file.size(), complete.size());
    EXPECT_EQ(file, complete.substr(0, file.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(AllOptions, BmpRowWriteRefused,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace
}  // namespace torvex
