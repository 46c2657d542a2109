#include "support/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/path.h"

extern char** environ;

namespace torvex::test {

namespace {

void removeTree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        removeTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void snapshotInto(const std::string& root, const std::string& relative,
                  std::map<std::string, std::string>& files) {
  const std::string here = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(here.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat info {};
    if (lstat(full.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      files[rel] = "->" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      snapshotInto(root, rel, files);
    } else if (S_ISREG(info.st_mode)) {
      files[rel] = readFile(full);
    }
  }
  closedir(dir);
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvex-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() { removeTree(path_); }

void makeDirectories(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial.assign(1, '/');
  while (std::getline(parts, piece, '/')) {
    if (piece.empty()) continue;
    partial += piece + "/";
    mkdir(partial.c_str(), 0755);
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::map<std::string, std::string> snapshotTree(const std::string& root) {
  std::map<std::string, std::string> files;
  snapshotInto(root, "", files);
  return files;
}

std::string torvexBinary() {
  const char* chosen = std::getenv("TORVEX_TEST_BINARY");
  return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(TORVEX_BINARY);
}

std::vector<std::string> torvexLauncher() {
  std::vector<std::string> words;
  const char* launcher = std::getenv("TORVEX_TEST_LAUNCHER");
  std::stringstream parts(launcher != nullptr ? launcher : "");
  std::string word;
  while (parts >> word) words.push_back(word);
  return words;
}

std::string torvexPackBinary() {
  const char* chosen = std::getenv("TORVEX_TEST_PACK_BINARY");
  return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(TORVEX_PACK_BINARY);
}

namespace {

bool isWindowsProgram(const std::string& binary) {
  return binary.size() >= 4 && upperAscii(binary.substr(binary.size() - 4)) == ".EXE";
}

}  // namespace

bool testingWindowsBinary() { return isWindowsProgram(torvexBinary()); }

bool testingWindowsPackBinary() { return isWindowsProgram(torvexPackBinary()); }

namespace {

std::string shiftJisAsUtf8(const std::string& shiftJis) {
  iconv_t convert = iconv_open("UTF-8", "CP932");
  if (convert == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 conversion");
  std::string in = shiftJis;
  std::string out(in.size() * 3 + 1, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size();
  std::size_t toLeft = out.size();
  const std::size_t done = iconv(convert, &from, &fromLeft, &to, &toLeft);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("not Shift_JIS: " + shiftJis);
  out.resize(out.size() - toLeft);
  return out;
}

}  // namespace

std::string utf8Of(const std::string& shiftJis) { return shiftJisAsUtf8(shiftJis); }

std::string hostName(const std::string& shiftJis) {
  return testingWindowsBinary() ? shiftJisAsUtf8(shiftJis) : shiftJis;
}

std::string packHostName(const std::string& shiftJis) {
  return testingWindowsPackBinary() ? shiftJisAsUtf8(shiftJis) : shiftJis;
}

void expectTree(const std::map<std::string, std::string>& actual,
                const std::map<std::string, std::string>& expected) {
  for (const auto& [path, bytes] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing: " << path;
    } else if (found->second != bytes) {
      ADD_FAILURE() << "differs: " << path << " (" << found->second.size() << " bytes, expected "
                    << bytes.size() << ")"
                    << (bytes.size() + found->second.size() < 200
                            ? ": " + ::testing::PrintToString(found->second) + " vs " +
                                  ::testing::PrintToString(bytes)
                            : std::string{});
    }
  }
  for (const auto& [path, bytes] : actual) {
    if (expected.count(path) == 0) ADD_FAILURE() << "unexpected: " << path;
  }
}

namespace {

RunResult runProgram(std::vector<std::string> command, bool windowsBinary, const std::vector<std::string>& arguments,
                     const RunOptions& options);

}  // namespace

RunResult runTorvex(const std::vector<std::string>& arguments, const RunOptions& options) {
  if (!options.binary.empty()) return runProgram({options.binary}, false, arguments, options);
  std::vector<std::string> command = torvexLauncher();
  command.push_back(torvexBinary());
  // Counted in the XML report: which tests ran the Windows binary.
  if (testingWindowsBinary()) ::testing::Test::RecordProperty("windows_binary", "run");
  return runProgram(command, testingWindowsBinary(), arguments, options);
}

RunResult runTorvexPack(const std::vector<std::string>& arguments, RunOptions options) {
  std::vector<std::string> command = torvexLauncher();
  command.push_back(torvexPackBinary());
  if (testingWindowsPackBinary()) ::testing::Test::RecordProperty("windows_pack_binary", "run");
  return runProgram(command, testingWindowsPackBinary(), arguments, options);
}

namespace {

// With TORVEX_TEST_BINARY_RUNS naming a file, every test that starts a program appends its
// full name there (once per program run), so that CI can tell the tests that run the real
// binaries from those that stay in the process.
void noteProgramRun() {
  const char* file = std::getenv("TORVEX_TEST_BINARY_RUNS");
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (file == nullptr || *file == '\0' || test == nullptr) return;
  const std::string line = std::string(test->test_suite_name()) + "." + test->name() + "\n";
  const int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  // One write of a short line with O_APPEND: lines of tests running at once never mix.
  [[maybe_unused]] const ssize_t written = write(descriptor, line.data(), line.size());
  close(descriptor);
}

RunResult runProgram(std::vector<std::string> command, bool windowsBinary, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  noteProgramRun();
  const std::string binary = command.front();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    const std::string name = item.substr(0, item.find('='));
    if (name == "TMP" || name == "TEMP" || name == "TMPDIR" || name == "TORVEX_CONSOLE" || name == "TORVEX_NOTES" ||
        options.environment.count(name) != 0) {
      continue;
    }
    environment.push_back(item);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) environment.push_back(name + "=" + *value);
  }
  // The Linux binary takes names as UTF-8 under a UTF-8 locale: a test that names no locale
  // runs it under the C locale, where names are the bytes the test gives. Wine needs the
  // locale it was set up under to map its names, so the Windows binary keeps it.
  const bool localeNamed = options.environment.count("LC_ALL") != 0 || options.environment.count("LC_CTYPE") != 0 ||
                           options.environment.count("LANG") != 0;
  if (!windowsBinary && !localeNamed) {
    std::erase_if(environment, [](const std::string& item) {
      return item.rfind("LC_ALL=", 0) == 0 || item.rfind("LC_CTYPE=", 0) == 0 || item.rfind("LANG=", 0) == 0;
    });
    environment.push_back("LC_ALL=C");
  }

  int outputPipe[2];
  int inputPipe[2];
  int errorPipe[2];
  if (pipe(inputPipe) != 0 || pipe(errorPipe) != 0) throw std::runtime_error("pipe failed");
  if (options.terminal) {
    // outputPipe[0] is the terminal's master side, outputPipe[1] the tool's side.
    if (openpty(&outputPipe[0], &outputPipe[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    struct termios mode {};
    tcgetattr(outputPipe[1], &mode);
    cfmakeraw(&mode);
    tcsetattr(outputPipe[1], TCSANOW, &mode);
  } else if (pipe(outputPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Wine cannot look into a Linux pipe without reading from it, so the Windows binary, which
  // never waits for a key, would leave a pipe unread: it is given the bytes as a file, which
  // it reads a byte a poll to the end as the Linux binary reads the pipe.
  if (windowsBinary) {
    char name[] = "/tmp/torvex-input-XXXXXX";
    const int file = mkstemp(name);
    if (file == -1) throw std::runtime_error("mkstemp failed");
    unlink(name);
    if (write(file, options.standardInput.data(), options.standardInput.size()) !=
            static_cast<ssize_t>(options.standardInput.size()) ||
        lseek(file, 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot write standard input");
    }
    close(inputPipe[0]);
    close(inputPipe[1]);
    inputPipe[0] = file;
    inputPipe[1] = -1;
  }

  // Standard input is in the pipe before the tool starts: the tool's console poll never
  // waits, so bytes that arrived later would reach a later poll than the test meant.
  signal(SIGPIPE, SIG_IGN);
  std::size_t fed = 0;
  if (inputPipe[1] == -1) fed = options.standardInput.size();
  if (inputPipe[1] != -1) fcntl(inputPipe[1], F_SETFL, O_NONBLOCK);
  while (fed < options.standardInput.size()) {
    const ssize_t put = write(inputPipe[1], options.standardInput.data() + fed, options.standardInput.size() - fed);
    if (put <= 0) break;  // the pipe is full: the rest is fed while the tool runs
    fed += static_cast<std::size_t>(put);
  }
  if (fed == options.standardInput.size() && inputPipe[1] != -1) {
    close(inputPipe[1]);
    inputPipe[1] = -1;
  }

  // Wine's server, which the first wine process starts and which outlives the tool by
  // seconds, keeps the standard error it was started with: a pipe there would end only
  // with the server. The Windows binary's standard error goes to a file instead, read back
  // when the tool has ended.
  int errorFile = -1;
  if (windowsBinary) {
    char errorName[] = "/tmp/torvex-errors-XXXXXX";
    errorFile = mkstemp(errorName);
    if (errorFile == -1) throw std::runtime_error("mkstemp failed");
    unlink(errorName);
  }

  const pid_t child = fork();
  if (child == -1) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(inputPipe[0], STDIN_FILENO);
    dup2(outputPipe[1], STDOUT_FILENO);
    dup2(errorFile != -1 ? errorFile : errorPipe[1], STDERR_FILENO);
    if (errorFile != -1) close(errorFile);
    close(inputPipe[0]);
    if (inputPipe[1] != -1) close(inputPipe[1]);
    close(outputPipe[0]);
    close(outputPipe[1]);
    if (options.withoutPrivileges && geteuid() == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(125);
    }
    close(errorPipe[0]);
    close(errorPipe[1]);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inputPipe[0]);
  close(outputPipe[1]);
  close(errorPipe[1]);

  // Feed what is left of standard input and drain both outputs together, so no side can
  // block. A terminal's master side reports an error instead of the end once the tool has
  // closed its side.
  RunResult result;
  char buffer[65536];
  bool outputOpen = true;
  bool errorsOpen = errorFile == -1;
  while (outputOpen || errorsOpen) {
    if (inputPipe[1] != -1) {
      const ssize_t put = write(inputPipe[1], options.standardInput.data() + fed,
                                options.standardInput.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      if (fed == options.standardInput.size() || (put < 0 && errno != EAGAIN)) {
        close(inputPipe[1]);
        inputPipe[1] = -1;
      }
    }
    struct pollfd waiting[2] = {{outputOpen ? outputPipe[0] : -1, POLLIN, 0},
                                {errorsOpen ? errorPipe[0] : -1, POLLIN, 0}};
    if (poll(waiting, 2, inputPipe[1] != -1 ? 10 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (outputOpen && waiting[0].revents != 0) {
      const ssize_t got = read(outputPipe[0], buffer, sizeof buffer);
      if (got > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
        if (options.signal != 0 && !result.signalled &&
            result.output.find(options.signalWhenOutputShows) != std::string::npos) {
          if (options.signalDelayMicroseconds > 0) usleep(static_cast<useconds_t>(options.signalDelayMicroseconds));
          kill(child, options.signal);
          result.signalled = true;
          result.outputWhenSignalled = result.output.size();
        }
      } else if (got == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
    if (errorsOpen && waiting[1].revents != 0) {
      const ssize_t got = read(errorPipe[0], buffer, sizeof buffer);
      if (got > 0) {
        result.errors.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        errorsOpen = false;
      }
    }
  }
  if (inputPipe[1] != -1) close(inputPipe[1]);
  close(outputPipe[0]);
  close(errorPipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errorFile != -1) {
    lseek(errorFile, 0, SEEK_SET);
    ssize_t got = 0;
    while ((got = read(errorFile, buffer, sizeof buffer)) > 0) result.errors.append(buffer, static_cast<std::size_t>(got));
    close(errorFile);
  }
  return result;
}

}  // namespace

}  // namespace torvex::test
