// A host that keeps its files in memory, for the fuzz targets and in-process tests: a run touches no disk and
// costs no system call, and a claimed size of gigabytes costs nothing until it is written.
// It behaves as a POSIX file system does where the tool can tell: a descriptor stays on
// its file across a rename or a removal of the name, a rename replaces the target, and
// a name that is a directory can be neither opened, created, replaced nor removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace torvex::fuzz {

class MemoryHost : public Host {
 public:
  // The file system's key for one of the tool's paths: '\' separators become '/', empty and
  // "." components go, so "OUT\\A.BMP", "OUT/A.BMP" and "./OUT//A.BMP" are one file.
  static std::string key(const std::string& path);

  // Directories that exist; the current directory ("") always does.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, std::string bytes);
  bool isFile(const std::string& path) const;
  // The file's bytes; nullptr when there is no file of that name.
  const std::string* file(const std::string& path) const;
  // The file itself, which stays the same object across renames of its name.
  std::shared_ptr<const std::string> handle(const std::string& path) const;
  // Every file by its key.
  std::vector<std::string> fileNames() const;

  // No file grows beyond this: a write that would take one further fails (a full disk).
  std::size_t fileCap = 8 * 1024 * 1024;
  // When not 0, no read hands out more than this many bytes at a time (short reads).
  std::size_t readChunk = 0;
  // True: a rename onto an existing name is denied, as on the DOS file system; false: the
  // name is replaced, as on POSIX.
  bool denyRenameOntoExisting = false;
  // The n-th create call (outputs and work files together, counted from 1) fails; 0: none.
  int failCreateAt = 0;
  // The n-th call (counted from 1) of one more kind fails: a refused open, rename or
  // removal, a read error, a close that reports lost data.
  enum class Call { none, openRead, rename, remove, read, close };
  Call failingCall = Call::none;
  int failingCallAt = 0;
  // How many calls failed because they were told to (creates included).
  int injectedFailures = 0;
  // Ctrl-C is reported at the n-th poll (counted from 1); 0: never.
  int breakAtPoll = 0;
  std::map<std::string, std::string> environmentTable;
  // The bytes free on its disk, as the tool asks before it writes a folder; nullopt: the
  // host cannot tell.
  std::optional<int64_t> freeBytes;
  std::optional<int64_t> freeSpace(const std::string& /*folder*/) override { return freeBytes; }

  std::string console;
  int polls = 0;
  int creates = 0;
  // Calls with a descriptor that is not open (a double close, a read after the close).
  int badDescriptorCalls = 0;
  std::size_t openDescriptors() const { return open_.size(); }
  // Names created during the run (outputs and work files), by key.
  std::set<std::string> created;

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
  RenameOutcome renameFile(const std::string& from, const std::string& to) override;
  int removeFile(const std::string& path) override;
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override;
  std::optional<std::string> environment(const char* name) override;
  void consoleWrite(const char* data, std::size_t size) override;
  bool consoleBreak() override;

 private:
  struct Descriptor {
    std::shared_ptr<std::string> file;
    bool writable = false;
  };
  static std::string parentOf(const std::string& key);
  bool shouldFail(Call call);
  bool canCreate(const std::string& key) const;
  int openDescriptor(std::shared_ptr<std::string> file, bool writable);
  Descriptor* find(int fd);

  std::set<std::string> directories_{""};
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::map<int, Descriptor> open_;
  int nextDescriptor_ = 3;
  int uniqueNames_ = 0;
  int failingCallCount_ = 0;
};

}  // namespace torvex::fuzz
