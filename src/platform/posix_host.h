// The real host: POSIX files, directories, environment and console.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/host.h"

namespace torvex {

class PosixHost : public Host {
 public:
  // baseDirectory, when not empty, is where relative paths are resolved instead of the
  // process's current directory (tests run whole conversions in a scratch directory).
  // utf8Names: the file system's names are UTF-8 (the locale says so), and the tool's
  // Shift_JIS names are converted at this edge (platform/posix_names.h); otherwise names are
  // the file system's bytes as they are.
  explicit PosixHost(std::string baseDirectory = {}, bool utf8Names = false);

  // pread needs nothing of the host's own state.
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
  // copy_file_range on Linux (the file system copies, or shares, the blocks); elsewhere, or
  // where the file system cannot, a block read and written.
  int64_t copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) override;
  int closeFile(int fd) override;
  bool nameTaken(const std::string& path) override;
  bool fileFacts(const std::string& path, FileFacts& facts) override;
  bool openFileFacts(int fd, FileFacts& facts) override;
  bool isSymbolicLink(const std::string& path) override;
  RenameOutcome renameFile(const std::string& from, const std::string& to) override;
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
  std::string nameForText(std::string_view text) const override;
  std::string textFromSystem(std::string_view text) const override;

  // The file-system path for one of the tool's paths, as a file is created under it (in
  // UTF-8 where names are converted and the bytes are Shift_JIS).
  std::string resolve(const std::string& path) const;
  // The same for a file that should exist: where names are converted, the UTF-8 form when
  // anything has it, else the bytes as they stand when anything has those (a name left in
  // Shift_JIS by an older program), else the UTF-8 form.
  std::string resolveExisting(const std::string& path) const;

 private:
  // True when the file is one this host has open for reading: creating, replacing or
  // removing it would destroy an input while it is converted, so those calls refuse it.
  bool isBeingRead(const std::string& path, bool followLinks) const;
  // True when the name is the last one of a file being read: replacing or removing it would
  // destroy the input. A second name of an input (its backup, a link of it) may go.
  bool isLastNameOfInput(const std::string& path) const;
  void noteDescriptor(int fd, const std::string& target);
  bool anyInput() const;
  // A create that failed: the folder named when it is missing, else the file.
  void noteCreateFailure(const std::string& target, int error);
  // A copy the system refused (errno tells why): the file written on a full disk, else
  // whichever side fails.
  void noteCopyFailure(int from, int64_t fromOffset, int to);
  // True, with the failure noted, when the path holds the mark of a character that
  // Shift_JIS cannot hold: no file is created under it, and an existing one only when a
  // file of that very name is there.
  bool refusedName(const char* what, const std::string& path, bool existing);

  std::string baseDirectory_;
  bool utf8Names_ = false;
  bool consoleInputEnded_ = false;
  // base, "-" and this run's process number and count in hexadecimal, extension: a name no
  // other run makes and this run makes once.
  std::string uniqueName(const std::string& base, const std::string& extension);
  // Counts the unique work names this host has tried.
  unsigned uniqueNames_ = 0;
  // Guards inputs_, paths_ and failures_: files are opened, read and closed on other
  // threads too.
  mutable std::mutex tables_;
  // Device and inode of every descriptor open for reading.
  std::map<int, std::pair<dev_t, ino_t>> inputs_;
  // The file-system path of every open descriptor, for the failure texts.
  std::map<int, std::string> paths_;
  // Each thread's last failure, so that a read on the decoding thread never takes the place
  // of the main thread's, and a thread that copies can say why its copy failed.
  struct Failure {
    std::string text;    // what was tried on which file, and why
    std::string reason;  // why
  };
  std::map<std::thread::id, Failure> failures_;

 protected:
  // Keeps "what target: reason" as the calling thread's last failure.
  void noteFailure(const char* what, const std::string& target, const char* reason);
  void noteFailure(const char* what, const std::string& target, int error);
  // The calling thread's call succeeded: no failure stands.
  void clearFailure();
  // The path of an open descriptor (empty when unknown), for the failure texts.
  std::string pathOf(int fd) const;
};

// Process set-up for the real program: descriptors 0 to 2 made valid (so that no file the
// tool opens is taken for the console), SIGINT noted for consoleBreak, SIGPIPE ignored, and
// SIGXFSZ ignored, so that a write beyond the file size limit fails as on a full disk.
void preparePosixProcess();

}  // namespace torvex
