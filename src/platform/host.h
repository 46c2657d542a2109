// The host services torvex needs, behind one small interface so that tests can put a
// failing or counting host in place of the real one. Paths are the tool's own (either
// separator, drive text passed on as it is); the host maps them to its file system.
// Buffering lives above this layer (platform/file.h): every call here is one system call.
//
// Threads. A host takes its calls from one thread at a time, with one exception: on a host
// whose readsFromSecondThread() is true, other threads may open files for reading, read
// them and close them (openRead, readAt, closeFile), copy from a file open for reading
// into one open for writing (copyAt), and ask why their last call failed (lastErrorText),
// while one thread makes any call. The POSIX and the
// Windows host allow that; a host that does not (the tests' hosts may) gets every call from
// one thread at a time. Its users keep to this: the archive extraction decodes ahead on a
// second thread only where it is allowed, torvex-pack build codes every entry on the
// calling thread where it is not, and repack copies the original beside its
// hashing only where it is allowed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvex {

// What the file system says about a file: which file it is, and its size.
struct FileFacts {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  // False for a pipe, a FIFO, a device or a socket (nothing whose size tells where it ends),
  // and for a directory, which directory tells.
  bool regular = true;
  bool directory = false;
};

enum class RenameOutcome {
  ok,
  denied,  // the new name is taken by something that a plain rename cannot replace
  failed,  // any other reason
};

class Host {
 public:
  virtual ~Host() = default;

  // A descriptor, or -1. Only a regular file (links followed) is opened: a pipe, a FIFO or a
  // device is refused at once, without waiting for a writer.
  virtual int openRead(const std::string& path) = 0;
  // Creates or truncates a file for writing (an output: links are followed as usual).
  virtual int createOutput(const std::string& path) = 0;
  // Creates a work file fresh: whatever has that name is removed first and the file is then
  // created exclusively, never through a symbolic link. ownerOnly: mode 0600.
  virtual int createWork(const std::string& path, bool ownerOnly) = 0;
  // Creates a work file under a name no other run uses: base, then a part of this run's own,
  // then extension. Created exclusively and never through a link; on a clash another name is
  // tried. Nothing of any other name is touched. path receives the name made.
  virtual int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                               std::string& path) = 0;

  // Gives the file or link at `from` a second name under a name no other run uses (base, a
  // part of this run's own, extension, as createUniqueWork), so that the file keeps its
  // first name too: a hard link. path receives the name. False when the file system makes
  // no such link or from cannot be reached; the caller then copies the file.
  virtual bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                          std::string& path) {
    (void)from;
    (void)base;
    (void)extension;
    (void)path;
    return false;
  }

  // True when openRead, readAt, copyAt and closeFile may be called on other threads while
  // one thread makes any call (see the top of this file).
  virtual bool readsFromSecondThread() const { return false; }

  // Bytes transferred (0 at the end of a file on read), or -1.
  virtual int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) = 0;
  virtual int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) = 0;
  // Copies up to size bytes of the file open for reading as `from`, from fromOffset on, to
  // the file open for writing as `to`, at toOffset: bytes copied (0 at the end of `from`),
  // or -1. A host whose system copies between files does it there, the bytes never passing
  // through this process; any other host reads a block and writes it with its own calls.
  virtual int64_t copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) {
    uint8_t block[64 * 1024];
    const int64_t got = readAt(from, block, std::min(size, sizeof block), fromOffset);
    if (got <= 0) return got;
    for (int64_t put = 0; put < got;) {
      const int64_t n = writeAt(to, block + put, static_cast<std::size_t>(got - put), toOffset + put);
      if (n <= 0) return -1;
      put += n;
    }
    return got;
  }
  // 0, or -1 when data could not be committed.
  virtual int closeFile(int fd) = 0;

  // True when something that a rename can move out of the way holds the name: anything but
  // a directory, a symbolic link counting as itself. Also true when that cannot be told;
  // false when the name is free or cannot be reached at all. A host that cannot look names
  // up answers by opening the file.
  virtual bool nameTaken(const std::string& path) {
    const int fd = openRead(path);
    if (fd == -1) return false;
    closeFile(fd);
    return true;
  }
  // False when the path names no file that can be looked at (links are followed). A host
  // that cannot tell says false.
  virtual bool fileFacts(const std::string& path, FileFacts& facts) {
    (void)path;
    (void)facts;
    return false;
  }
  // The facts of the file open as fd, which another name may hold by now. False when they
  // cannot be told.
  virtual bool openFileFacts(int fd, FileFacts& facts) {
    (void)fd;
    (void)facts;
    return false;
  }
  // True when the name itself, not what it leads to, is a symbolic link (on Windows any
  // reparse point: a junction too). False when it is none or cannot be looked at; a host
  // without links says false.
  virtual bool isSymbolicLink(const std::string& path) {
    (void)path;
    return false;
  }
  virtual RenameOutcome renameFile(const std::string& from, const std::string& to) = 0;
  // Moves a finished file onto its final name, replacing a file or link there in one step
  // where the host can, so that the name never stands empty in between. A host whose rename
  // refuses a taken name removes what is there first.
  virtual bool replaceFile(const std::string& from, const std::string& to) {
    RenameOutcome outcome = renameFile(from, to);
    if (outcome == RenameOutcome::denied) {
      removeFile(to);
      outcome = renameFile(from, to);
    }
    return outcome == RenameOutcome::ok;
  }
  // 0, or -1.
  virtual int removeFile(const std::string& path) = 0;

  // Folders, for outputs that are a whole folder: made (0, or -1 when it cannot be, also
  // when the name is taken), removed when empty (0, or -1), and what holds a name. A host
  // without folders refuses.
  enum class NameState { free, emptyDirectory, fullDirectory, other };
  virtual int makeDirectory(const std::string& /*path*/) { return -1; }
  virtual int removeDirectory(const std::string& /*path*/) { return -1; }
  virtual NameState nameState(const std::string& path) { return nameTaken(path) ? NameState::other : NameState::free; }

  // The bytes this process may still write on the file system that holds the folder, or
  // nullopt when the host cannot tell (the caller then writes and meets a full disk as a
  // failed write).
  virtual std::optional<int64_t> freeSpace(const std::string& /*folder*/) { return std::nullopt; }

  // The names of the regular files (links followed) in a directory, hidden ones left out,
  // in the order the directory returns them. False when the directory cannot be read.
  virtual bool listDirectory(const std::string& directory, std::vector<std::string>& names) = 0;

  virtual std::optional<std::string> environment(const char* name) = 0;

  // Console output, unbuffered: the bytes are out when the call returns.
  virtual void consoleWrite(const char* data, std::size_t size) = 0;
  // Diagnostic output beside the console (standard error), unbuffered. A host without one
  // drops the bytes.
  virtual void stderrWrite(const char* /*data*/, std::size_t /*size*/) {}
  // The last failed call of the calling thread's file work, as the system tells it: what
  // was tried on which file (the path as the file system has it) and why, such as
  // "cannot create out/A_00.$$$: No such file or directory". A copy that failed names the
  // side that did: the file read, or the one written. Empty when nothing failed since this
  // thread last opened, created or listed a file, or when the host cannot tell.
  virtual std::string lastErrorText() const { return {}; }
  // The reason alone of that failure, as the system words it ("No space left on device"),
  // for a text that names the file its own way. Empty where lastErrorText is.
  virtual std::string lastErrorReason() const { return {}; }
  // One of the tool's names (or a text holding them) as the system's own texts spell it,
  // for standard error and for console texts in UTF-8: converted where the host converts
  // names at its edge, else the bytes as they are.
  virtual std::string nameForText(std::string_view text) const { return std::string(text); }
  // The way back: a text of the system's own (lastErrorText's) in the tool's bytes, for a
  // text that goes out through nameForText with the tool's other names.
  virtual std::string textFromSystem(std::string_view text) const { return std::string(text); }
  // Never waits. True when Ctrl-C arrived since the last call (as a signal, or as the byte
  // 3 on standard input); takes at most one waiting input byte per call.
  virtual bool consoleBreak() = 0;
};

}  // namespace torvex
