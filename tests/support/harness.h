// End-to-end test harness: scratch directory trees, the real torvex binary run in them, and
// the files left behind read back whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test {

// A fresh directory under the system's temporary location, removed with everything in it
// when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void makeDirectories(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);

// Every regular file below root, by its path relative to root ("out/A.BMP"), with its bytes.
// Symbolic links are listed with the text "->" and their target.
std::map<std::string, std::string> snapshotTree(const std::string& root);

// The tree (a snapshotTree) holds exactly the expected files with their bytes. Each
// difference is one test failure, told by name and size (and, for small files, by the
// bytes), never by dumping the bytes of a large file.
void expectTree(const std::map<std::string, std::string>& actual,
                const std::map<std::string, std::string>& expected);

// The binary the end-to-end tests run: TORVEX_TEST_BINARY when set (torvex.exe, for one),
// else the torvex built with the tests. TORVEX_TEST_LAUNCHER, when set, names a program
// that runs it, with words of its own separated by spaces ("/usr/bin/wine").
std::string torvexBinary();
std::vector<std::string> torvexLauncher();
// The same for torvex-pack: TORVEX_TEST_PACK_BINARY when set (torvex-pack.exe), else the
// torvex-pack built with the tests, run through the same launcher.
std::string torvexPackBinary();
// True when the binary under test is built for Windows (run under wine): names on disk and
// on the command line are then wine's UTF-8 form of the tool's Shift_JIS names, wine sets
// TMP and TEMP itself, and there are no POSIX modes, signals or symbolic links to test.
bool testingWindowsBinary();
bool testingWindowsPackBinary();
// A Shift_JIS name (or path, or argument) as the binary under test meets it from outside:
// unchanged for the Linux binary, in UTF-8 for the Windows one (wine keeps names in the
// host's UTF-8 and hands them to the tool as wide characters).
std::string hostName(const std::string& shiftJis);
// The same for the torvex-pack under test.
std::string packHostName(const std::string& shiftJis);
// Shift_JIS bytes (code page 932) in UTF-8, as a UTF-8 locale names files.
std::string utf8Of(const std::string& shiftJis);

// Skips the test, with the reason, when the binary under test is built for Windows (the
// second: when torvex-pack is).
#define TORVEX_SKIP_FOR_WINDOWS_BINARY(reason)                   \
  do {                                                           \
    if (::torvex::test::testingWindowsBinary()) GTEST_SKIP() << (reason); \
  } while (false)
#define TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY(reason)                   \
  do {                                                                \
    if (::torvex::test::testingWindowsPackBinary()) GTEST_SKIP() << (reason); \
  } while (false)

struct RunOptions {
  std::string workingDirectory;  // empty: the current one
  // Environment changes: a value sets the variable, nullopt removes it. Everything else is
  // inherited, but TMP, TEMP, TMPDIR,
  // TORVEX_CONSOLE and TORVEX_NOTES are removed unless named here, and the Linux binary runs
  // under LC_ALL=C (names taken as bytes) unless LC_ALL, LC_CTYPE or LANG is named here.
  std::map<std::string, std::optional<std::string>> environment;
  std::string standardInput;  // bytes fed on standard input, which is then closed
  std::string binary;         // empty: torvexBinary(), through torvexLauncher()
  // When not 0, this signal is sent to the tool once, as soon as its standard output holds
  // signalWhenOutputShows.
  int signal = 0;
  std::string signalWhenOutputShows;
  // The signal goes this long after the output showed the text.
  int signalDelayMicroseconds = 0;
  // When the tests run as root, the tool runs as the user nobody instead, so that permission
  // bits stop it as they stop any user (the working directory must let nobody in).
  bool withoutPrivileges = false;
  // Standard output a pseudo-terminal (in raw mode, so its bytes arrive unchanged) instead
  // of a pipe.
  bool terminal = false;
};

// Options that run the tool in the directory and change nothing else.
inline RunOptions inDirectory(const ScratchDir& dir) {
  RunOptions options;
  options.workingDirectory = dir.path();
  return options;
}

struct RunResult {
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
  int exitStatus = -1;  // the process's exit status, or 128 + signal number
  std::size_t outputWhenSignalled = 0;  // bytes of output read when the signal was sent
  bool signalled = false;
};

RunResult runTorvex(const std::vector<std::string>& arguments, const RunOptions& options = {});
// torvexPackBinary() through torvexLauncher(), its standard error captured.
RunResult runTorvexPack(const std::vector<std::string>& arguments, RunOptions options = {});

// Bytes from a list of values 0-255, for hand-written vectors.
std::string bytes(std::initializer_list<int> values);

}  // namespace torvex::test
