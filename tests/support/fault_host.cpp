/*
 * Counts the host calls tests may want to break and, at the chosen ones, returns a failure in
 * place of calling PosixHost. Each such override asks shouldFail first, so a failed open, write or
 * rename leaves the disk untouched; closeFile is the exception and closes for real before it asks.
 * Descriptors from successful opens pass through track and leave the set in closeFile, which lets
 * a test check for leaks. Console and diagnostic bytes collect in strings, and environment
 * look-ups are answered from a table.
 */
#include "support/fault_host.h"

#include <cerrno>

namespace torvex::test {

// Every call is counted, failing or not, and the atomic increment gives calls from two threads
// different numbers. With failAt_ 2 and failFrom_ 0, call 1 passes, call 2 fails and call 3 passes
// again; with failFrom_ 2, call 3 fails too.
bool FaultHost::shouldFail(HostCall kind) {
  const int k = static_cast<int>(kind);
  const int n = counts_[k].fetch_add(1) + 1;
  return (failAt_[k] != 0 && n == failAt_[k]) || (failFrom_[k] != 0 && n >= failFrom_[k]);
}

// errno is set last, so nothing noteFailure does can overwrite it.
void FaultHost::noteMadeFailure(HostCall kind, const char* what, const std::string& target) {
  const int error = reasons_[static_cast<int>(kind)];
  if (error == 0) return;
  noteFailure(what, target, error);
  errno = error;
}

// A failed open's -1 stays out of the set, which would otherwise count it as an open descriptor.
int FaultHost::track(int fd) {
  if (fd == -1) return fd;
  const std::lock_guard<std::mutex> lock(openLock_);
  open_.insert(fd);
  return fd;
}

int FaultHost::openRead(const std::string& path) {
  if (shouldFail(HostCall::openRead)) {
    noteMadeFailure(HostCall::openRead, "cannot open", resolveExisting(path));
    return -1;
  }
  return track(PosixHost::openRead(path));
}

int FaultHost::createOutput(const std::string& path) {
  if (shouldFail(HostCall::createOutput)) {
    noteMadeFailure(HostCall::createOutput, "cannot create", resolve(path));
    return -1;
  }
  return track(PosixHost::createOutput(path));
}

int FaultHost::createWork(const std::string& path, bool ownerOnly) {
  if (shouldFail(HostCall::createWork)) {
    noteMadeFailure(HostCall::createWork, "cannot create", resolve(path));
    return -1;
  }
  return track(PosixHost::createWork(path, ownerOnly));
}

// A made failure leaves the caller's path unassigned.
int FaultHost::createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                                std::string& path) {
  if (shouldFail(HostCall::createUniqueWork)) {
    noteMadeFailure(HostCall::createUniqueWork, "cannot create", resolve(base + extension));
    return -1;
  }
  return track(PosixHost::createUniqueWork(base, extension, ownerOnly, path));
}

// No failure is noted here, so failWith has no effect on this kind, nor on nameTaken, rename,
// remove or list.
bool FaultHost::linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                           std::string& path) {
  if (shouldFail(HostCall::link)) return false;
  return PosixHost::linkUnique(from, base, extension, path);
}

int64_t FaultHost::readAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  if (shouldFail(HostCall::read)) {
    noteMadeFailure(HostCall::read, "cannot read", pathOf(fd));
    return -1;
  }
  return PosixHost::readAt(fd, buffer, size, offset);
}

int64_t FaultHost::writeAt(int fd, const void* data, std::size_t size, int64_t offset) {
  if (shouldFail(HostCall::write)) {
    noteMadeFailure(HostCall::write, "cannot write", pathOf(fd));
    return -1;
  }
  return PosixHost::writeAt(fd, data, size, offset);
}

int64_t FaultHost::copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) {
  if (shouldFail(HostCall::copy)) {
    noteMadeFailure(HostCall::copy, "cannot write", pathOf(to));
    return -1;
  }
  return PosixHost::copyAt(from, fromOffset, to, toOffset, size);
}

int FaultHost::closeFile(int fd) {
  {
    // Erased before the real close: once closed, the number can be handed to another thread's
    // open, and erasing then would drop that new entry.
    const std::lock_guard<std::mutex> lock(openLock_);
    open_.erase(fd);
  }
  // Looked up while the descriptor is still open, for the message below.
  const std::string path = pathOf(fd);
  const int result = PosixHost::closeFile(fd);
  if (shouldFail(HostCall::close)) {
    noteMadeFailure(HostCall::close, "cannot write", path);
    return -1;
  }
  return result;
}

bool FaultHost::nameTaken(const std::string& path) {
  if (shouldFail(HostCall::nameTaken)) return true;
  return PosixHost::nameTaken(path);
}

RenameOutcome FaultHost::renameFile(const std::string& from, const std::string& to) {
  if (shouldFail(HostCall::rename)) return RenameOutcome::failed;
  return PosixHost::renameFile(from, to);
}

int FaultHost::removeFile(const std::string& path) {
  if (shouldFail(HostCall::remove)) return -1;
  return PosixHost::removeFile(path);
}

bool FaultHost::listDirectory(const std::string& directory, std::vector<std::string>& names) {
  if (shouldFail(HostCall::list)) return false;
  return PosixHost::listDirectory(directory, names);
}

std::optional<std::string> FaultHost::environment(const char* name) {
  const auto found = environmentTable.find(name);
  if (found == environmentTable.end()) return std::nullopt;
  return found->second;
}

void FaultHost::consoleWrite(const char* data, std::size_t size) { console.append(data, size); }

void FaultHost::stderrWrite(const char* data, std::size_t size) { errors.append(data, size); }

// The count is raised before comparing, so the first poll is 1 and a breakAt_ of 0 never matches.
bool FaultHost::consoleBreak() { return ++polls_ == breakAt_; }

}  // namespace torvex::test
