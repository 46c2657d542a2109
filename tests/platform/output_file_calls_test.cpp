// How many transfers the buffered output needs for the write patterns the converters make:
// every pattern must share the buffer, or a large picture costs a system call per row.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

// Rows placed from the far end towards the start, each written twice in a row (a picture
// stored upside down with every row doubled).
TEST(OutputBuffer, DoubledRowsWrittenBottomUpShareTheBuffer) {
  ScratchDir dir;
  FaultHost host(dir.path());
  OutputFile out;
  ASSERT_TRUE(out.create(host, "F"));
  constexpr int ROWS = 600;
  constexpr int ROW = 320;
  std::string expected(54 + 2 * ROW * ROWS, '\0');
  for (int r = ROWS - 1; r >= 0; --r) {
    const std::string row(ROW, static_cast<char>('a' + r % 26));
    const int at = 54 + 2 * ROW * r;
    out.seekAbsolute(at);
    ASSERT_EQ(out.write(row.data(), row.size()), row.size());
    ASSERT_EQ(out.write(row.data(), row.size()), row.size());
    expected.replace(at, ROW, row);
    expected.replace(at + ROW, ROW, row);
  }
  out.seekAbsolute(0);
  out.write(std::string(54, 'h').data(), 54);
  expected.replace(0, 54, std::string(54, 'h'));
  ASSERT_TRUE(out.close());
  // 384,054 bytes: two buffers' worth, and the header.
  EXPECT_LE(host.calls(HostCall::write), 3);
  EXPECT_EQ(readFile(dir / "F"), expected);
}

}  // namespace
}  // namespace torvex::test
