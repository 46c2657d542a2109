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
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/shift_jis_marks.h"

namespace torvex {

// The Shift_JIS bytes of a path as the system's wide-character form, every separator made a
// '\' (the second byte of a double-byte character, such as the 5C of 83 5C, stays part of
// its character). Nothing when the bytes are no valid Shift_JIS or hold a character that no
// Windows name may hold (control characters, * ? " < > |).
std::optional<std::wstring> shiftJisToWide(std::string_view path);

// A wide-character name as Shift_JIS bytes. Nothing when a character has no exact Shift_JIS
// form (no best-fit stand-in: a yen sign never becomes the byte 5C).
std::optional<std::string> wideToShiftJis(std::wstring_view text);

// As wideToShiftJis, but a character without a Shift_JIS form becomes NO_SHIFT_JIS_FORM.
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
  bool openFileFacts(int fd, FileFacts& facts) override;
  bool isSymbolicLink(const std::string& path) override;
  RenameOutcome renameFile(const std::string& from, const std::string& to) override;
  bool replaceFile(const std::string& from, const std::string& to) override;
  int removeFile(const std::string& path) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override;
  NameState nameState(const std::string& path) override;
  std::optional<int64_t> freeSpace(const std::string& folder) override;
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override;
  std::optional<std::string> environment(const char* name) override;
  void consoleWrite(const char* data, std::size_t size) override;
  void stderrWrite(const char* data, std::size_t size) override;
  bool consoleBreak() override;
  std::string lastErrorText() const override;
  std::string lastErrorReason() const override;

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

  // Keeps "what path: reason" as the calling thread's last failure, the reason the
  // system's text for error (GetLastError) or the one given.
  void noteFailure(const char* what, const std::wstring& path, unsigned long error);
  void noteFailure(const char* what, const std::string& path, const char* reason);
  void clearFailure();
  // A descriptor made for path (or -1, the failure noted as `what`).
  int opened(void* handle, const char* what, const std::wstring& path);
  std::string pathOf(int fd) const;

  // Guards inputs_, paths_ and failures_: files are opened, read and closed on other threads
  // too.
  mutable std::mutex tables_;
  std::map<int, FileIdentity> inputs_;
  // The path of every open descriptor, for the failure texts.
  std::map<int, std::string> paths_;
  // Each thread's last failure, so that a thread that reads or copies beside the main one
  // can say why its call failed, and never takes the place of the main thread's.
  struct Failure {
    std::string text;    // what was tried on which file, and why
    std::string reason;  // why
  };
  std::map<std::thread::id, Failure> failures_;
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
