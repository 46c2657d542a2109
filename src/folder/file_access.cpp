/*
 * Reads inputs whole into memory, and replaces outputs by way of a work file so that the file
 * already there survives a failure. An output passes the name checks in replaceFile, is written
 * and closed as a work file beside its place, then goes through placeKeepingOriginal, which
 * settles what becomes of the file already there and ends in a rename. The host remembers its last
 * failure, so an error text that quotes it is made before another host call can displace it.
 */
#include "folder/file_access.h"

#include <cstring>
#include <utility>

#include "common/path.h"
#include "convert/output_placement.h"
#include "folder/file_hash.h"
#include "platform/host_guards.h"

namespace torvex::pack {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// The host may take fewer bytes than offered, so done is the offset both in bytes and in the file
// until all are out. A put of 0 counts as failure, since the loop could not advance; empty bytes
// succeed without a call.
bool writeAll(Host& host, int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size) {
    const long put = host.writeAt(fd, bytes.data + done, bytes.size - done, static_cast<int64_t>(done));
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

enum class ReadEnd { whole, failed, tooLarge, noMemory };

// The open file to its end, into buffer (grown as it fills; size bytes of it hold the file).
ReadEnd readToEnd(Host& host, int fd, Bytes& buffer, std::size_t& size) {
  size = 0;
  for (;;) {
    // A read into no space would return 0 and pass for the end of the file, so room is made first.
    // The buffer doubles: 1 MiB once full becomes 2 MiB, and that becomes 4 MiB when more than 1
    // MiB of it is filled.
    if (buffer.size() - size < READ_CHUNK) {
      const std::size_t grown = buffer.size() == 0 ? READ_CHUNK : buffer.size() * 2;
      if (grown > MAX_INPUT_SIZE + READ_CHUNK) return ReadEnd::tooLarge;
      Bytes larger;
      if (!larger.allocate(grown)) return ReadEnd::noMemory;
      if (size != 0) std::memcpy(larger.data(), buffer.data(), size);
      buffer = std::move(larger);
    }
    const long got = host.readAt(fd, buffer.data() + size, buffer.size() - size, static_cast<int64_t>(size));
    if (got < 0) return ReadEnd::failed;
    if (got == 0) return size > MAX_INPUT_SIZE ? ReadEnd::tooLarge : ReadEnd::whole;
    size += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string hostFailure(const Host& host, const std::string& fallback) {
  const std::string told = host.lastErrorText();
  return told.empty() ? fallback : host.textFromSystem(told);
}

std::string hostReason(const Host& host) {
  const std::string reason = host.lastErrorReason();
  return reason.empty() ? std::string() : ": " + host.textFromSystem(reason);
}

std::string cannotCreate(Host& host, const std::string& path) {
  // Asked first: looking at the folder is a call of its own.
  const std::string told = hostFailure(host, "cannot create " + path);
  const PathParts parts = splitPath(path);
  const std::string folder = parts.drive + parts.directory;
  // A path without a folder part has none to look for; a folder in any state but free leaves the
  // host's account standing.
  if (!folder.empty() && host.nameState(folder) == Host::NameState::free) {
    return "cannot create " + path + ": the folder " + folder + " does not exist";
  }
  return told;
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
  // A path such as out/ has neither stem nor extension and is refused without asking the host; any
  // other may name a new file, so facts that cannot be had are no obstacle.
  if (!parts.stem.empty() || !parts.extension.empty()) {
    if (!host.fileFacts(path, facts) || facts.regular) return false;
  }
  error = path + " is not a file name for the output (a folder, a pipe, a FIFO or a device); name a file";
  return true;
}

bool readWholeFile(Host& host, const std::string& path, Bytes& bytes, std::string& error) {
  if (notRegularFile(host, path, error)) return false;
  const Descriptor fd(host, host.openRead(path));
  if (!fd.isOpen()) {
    error = hostFailure(host, "cannot open " + path);
    return false;
  }
  Bytes buffer;
  std::size_t size = 0;
  switch (readToEnd(host, fd.get(), buffer, size)) {
    case ReadEnd::whole:
      break;
    case ReadEnd::failed:
      error = hostFailure(host, "cannot read " + path);
      return false;
    case ReadEnd::tooLarge:
      error = path + " is larger than torvex-pack reads (1 GiB)";
      return false;
    case ReadEnd::noMemory:
      error = "not enough memory to read " + path;
      return false;
  }
  // The buffer ends with READ_CHUNK or more unused, so the caller gets a copy cut to size; until
  // here bytes has not been touched.
  if (!bytes.assign(buffer.data(), size)) {
    error = "not enough memory to read " + path;
    return false;
  }
  return true;
}

bool sameFile(Host& host, const std::string& a, const std::string& b) {
  // Equal paths count as one file even when nothing exists there; two spellings can match only
  // when the host finds both.
  if (hostPath(a) == hostPath(b)) return true;
  FileFacts fa;
  FileFacts fb;
  return host.fileFacts(a, fa) && host.fileFacts(b, fb) && fa.device == fb.device && fa.inode == fb.inode;
}

std::string backupPathFor(const std::string& path) {
  const PathParts parts = splitPath(path);
  return joinPath(parts.drive, parts.directory, parts.stem, std::string(EXT_BACKUP));
}

std::string fullNameBackupFor(const std::string& path) { return path + std::string(EXT_BACKUP); }

PlaceOutcome placeWorkFile(Host& host, const std::string& work, const std::string& path, std::string& backupPath,
                           const std::string& backupName) {
  backupPath.clear();
  const std::string backup = backupName.empty() ? backupPathFor(path) : backupName;
  // The backup comes before the rename, which would otherwise take the old file's name before it
  // has another.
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
  // backupPath stays set when the rename fails, as the backup has been made by then.
  return putInPlace(host, work, path) ? PlaceOutcome::placed : PlaceOutcome::notRenamed;
}

namespace {

bool isOriginal(const FileFacts& facts, const KeptOriginal& original) {
  return facts.device == original.facts.device && facts.inode == original.facts.inode;
}

// Whether path holds the original: the file itself, or where the file system made a copy
// for want of links, a file of its size and hash.
bool holdsOriginal(Host& host, const std::string& path, const KeptOriginal& original) {
  FileFacts facts;
  if (!host.fileFacts(path, facts)) return false;
  if (isOriginal(facts, original)) return true;
  std::string hash;
  int64_t size = 0;
  // The size is compared before the hash, so that a file of another length is not read through.
  return facts.regular && facts.size == original.size && hashFile(host, path, hash, size) && hash == original.hash;
}

}  // namespace

// Say GAME.bin was unpacked: the first run keeps it as GAME.BAK and puts its output on GAME.bin.
// On the second run GAME.bin is that output and GAME.BAK holds the original, so GAME.bin is
// replaced and backupPath stays empty. Where neither holds the original, the file at path gets an
// ordinary backup.
PlaceOutcome placeKeepingOriginal(Host& host, const std::string& work, const std::string& path,
                                  const KeptOriginal* original, std::string& backupPath, const std::string& backupName) {
  if (original == nullptr || !host.nameTaken(path)) return placeWorkFile(host, work, path, backupPath, backupName);
  backupPath.clear();
  const std::string backup = backupName.empty() ? backupPathFor(path) : backupName;
  // A link pins the file at path now: what is kept is the file that was looked at, though
  // another run may put its output on path meanwhile.
  std::string pinnedPath;
  if (host.linkUnique(path, workBaseFor(backup), std::string(EXT_WORK), pinnedPath)) {
    // The extra link goes when it turns out not to be the original; otherwise renaming it makes it
    // the backup.
    const WorkFileGuard pinned(host, pinnedPath);
    FileFacts facts;
    if (host.fileFacts(pinnedPath, facts) && isOriginal(facts, *original)) {
      // This renames the link and not path, so the output's name keeps its file until the work
      // file takes it.
      if (!host.replaceFile(pinnedPath, backup)) {
        host.removeFile(work);
        return PlaceOutcome::notKept;
      }
      backupPath = backup;
      return putInPlace(host, work, path) ? PlaceOutcome::placed : PlaceOutcome::notRenamed;
    }
  } else if (FileFacts facts; host.fileFacts(path, facts) && isOriginal(facts, *original)) {
    return placeWorkFile(host, work, path, backupPath, backup);  // kept as a copy
  }
  // The file at path is not the original: where the .BAK holds it, path is an earlier output.
  if (holdsOriginal(host, backup, *original)) {
    return putInPlace(host, work, path) ? PlaceOutcome::placed : PlaceOutcome::notRenamed;
  }
  return placeWorkFile(host, work, path, backupPath, backup);
}

namespace {

// bytes into a work file of their own beside path; the guard holds it. False with the
// reason in error, the work file then removed.
bool writeWorkBeside(Host& host, const std::string& path, ByteView bytes, WorkFileGuard& work, std::string& error) {
  std::string workPath;
  Descriptor fd(host, createWorkBeside(host, path, workPath));
  if (!fd.isOpen()) {
    error = hostFailure(host, "cannot create a work file beside " + path);
    return false;
  }
  // The caller's guard takes the file over before the first write and outlives fd, so after a
  // failed write the file is closed before it is removed.
  work = WorkFileGuard(host, workPath);
  // Some file systems report a write error only at the close, so the close counts as part of the
  // write.
  if (!writeAll(host, fd.get(), bytes) || !fd.close()) {
    error = hostFailure(host, "cannot write the work file " + workPath);
    return false;
  }
  return true;
}

}  // namespace

bool replaceFile(Host& host, const std::string& path, ByteView bytes, std::string& backupPath,
                 std::string& error, const KeptOriginal* original, const std::string& backup) {
  backupPath.clear();
  if (upperAscii(splitPath(path).extension) == EXT_BACKUP) {
    error = path + " has the extension .BAK, which its own backup would take; name another output with -o";
    return false;
  }
  if (notAnOutputFile(host, path, error)) return false;
  WorkFileGuard work;
  if (!writeWorkBeside(host, path, bytes, work, error)) return false;
  // Placing the work file removes it when it fails.
  const std::string workPath = work.path();
  // From here the placing answers for the work file; a guard still holding it would try to remove
  // a name already renamed or gone.
  work.keep();
  switch (placeKeepingOriginal(host, workPath, path, original, backupPath, backup)) {
    case PlaceOutcome::placed:
      break;
    case PlaceOutcome::notKept:
      error = "cannot keep " + path + " as " + (backup.empty() ? backupPathFor(path) : backup) + "; nothing was written";
      return false;
    case PlaceOutcome::notRenamed:
      error = "cannot rename the work file " + workPath + " to " + path + "; nothing was replaced";
      return false;
  }
  return true;
}

}  // namespace torvex::pack
