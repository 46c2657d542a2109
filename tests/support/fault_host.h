// A real POSIX host for in-process tests that records the console, answers the environment
// from a table, presses Ctrl-C at a chosen poll, and makes a chosen call of any kind fail.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/posix_host.h"

namespace torvex::test {

enum class HostCall { openRead, createOutput, createWork, createUniqueWork, link, read, write, copy, close, rename, remove, list, nameTaken, count };

class FaultHost : public PosixHost {
 public:
  explicit FaultHost(std::string baseDirectory) : PosixHost(std::move(baseDirectory)) {}

  // Makes the n-th call (counted from 1) of the kind fail; 0 turns it off.
  void failCall(HostCall kind, int n) { failAt_[static_cast<int>(kind)] = n; }
  // Makes every call of the kind from the n-th on fail (a full disk).
  void failFrom(HostCall kind, int n) { failFrom_[static_cast<int>(kind)] = n; }
  // The failures made of the kind are told by lastErrorText as the system tells the error
  // (ENOSPC: "cannot write <file>: No space left on device"), errno set to it; without
  // this, a failure made here leaves lastErrorText as it was.
  void failWith(HostCall kind, int error) { reasons_[static_cast<int>(kind)] = error; }
  int calls(HostCall kind) const { return counts_[static_cast<int>(kind)].load(); }
  // Ctrl-C is reported at the n-th poll (counted from 1).
  void breakAtPoll(int n) { breakAt_ = n; }
  int polls() const { return polls_; }
  // When set, the bytes free on every disk (a nearly full one), whatever the system says.
  std::optional<int64_t> freeBytes;
  std::optional<int64_t> freeSpace(const std::string& folder) override {
    return freeBytes ? freeBytes : PosixHost::freeSpace(folder);
  }
  // The environment seen by the tool: only what is set here.
  std::map<std::string, std::string> environmentTable;
  // Every console byte, and every byte of the diagnostics.
  std::string console;
  std::string errors;
  // Descriptors open right now.
  int openDescriptors() const {
    const std::lock_guard<std::mutex> lock(openLock_);
    return static_cast<int>(open_.size());
  }

  int openRead(const std::string& path) override;
  int createOutput(const std::string& path) override;
  int createWork(const std::string& path, bool ownerOnly) override;
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override;
  bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                  std::string& path) override;
  int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) override;
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override;
  int64_t copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) override;
  int closeFile(int fd) override;
  // A failing look-up cannot tell: it answers that the name is taken.
  bool nameTaken(const std::string& path) override;
  RenameOutcome renameFile(const std::string& from, const std::string& to) override;
  int removeFile(const std::string& path) override;
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override;
  std::optional<std::string> environment(const char* name) override;
  void consoleWrite(const char* data, std::size_t size) override;
  void stderrWrite(const char* data, std::size_t size) override;
  bool consoleBreak() override;

 private:
  bool shouldFail(HostCall kind);
  // A failure made of the kind, told as failWith asked: what was tried on which file.
  void noteMadeFailure(HostCall kind, const char* what, const std::string& target);
  int track(int fd);

  static constexpr int KINDS = static_cast<int>(HostCall::count);
  // Reads may come from a second thread (an archive decoded ahead).
  std::array<std::atomic<int>, KINDS> counts_{};
  std::array<int, KINDS> failAt_{};
  std::array<int, KINDS> failFrom_{};
  std::array<int, KINDS> reasons_{};
  int breakAt_ = 0;
  int polls_ = 0;
  // Files are opened and closed on other threads too.
  mutable std::mutex openLock_;
  std::set<int> open_;
};

}  // namespace torvex::test
