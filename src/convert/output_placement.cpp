#include "convert/output_placement.h"

#include <memory>
#include <new>

#include "common/path.h"
#include "platform/host_guards.h"

namespace torvex {

namespace {

constexpr std::size_t COPY_CHUNK = std::size_t{1} << 18;

// Copies the file open as `in` whole into the one open as `out`. False when it cannot be
// read or written whole.
bool copyWhole(Host& host, int in, int out, uint8_t* buffer) {
  for (int64_t at = 0;;) {
    const int64_t got = host.readAt(in, buffer, COPY_CHUNK, at);
    if (got <= 0) return got == 0;
    for (int64_t done = 0; done < got;) {
      const int64_t put = host.writeAt(out, buffer + done, static_cast<std::size_t>(got - done), at + done);
      if (put <= 0) return false;
      done += put;
    }
    at += got;
  }
}

// A whole copy of the file at from, under a work name of this run's own beside to. False
// when it cannot be read or written whole; no copy is then left.
bool copyBeside(Host& host, const std::string& from, const std::string& to, std::string& copyPath) {
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[COPY_CHUNK]);
  if (!buffer) return false;
  const Descriptor in(host, host.openRead(from));
  if (!in.isOpen()) return false;
  WorkFileGuard copy;  // goes once the file is closed
  Descriptor out(host, host.createUniqueWork(workBaseFor(to), std::string(EXT_WORK), false, copyPath));
  if (!out.isOpen()) return false;
  copy = WorkFileGuard(host, copyPath);
  if (!copyWhole(host, in.get(), out.get(), buffer.get()) || !out.close()) return false;
  copy.keep();
  return true;
}

}  // namespace

std::string workBaseFor(const std::string& outputPath) {
  const PathParts parts = splitPath(outputPath);
  return outputPath.substr(0, outputPath.size() - parts.extension.size());
}

int createWorkBeside(Host& host, const std::string& outputPath, std::string& workPath) {
  return host.createUniqueWork(workBaseFor(outputPath), std::string(EXT_WORK), false, workPath);
}

BackupOutcome keepBackup(Host& host, const std::string& outputPath, const std::string& backupPath) {
  // Asked by name, not by opening the file: an output that is there but cannot be opened
  // for reading is still linked, and refused only when it can be neither linked nor read.
  if (!host.nameTaken(outputPath)) return BackupOutcome::nothingThere;
  std::string second;
  if (!host.linkUnique(outputPath, workBaseFor(backupPath), std::string(EXT_WORK), second) &&
      !copyBeside(host, outputPath, backupPath, second)) {
    return host.nameTaken(outputPath) ? BackupOutcome::notKept : BackupOutcome::nothingThere;
  }
  if (!host.replaceFile(second, backupPath)) {
    host.removeFile(second);
    return host.nameTaken(outputPath) ? BackupOutcome::notKept : BackupOutcome::nothingThere;
  }
  // A rename between two names of one file (the backup was a link of the output already)
  // leaves both names.
  if (host.nameTaken(second)) host.removeFile(second);
  return BackupOutcome::kept;
}

bool putInPlace(Host& host, const std::string& workPath, const std::string& outputPath) {
  if (host.replaceFile(workPath, outputPath)) return true;
  host.removeFile(workPath);
  return false;
}

}  // namespace torvex
