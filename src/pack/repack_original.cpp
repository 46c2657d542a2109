#include "pack/repack_original.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/unpacked_folder.h"
#include "pack/repack_failure.h"
#include "platform/host_guards.h"
#include "platform/processors.h"
#include "platform/worker_pool.h"

namespace torvex::pack {

namespace {

// The folder's files that hashFiles reads, each with the hash unpack kept of it: per entry
// its data file and its pictures' files, then the bytes after the last entry.
struct FolderFiles {
  std::vector<std::string> paths;
  std::vector<const std::string*> kept;
};

FolderFiles folderFiles(const Repack& run) {
  FolderFiles files;
  const auto add = [&](const std::string& name, const std::string& hash) {
    files.paths.push_back(inFolder(run.folder, name));
    files.kept.push_back(&hash);
  };
  for (const ManifestEntry& entry : run.manifest.entries) {
    add(entry.data, entry.dataHash);
    for (const ManifestPicture& picture : entry.pictures) {
      if (!picture.file.empty()) add(picture.file, picture.hash);
    }
  }
  if (!run.manifest.trailingFile.empty()) add(run.manifest.trailingFile, run.manifest.trailingHash);
  return files;
}

// Which files were edited since unpack wrote them; every conflict and missing file told.
RepackError findChanges(Repack& run) {
  const FolderFiles files = folderFiles(run);
  std::vector<std::string> now;
  hashFiles(run.host, files.paths, run.request.jobs > 0 ? run.request.jobs : processorsAvailable(), now);
  bool ok = true;
  std::size_t at = 0;
  // The next file's hash against the one kept: false when the file cannot be read.
  const auto changed = [&](bool& result) {
    const std::size_t k = at++;
    if (now[k].empty()) {
      tell(run, {.failure = RepackFailure::fileUnreadable, .file = files.paths[k]});
      ok = false;
      return false;
    }
    result = now[k] != *files.kept[k];
    return true;
  };
  run.plans.resize(run.manifest.entries.size());
  for (std::size_t k = 0; k < run.manifest.entries.size(); ++k) {
    const ManifestEntry& entry = run.manifest.entries[k];
    EntryPlan& plan = run.plans[k];
    changed(plan.dataChanged);
    for (const ManifestPicture& picture : entry.pictures) {
      if (picture.file.empty()) continue;
      bool edited = false;
      if (changed(edited) && edited) plan.editedPictures.push_back(&picture);
    }
    if (plan.dataChanged && !plan.editedPictures.empty()) {
      tell(run, {.failure = RepackFailure::bothEdited,
                 .entry = entry.index,
                 .file = inFolder(run.folder, entry.data),
                 .otherFile = inFolder(run.folder, plan.editedPictures[0]->file)});
      ok = false;
    }
  }
  if (!run.manifest.trailingFile.empty()) changed(run.trailingChanged);
  if (!ok) return {.failure = RepackFailure::nothingWritten};
  return {};
}

// The whole original, copied to the start of out while the folder is hashed; in steps, so
// that a stop asked for takes effect soon.
BesideResult copyWholeOriginal(Host& host, InputFile& original, OutputFile& out, int64_t size,
                               const std::atomic<bool>& stop) {
  constexpr int64_t STEP = int64_t{16} << 20;
  try {
    for (int64_t at = 0; at < size; at += STEP) {
      if (stop) return {};
      const int64_t n = std::min(STEP, size - at);
      if (out.copyFrom(original, at, n) != n) return {.failure = out.failed() ? hostFailure(host, "") : ""};
    }
    return {.done = true};
  } catch (const std::bad_alloc&) {
    return {};  // the copy is made again entry after entry, or the run ends for want of memory
  }
}

// The original's hash into hash, left empty when the file cannot be read.
BesideResult hashOriginal(Host& host, int fd, std::string& hash) {
  int64_t size = 0;
  if (!hashOpenFile(host, fd, hash, size)) hash.clear();
  return {.done = !hash.empty()};
}

}  // namespace

RepackError findChangesBeside(Repack& run, InputFile* copyFrom, OutputFile* copyInto, BesideResult& copied) {
  Host& host = run.host;
  FileFacts facts;
  const bool originalSized = host.fileFacts(run.originalPath, facts) && facts.size == run.manifest.inputSize;
  const Descriptor hashed(host, originalSized ? host.openRead(run.originalPath) : -1);
  if (hashed.isOpen() && !host.openFileFacts(hashed.get(), run.hashedFacts)) run.hashedFacts = {};
  const int tasks = (hashed.isOpen() ? 1 : 0) + (copyInto != nullptr ? 1 : 0);
  std::atomic<bool> stop{false};
  WorkerPool<BesideResult> pool(host.readsFromSecondThread() ? tasks : 0);
  const auto submit = [&pool](WorkerPool<BesideResult>::Task task) {
    if (!pool.submit(std::move(task))) throw std::bad_alloc();
  };
  if (hashed.isOpen()) submit([&] { return hashOriginal(host, hashed.get(), run.originalHash); });
  if (copyInto != nullptr) {
    submit([&] { return copyWholeOriginal(host, *copyFrom, *copyInto, run.manifest.inputSize, stop); });
  }
  RepackError changes;
  try {
    changes = findChanges(run);
  } catch (...) {
    stop = true;
    throw;
  }
  if (changes) stop = true;
  BesideResult hashedResult;
  if (hashed.isOpen()) pool.takeOldest(true, hashedResult);
  if (copyInto != nullptr) pool.takeOldest(true, copied);
  return changes;
}

namespace {

// Whether path holds the file that was unpacked; facts then tell the file whose bytes were
// hashed (another run may put a file on the name meanwhile).
bool matchesManifest(Repack& run, const std::string& path, FileFacts& facts) {
  const Descriptor fd(run.host, run.host.openRead(path));
  std::string hash;
  int64_t size = 0;
  if (!fd.isOpen() || !run.host.openFileFacts(fd.get(), facts)) facts = {};
  return fd.isOpen() && hashOpenFile(run.host, fd.get(), hash, size) && size == run.manifest.inputSize &&
         hash == run.manifest.inputHash;
}

// The original found, facts telling the file hashed (without its device and inode, it is
// known again by its size and hash).
RepackError originalFound(Repack& run, const FileFacts& facts) {
  run.originalOk = true;
  run.kept = {.facts = facts, .size = run.manifest.inputSize, .hash = run.manifest.inputHash};
  return {};
}

}  // namespace

RepackError checkOriginal(Repack& run) {
  if (!run.originalHash.empty() && run.originalHash == run.manifest.inputHash) {
    return originalFound(run, run.hashedFacts);
  }
  const std::string backup = backupPathFor(run.originalPath);
  FileFacts backupFacts;
  if (!run.request.original.empty()) {
    if (!Descriptor(run.host, run.host.openRead(run.originalPath)).isOpen()) {
      return {.failure = RepackFailure::originalUnreadable,
              .file = run.originalPath,
              .told = hostFailure(run.host, "cannot open " + run.originalPath)};
    }
    return {.failure = RepackFailure::originalNotUnpacked,
            .file = run.originalPath,
            .otherFile = matchesManifest(run, backup, backupFacts) ? backup : ""};
  }
  if (matchesManifest(run, backup, backupFacts)) {
    run.originalPath = backup;
    return originalFound(run, backupFacts);
  }
  FileFacts facts;
  if (!run.host.fileFacts(run.originalPath, facts)) {
    run.notes += "torvex-pack: note: the original " + run.originalPath + " is not there; every entry is coded afresh\n";
  } else {
    run.notes += "torvex-pack: note: " + run.originalPath +
                 " is not the file that was unpacked; every entry is coded afresh\n";
  }
  return {};
}

bool isKeptOriginal(const Repack& run, const InputFile& file) {
  FileFacts facts;
  if (run.kept.facts.device == 0 && run.kept.facts.inode == 0) return true;
  return run.host.openFileFacts(file.descriptor(), facts) && facts.device == run.kept.facts.device &&
         facts.inode == run.kept.facts.inode;
}

}  // namespace torvex::pack
