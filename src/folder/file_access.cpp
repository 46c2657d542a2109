#include "folder/file_access.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/path.h"
#include "convert/output_placement.h"

namespace torvex::pack {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

std::string reason() { return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string(); }

bool writeAll(Host& host, int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size) {
    const long put = host.writeAt(fd, bytes.data + done, bytes.size - done, static_cast<int64_t>(done));
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

std::string systemReason() { return reason(); }

std::string cannotCreate(Host& host, const std::string& path) {
  const int error = errno;
  const PathParts parts = splitPath(path);
  const std::string folder = parts.drive + parts.directory;
  std::vector<std::string> names;
  if (error == ENOENT && !folder.empty() && !host.listDirectory(folder, names)) {
    return "cannot create " + path + ": the folder " + folder + " does not exist";
  }
  errno = error;
  return "cannot create " + path + reason();
}

bool notRegularFile(Host& host, const std::string& path, std::string& error) {
  FileFacts facts;
  // A directory cannot be opened for reading, which says so.
  if (!host.fileFacts(path, facts) || facts.regular || facts.directory) return false;
  error = path + " is not a regular file (a pipe, a FIFO or a device); torvex-pack reads regular files only";
  return true;
}

bool notAnOutputFile(Host& host, const std::string& path, std::string& error) {
  const PathParts parts = splitPath(path);
  FileFacts facts;
  if (!parts.stem.empty() || !parts.extension.empty()) {
    if (!host.fileFacts(path, facts) || facts.regular) return false;
  }
  error = path + " is not a file name for the output (a folder, a pipe, a FIFO or a device); name a file";
  return true;
}

bool readWholeFile(Host& host, const std::string& path, Bytes& bytes, std::string& error) {
  if (notRegularFile(host, path, error)) return false;
  errno = 0;
  const int fd = host.openRead(path);
  if (fd == -1) {
    error = "cannot open " + path + reason();
    return false;
  }
  Bytes buffer;
  std::size_t size = 0;
  for (;;) {
    if (buffer.size() - size < READ_CHUNK) {
      const std::size_t grown = buffer.size() == 0 ? READ_CHUNK : buffer.size() * 2;
      if (grown > MAX_INPUT_SIZE + READ_CHUNK) {
        host.closeFile(fd);
        error = path + " is larger than torvex-pack reads (1 GiB)";
        return false;
      }
      Bytes larger;
      if (!larger.allocate(grown)) {
        host.closeFile(fd);
        error = "not enough memory to read " + path;
        return false;
      }
      if (size != 0) std::memcpy(larger.data(), buffer.data(), size);
      buffer = std::move(larger);
    }
    errno = 0;
    const long got = host.readAt(fd, buffer.data() + size, buffer.size() - size, static_cast<int64_t>(size));
    if (got < 0) {
      const std::string why = reason();
      host.closeFile(fd);
      error = "cannot read " + path + why;
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  host.closeFile(fd);
  if (size > MAX_INPUT_SIZE) {
    error = path + " is larger than torvex-pack reads (1 GiB)";
    return false;
  }
  if (!bytes.assign(buffer.data(), size)) {
    error = "not enough memory to read " + path;
    return false;
  }
  return true;
}

bool sameFile(Host& host, const std::string& a, const std::string& b) {
  if (hostPath(a) == hostPath(b)) return true;
  FileFacts fa;
  FileFacts fb;
  return host.fileFacts(a, fa) && host.fileFacts(b, fb) && fa.device == fb.device && fa.inode == fb.inode;
}

std::string backupPathFor(const std::string& path) {
  const PathParts parts = splitPath(path);
  return joinPath(parts.drive, parts.directory, parts.stem, std::string(EXT_BACKUP));
}

PlaceOutcome placeWorkFile(Host& host, const std::string& work, const std::string& path, std::string& backupPath) {
  backupPath.clear();
  const std::string backup = backupPathFor(path);
  switch (keepBackup(host, path, backup)) {
    case BackupOutcome::notKept:
      host.removeFile(work);
      return PlaceOutcome::notKept;
    case BackupOutcome::kept:
      backupPath = backup;
      break;
    case BackupOutcome::nothingThere:
      break;
  }
  return putInPlace(host, work, path) ? PlaceOutcome::placed : PlaceOutcome::notRenamed;
}

bool replaceFile(Host& host, const std::string& path, ByteView bytes, std::string& backupPath,
                 std::string& error) {
  backupPath.clear();
  if (upperAscii(splitPath(path).extension) == EXT_BACKUP) {
    error = path + " has the extension .BAK, which its own backup would take; name another output with -o";
    return false;
  }
  if (notAnOutputFile(host, path, error)) return false;
  std::string work;
  errno = 0;
  const int fd = createWorkBeside(host, path, work);
  if (fd == -1) {
    error = "cannot create a work file beside " + path + reason();
    return false;
  }
  errno = 0;
  const bool written = writeAll(host, fd, bytes);
  std::string why = reason();
  errno = 0;
  const bool closed = host.closeFile(fd) == 0;
  if (written && !closed) why = reason();
  if (!written || !closed) {
    host.removeFile(work);
    error = "cannot write the work file " + work + why;
    return false;
  }

  switch (placeWorkFile(host, work, path, backupPath)) {
    case PlaceOutcome::placed:
      break;
    case PlaceOutcome::notKept:
      error = "cannot keep " + path + " as " + backupPathFor(path) + "; nothing was written";
      return false;
    case PlaceOutcome::notRenamed:
      error = "cannot rename the work file " + work + " to " + path + "; nothing was replaced";
      return false;
  }
  return true;
}

}  // namespace torvex::pack
