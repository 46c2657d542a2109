// The native host as main gets it: files through makeNativeHost, and the diagnostic output
// going to standard error, beside the console on standard output.
#include "platform/native_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/posix_host.h"
#include "platform/signal_blocked_thread.h"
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

// A failure is told to the thread that met it: a thread that copies or reads beside the
// main one can say why its call failed, and never takes the place of the main thread's.
TEST(PosixHostFailures, AreToldToTheThreadThatMetThem) {
  test::ScratchDir dir;
  test::writeFile(dir / "THERE.BIN", "bytes");
  PosixHost host(dir.path());
  EXPECT_EQ(host.openRead("MAIN.BIN"), -1);
  const std::string mainText = host.lastErrorText();
  EXPECT_EQ(mainText, "cannot open " + dir.path() + "/MAIN.BIN: No such file or directory");
  std::string besideBefore;
  std::string besideText;
  std::thread beside = startSignalBlockedThread([&] {
    besideBefore = host.lastErrorText();
    EXPECT_EQ(host.openRead("BESIDE.BIN"), -1);
    besideText = host.lastErrorText();
  });
  beside.join();
  EXPECT_EQ(besideBefore, "");
  EXPECT_EQ(besideText, "cannot open " + dir.path() + "/BESIDE.BIN: No such file or directory");
  EXPECT_EQ(host.lastErrorText(), mainText);
  // A file opened clears the thread's failure.
  const int fd = host.openRead("THERE.BIN");
  ASSERT_NE(fd, -1);
  EXPECT_EQ(host.lastErrorText(), "");
  host.closeFile(fd);
}

// Where names are converted at the host's edge, the host's texts come back in the tool's
// bytes and go out again as they were, so that they can join the tool's other names.
TEST(PosixHostFailures, TextComesBackInTheToolsBytes) {
  test::ScratchDir dir;
  PosixHost host(dir.path(), true);
  const std::string shiftJis = "\x83\x5C\x83\x74\x83\x67.BIN";  // "ソフト.BIN"
  EXPECT_EQ(host.openRead(shiftJis), -1);
  const std::string told = host.lastErrorText();
  EXPECT_NE(told.find("\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BIN"), std::string::npos) << told;
  const std::string tool = host.textFromSystem(told);
  EXPECT_NE(tool.find(shiftJis), std::string::npos) << tool;
  EXPECT_EQ(host.nameForText(tool), told);
}

}  // namespace
}  // namespace torvex
