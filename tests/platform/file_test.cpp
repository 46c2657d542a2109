#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex {
namespace {

using test::FaultHost;
using test::HostCall;
using test::ScratchDir;

// Whatever order and positions the writes come in, the file ends up as a plain model of
// positioned writes says, gaps reading as zeros: forward runs, rows written bottom-up from
// the far end, doubled rows, rewrites of earlier bytes, writes larger than the buffer.
TEST(OutputFile, PositionedWritesLandAsAModelSays) {
  std::mt19937 random(1234);
  for (int round = 0; round < 60; ++round) {
    ScratchDir dir;
    FaultHost host(dir.path());
    OutputFile out;
    ASSERT_TRUE(out.create(host, "F"));
    std::string model;
    const int pattern = round % 4;
    int64_t cursor = pattern == 1 ? 3'000'000 : 0;
    for (int op = 0; op < 400; ++op) {
      std::size_t size = 1 + random() % 700;
      if (random() % 50 == 0) size = OutputFile::BUFFER_SIZE + random() % 5000;
      int64_t at;
      switch (pattern) {
        case 0: at = cursor; break;                                                  // forward
        case 1: cursor = std::max<int64_t>(0, cursor - static_cast<int64_t>(size) * 2); at = cursor; break;  // backward
        case 2: at = random() % 2'000'000; break;                                    // anywhere
        default: at = (op % 2 == 0) ? cursor : cursor + static_cast<int64_t>(size); break;  // pairs
      }
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>(1 + random() % 255);
      ASSERT_TRUE(out.seekAbsolute(at));
      ASSERT_EQ(out.write(data.data(), data.size()), data.size());
      if (model.size() < static_cast<std::size_t>(at) + size) model.resize(static_cast<std::size_t>(at) + size, '\0');
      model.replace(static_cast<std::size_t>(at), size, data);
      if (pattern == 0) cursor += static_cast<int64_t>(size);
      if (pattern == 3 && op % 2 == 1) cursor += static_cast<int64_t>(size) * 2;
    }
    ASSERT_TRUE(out.close());
    ASSERT_EQ(test::readFile(dir / "F"), model) << "pattern " << pattern;
  }
}

// A host that copies between files through a block of its own, as a host without such a
// call in its system does.
class BlockCopyHost : public FaultHost {
 public:
  using FaultHost::FaultHost;
  int64_t copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) override {
    return Host::copyAt(from, fromOffset, to, toOffset, size);
  }
};

// Copies from another file between buffered writes land where they were asked to, before
// and behind bytes still buffered, over earlier writes and past the end; a copy that runs
// past the end of its source copies what there is. Through the system's copy and through a
// block alike.
TEST(OutputFile, CopiesFromAnotherFileLandAmongWrites) {
  for (const bool systemCopy : {true, false}) {
    ScratchDir dir;
    std::mt19937 random(77);
    std::string source(300'000, '\0');
    for (char& c : source) c = static_cast<char>(random());
    test::writeFile(dir / "S", source);
    FaultHost posix(dir.path());
    BlockCopyHost block(dir.path());
    Host& host = systemCopy ? static_cast<Host&>(posix) : static_cast<Host&>(block);
    InputFile in;
    ASSERT_TRUE(in.open(host, "S"));
    OutputFile out;
    ASSERT_TRUE(out.create(host, "F"));
    std::string model;
    const auto put = [&](int64_t at, const std::string& bytes) {
      if (model.size() < static_cast<std::size_t>(at) + bytes.size()) model.resize(static_cast<std::size_t>(at) + bytes.size(), '\0');
      model.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
    };
    const auto write = [&](int64_t at, std::size_t size, char c) {
      ASSERT_TRUE(out.seekAbsolute(at));
      ASSERT_EQ(out.write(std::string(size, c).data(), size), size);
      put(at, std::string(size, c));
    };
    const auto copy = [&](int64_t at, int64_t from, int64_t size) {
      ASSERT_TRUE(out.seekAbsolute(at));
      const int64_t expected = std::min<int64_t>(size, static_cast<int64_t>(source.size()) - from);
      ASSERT_EQ(out.copyFrom(in, from, size), expected);
      EXPECT_EQ(out.position(), at + expected);
      put(at, source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(expected)));
    };
    write(0, 100, 'a');
    copy(100, 5, 70'000);          // right behind bytes still buffered
    write(70'100, 50, 'b');        // an append after the copy
    copy(200'000, 1000, 150'000);  // past the end, leaving a gap
    write(150, 20, 'c');           // over copied bytes
    copy(60, 299'990, 100);        // runs past the end of the source: 10 bytes
    write(350'000 - 10, 10, 'd');
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(test::readFile(dir / "F") == model) << (systemCopy ? "system copy" : "block copy");
    if (systemCopy) {
      EXPECT_GT(posix.calls(HostCall::copy), 0);
    }
  }
}

TEST(OutputFile, BuffersWritesIntoFewSystemCalls) {
  ScratchDir dir;
  FaultHost host(dir.path());
  OutputFile out;
  ASSERT_TRUE(out.create(host, "F"));
  const std::string row(320, 'r');
  // 600 rows written bottom-up, each placed absolutely: 192,000 bytes, one buffer.
  for (int r = 599; r >= 0; --r) {
    out.seekAbsolute(54 + 320 * r);
    out.write(row.data(), row.size());
  }
  out.seekAbsolute(0);
  out.write(std::string(54, 'h').data(), 54);
  ASSERT_TRUE(out.close());
  EXPECT_LE(host.calls(HostCall::write), 2);
  EXPECT_EQ(test::readFile(dir / "F"), std::string(54, 'h') + std::string(192000, 'r'));
}

TEST(OutputFile, RefusedDataShowsAtALaterWriteOrAtClose) {
  ScratchDir dir;
  {
    FaultHost host(dir.path());
    host.failFrom(HostCall::write, 1);
    OutputFile out;
    ASSERT_TRUE(out.create(host, "SMALL"));
    EXPECT_EQ(out.write("abc", 3), 3u);  // buffered
    EXPECT_FALSE(out.close());           // the refusal is not lost
    EXPECT_EQ(host.openDescriptors(), 0);
  }
  {
    FaultHost host(dir.path());
    host.failFrom(HostCall::write, 1);
    OutputFile out;
    ASSERT_TRUE(out.create(host, "BIG"));
    const std::string chunk(1000, 'x');
    std::size_t accepted = chunk.size();
    int writes = 0;
    while (accepted == chunk.size() && writes < 10'000) {
      accepted = out.write(chunk.data(), chunk.size());
      ++writes;
    }
    EXPECT_LT(accepted, chunk.size());
    EXPECT_LE(writes * chunk.size(), OutputFile::BUFFER_SIZE + chunk.size());
    EXPECT_EQ(out.write("y", 1), 0u);  // nothing more is accepted
    EXPECT_FALSE(out.close());
  }
}

TEST(OutputFile, CloseReportsAFailedClose) {
  ScratchDir dir;
  FaultHost host(dir.path());
  host.failCall(HostCall::close, 1);
  OutputFile out;
  ASSERT_TRUE(out.create(host, "F"));
  out.write("abc", 3);
  EXPECT_FALSE(out.close());
}

TEST(InputFile, ReadsBytesBlocksAndSeeksAcrossTheBuffer) {
  ScratchDir dir;
  std::string contents(3 * InputFile::BUFFER_SIZE + 77, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 251);
  test::writeFile(dir / "F", contents);
  FaultHost host(dir.path());
  InputFile in;
  ASSERT_TRUE(in.open(host, "F"));
  std::mt19937 random(99);
  int64_t position = 0;
  for (int op = 0; op < 3000; ++op) {
    switch (random() % 4) {
      case 0: {
        const int byte = in.getByte();
        if (position < static_cast<int64_t>(contents.size())) {
          ASSERT_EQ(byte, static_cast<unsigned char>(contents[position]));
          ++position;
        } else {
          ASSERT_EQ(byte, -1);
        }
        break;
      }
      case 1: {
        const std::size_t want = random() % (InputFile::BUFFER_SIZE + 500);
        std::string got(want, '\0');
        const std::size_t n = in.read(got.data(), want);
        const std::size_t left = position < static_cast<int64_t>(contents.size()) ? contents.size() - position : 0;
        ASSERT_EQ(n, std::min(want, left));
        ASSERT_EQ(got.substr(0, n), contents.substr(static_cast<std::size_t>(std::min<int64_t>(position, contents.size())), n));
        position += static_cast<int64_t>(n);
        break;
      }
      case 2: {
        const int64_t target = random() % (contents.size() + 100);
        ASSERT_TRUE(in.seekAbsolute(target));
        position = target;
        break;
      }
      default: {
        const int64_t delta = static_cast<int64_t>(random() % 20000) - 10000;
        const bool ok = in.seekRelative(delta);
        ASSERT_EQ(ok, position + delta >= 0);
        if (ok) position += delta;
        break;
      }
    }
    ASSERT_EQ(in.position(), position);
  }
  in.close();
  EXPECT_EQ(host.openDescriptors(), 0);
}

TEST(InputFile, ReadErrorLooksLikeTheEndOfTheFile) {
  ScratchDir dir;
  test::writeFile(dir / "F", "abcdef");
  FaultHost host(dir.path());
  host.failCall(HostCall::read, 1);
  InputFile in;
  ASSERT_TRUE(in.open(host, "F"));
  EXPECT_EQ(in.getByte(), -1);
  EXPECT_EQ(in.getByte(), 'a');  // the medium answers again
}

TEST(InputFile, TheEndOnceMetCostsNoFurtherReads) {
  ScratchDir dir;
  test::writeFile(dir / "F", "abcdef");
  FaultHost host(dir.path());
  InputFile in;
  ASSERT_TRUE(in.open(host, "F"));
  char got[16];
  ASSERT_EQ(in.read(got, sizeof got), 6u);
  EXPECT_TRUE(in.atEnd());
  const int calls = host.calls(HostCall::read);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(in.getByte(), -1);
  std::size_t available = 1;
  in.peek(available);
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(in.read(got, sizeof got), 0u);
  ASSERT_TRUE(in.seekAbsolute(100));
  EXPECT_EQ(in.getByte(), -1);
  EXPECT_EQ(host.calls(HostCall::read), calls);
  // Back inside the file, reading goes on as before.
  ASSERT_TRUE(in.seekAbsolute(2));
  EXPECT_FALSE(in.atEnd());
  EXPECT_EQ(in.getByte(), 'c');
  // A read error is no end: after one, atEnd stays false and the medium is asked again.
  InputFile other;
  host.failCall(HostCall::read, host.calls(HostCall::read) + 1);
  ASSERT_TRUE(other.open(host, "F"));
  EXPECT_EQ(other.getByte(), -1);
  EXPECT_FALSE(other.atEnd());
  EXPECT_EQ(other.getByte(), 'a');
}

// Bytes handed over in place (appendSpace, appended) mixed with writes and seeks land as
// plain writes of the same bytes would; the spare bytes the caller scribbled behind them
// never reach the file.
TEST(OutputFile, BytesAppendedInPlaceLandAsWritesWould) {
  std::mt19937 random(4321);
  for (int round = 0; round < 30; ++round) {
    ScratchDir dir;
    FaultHost host(dir.path());
    OutputFile out;
    ASSERT_TRUE(out.create(host, "F"));
    std::string model;
    const auto place = [&model](int64_t at, const std::string& data) {
      if (model.size() < static_cast<std::size_t>(at) + data.size()) {
        model.resize(static_cast<std::size_t>(at) + data.size(), '\0');
      }
      model.replace(static_cast<std::size_t>(at), data.size(), data);
    };
    for (int op = 0; op < 300; ++op) {
      std::string data(1 + random() % 3000, '\0');
      for (char& c : data) c = static_cast<char>(1 + random() % 255);
      const int64_t at = out.position();
      switch (random() % 6) {
        case 0:
        case 1:
        case 2: {
          std::size_t room = 0;
          const std::size_t wanted = random() % 4 == 0 ? OutputFile::BUFFER_SIZE : 1 + random() % 600;
          uint8_t* space = out.appendSpace(wanted, room);
          ASSERT_NE(space, nullptr);
          ASSERT_GE(room, wanted);
          std::memset(space, 0xEE, room);  // scratch
          data.resize(std::min(data.size(), room));
          std::memcpy(space, data.data(), data.size());
          out.appended(data.size());
          place(at, data);
          ASSERT_EQ(out.position(), at + static_cast<int64_t>(data.size()));
          break;
        }
        case 3:
          ASSERT_EQ(out.write(data.data(), data.size()), data.size());
          place(at, data);
          ASSERT_EQ(out.position(), at + static_cast<int64_t>(data.size()));
          break;
        case 4:  // a gap, or a step back into written bytes
          ASSERT_TRUE(out.seekAbsolute(std::max<int64_t>(0, at + static_cast<int64_t>(random() % 9000) - 6000)));
          break;
        default:
          ASSERT_TRUE(out.seekAbsolute(static_cast<int64_t>(model.size())));
          break;
      }
    }
    ASSERT_TRUE(out.close());
    ASSERT_EQ(test::readFile(dir / "F"), model) << "round " << round;
  }
}

TEST(OutputFile, AppendSpaceEndsOnceTheMediumRefuses) {
  ScratchDir dir;
  FaultHost host(dir.path());
  host.failFrom(HostCall::write, 1);
  OutputFile out;
  ASSERT_TRUE(out.create(host, "F"));
  std::size_t room = 0;
  uint8_t* space = out.appendSpace(1000, room);
  ASSERT_NE(space, nullptr);
  out.appended(room);  // the buffer is full: the next request writes it out, and is refused
  EXPECT_EQ(out.appendSpace(1000, room), nullptr);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(out.write("y", 1), 0u);
  EXPECT_FALSE(out.close());
}

}  // namespace
}  // namespace torvex
