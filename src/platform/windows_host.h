// The real host on Windows: files, directory search, environment and console through the
// wide-character Win32 API. Inside the tool every name is Shift_JIS bytes (code page 932);
// they are converted here, at the edge, and a name that has no exact form on the other side
// is never changed into another one: the host refuses it as a file that cannot be opened or
// created.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace torvex {

// The Shift_JIS bytes of a path as the system's wide-character form, every separator made a
// '\' (the second byte of a double-byte character, such as the 5C of 83 5C, stays part of
// its character). Nothing when the bytes are no valid Shift_JIS or hold a character that no
// Windows name may hold (control characters, * ? " < > |).
std::optional<std::wstring> shiftJisToWide(std::string_view path);

// A wide-character name as Shift_JIS bytes. Nothing when a character has no exact Shift_JIS
// form (no best-fit stand-in: a yen sign never becomes the byte 5C).
std::optional<std::string> wideToShiftJis(std::wstring_view text);

// As wideToShiftJis, but a character without a Shift_JIS form becomes UNNAMEABLE, a byte
// that no Windows name may hold and that is no wildcard: the text still shows where the
// character was, and the host refuses any path made from it.
inline constexpr char UNNAMEABLE = '|';
std::string wideToShiftJisMarked(std::wstring_view text);

// The words of the process's command line (GetCommandLineW), the program name left out,
// each as Shift_JIS bytes marked as above.
std::vector<std::string> windowsCommandLineWords();

class WindowsHost : public Host {
 public:
  // ReadFile at an explicit offset keeps no state of the host's.
  bool readsFromSecondThread() const override { return true; }
  int openRead(const std::string& path) override;
  int createOutput(const std::string& path) override;
  int createWork(const std::string& path, bool ownerOnly) override;
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override;
  bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                  std::string& path) override;
  int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) override;
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override;
  int closeFile(int fd) override;
  bool nameTaken(const std::string& path) override;
  bool fileFacts(const std::string& path, FileFacts& facts) override;
  bool isSymbolicLink(const std::string& path) override;
  RenameOutcome renameFile(const std::string& from, const std::string& to) override;
  bool replaceFile(const std::string& from, const std::string& to) override;
  int removeFile(const std::string& path) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override;
  NameState nameState(const std::string& path) override;
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override;
  std::optional<std::string> environment(const char* name) override;
  void consoleWrite(const char* data, std::size_t size) override;
  void stderrWrite(const char* data, std::size_t size) override;
  bool consoleBreak() override;

 private:
  // Volume serial number and file index: what tells two names of one file apart from two
  // files.
  using FileIdentity = std::pair<uint32_t, uint64_t>;
  // True when the file is one this host has open for reading: creating, replacing or
  // removing it would destroy an input while it is converted, so those calls refuse it.
  bool isBeingRead(const std::wstring& path, bool followLinks) const;
  // True when the name is the last one of a file being read: a second name of an input (its
  // backup, a link of it) may be replaced or removed, its last one may not.
  bool isLastNameOfInput(const std::wstring& path) const;

  // Guards inputs_: files are opened, read and closed on other threads too.
  mutable std::mutex tables_;
  std::map<int, FileIdentity> inputs_;
  bool consoleInputEnded_ = false;
  // base, "-" and this run's process number and count in hexadecimal, extension: a name no
  // other run makes and this run makes once.
  std::string uniqueName(const std::string& base, const std::string& extension);
  // Counts the unique work names this host has tried.
  unsigned uniqueNames_ = 0;
  // A lead byte that ended the last write to a console window, waiting for its second byte
  // (standard output, standard error).
  std::string pendingConsoleBytes_[2];
};

// Process set-up for the real program (prepareNativeProcess): standard output in binary
// mode (so that a line feed stays one byte), and Ctrl-C noted for consoleBreak instead of
// ending the process.
void prepareWindowsProcess();

}  // namespace torvex
