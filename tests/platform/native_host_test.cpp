// The native host as main gets it: files through makeNativeHost, and the diagnostic output
// going to standard error, beside the console on standard output.
#include "platform/native_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "support/harness.h"

namespace torvex {
namespace {

// What `write` sends to the descriptor while it runs, caught through a pipe.
template <typename Write>
std::string caught(int fd, Write write) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const int saved = dup(fd);
  dup2(ends[1], fd);
  close(ends[1]);
  write();
  dup2(saved, fd);
  close(saved);
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  return bytes;
}

TEST(NativeHost, DiagnosticsGoToStandardErrorAndConsoleTextToStandardOutput) {
  const std::unique_ptr<Host> host = makeNativeHost();
  ASSERT_TRUE(host);
  EXPECT_EQ(caught(STDERR_FILENO, [&] { host->stderrWrite("a\0b\n", 4); }), std::string("a\0b\n", 4));
  EXPECT_EQ(caught(STDOUT_FILENO, [&] { host->consoleWrite("text", 4); }), "text");
}

TEST(NativeHost, ReadsFilesByTheToolsPaths) {
  test::ScratchDir dir;
  test::makeDirectories(dir / "sub");
  test::writeFile(dir / "sub/F.BIN", "bytes");
  const std::unique_ptr<Host> host = makeNativeHost();
  InputFile input;
  // Relative paths are the process's; a '\' separates as '/' does.
  ASSERT_TRUE(input.open(*host, dir.path() + "/sub\\F.BIN"));
  char got[8] = {};
  EXPECT_EQ(input.read(got, sizeof got), 5u);
  EXPECT_EQ(std::string(got, 5), "bytes");
}

}  // namespace
}  // namespace torvex
