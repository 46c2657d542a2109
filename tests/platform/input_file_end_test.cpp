// Reading at the end of a file. A truncated archive entry keeps the decoder reading there
// for every counted byte that is missing, so the end must cost a copy, not a host call.
#include <gtest/gtest.h>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "platform/file.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

using test::FaultHost;
using test::HostCall;
using test::ScratchDir;

TEST(InputFileEnd, ReadsPastTheEndAskTheHostOnce) {
  ScratchDir dir;
  test::writeFile(dir / "F", "abc");
  FaultHost host(dir.path());
  InputFile in;
  ASSERT_TRUE(in.open(host, "F"));
  EXPECT_EQ(in.getByte(), 'a');
  EXPECT_EQ(in.getByte(), 'b');
  EXPECT_EQ(in.getByte(), 'c');
  const int before = host.calls(HostCall::read);
  uint8_t buffer[16];
  std::size_t available = 1;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(in.getByte(), -1);
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0u);
    in.peek(available);
    EXPECT_EQ(available, 0u);
  }
  EXPECT_LE(host.calls(HostCall::read) - before, 1);
  EXPECT_EQ(in.position(), 3);

  // Back inside the file, reading goes on.
  ASSERT_TRUE(in.seekAbsolute(1));
  EXPECT_EQ(in.getByte(), 'b');
}

TEST(InputFileEnd, EntryCutShortDecodesWithoutAHostCallPerMissingByte) {
  ScratchDir dir;
  test::writeFile(dir / "CODED", test::bytes({0xFF, 'A'}));  // claims a million bytes, holds two
  FaultHost host(dir.path());
  InputFile stream;
  ASSERT_TRUE(stream.open(host, "CODED"));
  std::vector<uint8_t> window(WINDOW_SIZE);
  std::vector<uint8_t> out(GROUP_BUFFER_SIZE);
  LzssDecoder decoder;
  InputFileCodedSource coded(stream);
  begin(decoder, window.data(), coded, 1'000'000);
  std::size_t produced = 0;
  while (hasMore(decoder)) produced += static_cast<std::size_t>(decodeGroup(decoder, out.data()));
  // 111,111 groups of a flag byte and eight literals (0xFF once the file has ended), then a
  // lone flag byte.
  EXPECT_EQ(produced, 111'111u * 8u);
  EXPECT_LE(host.calls(HostCall::read), 3);
}

}  // namespace
}  // namespace torvex
