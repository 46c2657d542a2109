// Finding a disc repack's original: at its names, or where an earlier repack onto those
// names kept it, and its hash checked beside the reading of the folder.
#include <new>

#include "common/path.h"
#include "folder/file_hash.h"
#include "pack/disc_repack_run.h"
#include "platform/worker_pool.h"

namespace torvex::pack::disc_repack {

namespace {

// Only sets the word and file for --json and builds the message; the caller has to return it for
// the run to stop.
Failure notTheOriginal(DiscRepack& run, const std::string& file) {
  run.fault = "notTheOriginal";
  run.faultFile = file;
  return file + " is not the image that was unpacked into " + run.folder + " (its size or hash is not the one " +
         DISC_MANIFEST_NAME + " records); nothing was written";
}

// False as well when the facts cannot be read or the path is no regular file, so an absent .BAK is
// just no candidate, not an error.
bool sizeIs(Host& host, const std::string& path, int64_t size) {
  FileFacts facts;
  return host.fileFacts(path, facts) && facts.regular && facts.size == size;
}

// Reads the whole file. One that cannot be read counts as a mismatch, so the caller sees no
// difference between unreadable and wrong.
bool hashIs(Host& host, const std::string& path, const DiscImageFile& recorded) {
  std::string hash;
  int64_t size = 0;
  return hashFile(host, path, hash, size) && size == recorded.size && hash == recorded.hash;
}

// The inverse of trackModeName, by trying each mode's name in turn; any other name gives nullopt,
// which openRecordedLayout refuses.
std::optional<TrackMode> modeNamed(const std::string& name) {
  for (const TrackMode mode : {TrackMode::mode1Raw, TrackMode::mode2Raw, TrackMode::mode1Cooked, TrackMode::audio}) {
    if (name == trackModeName(mode)) return mode;
  }
  return std::nullopt;
}

// The image as the manifest lays it out, over the files found: its data track read and its
// volume walked.
Failure openRecordedLayout(DiscRepack& run, std::vector<std::string> files) {
  // Built in a local and moved into run.image only once the volume is read, so a failure on the
  // way leaves run.image as it was.
  DiscImage image{.path = run.originalPath, .sheet = run.sheetPath, .tracks = {}, .files = std::move(files),
                  .fileSizes = {}, .dataTrack = -1, .reader = nullptr, .volume = {}};
  for (const DiscImageFile& recorded : run.manifest.images) image.fileSizes.push_back(recorded.size);
  for (const DiscManifestTrack& track : run.manifest.tracks) {
    const std::optional<TrackMode> mode = modeNamed(track.mode);
    int fileIndex = -1;
    // files[k] and manifest.images[k] are the same file, so the index found here serves for both.
    for (std::size_t k = 0; k < run.manifest.images.size(); ++k) {
      if (run.manifest.images[k].name == track.file) fileIndex = static_cast<int>(k);
    }
    if (!mode || fileIndex < 0) return DISC_MANIFEST_NAME + std::string(" in ") + run.folder + " records a track it cannot lay out";
    // The size before the push is the index this track is about to get: with one audio track ahead
    // of it, a data track becomes index 1. Only the first data track counts.
    if (image.dataTrack < 0 && *mode != TrackMode::audio) image.dataTrack = static_cast<int>(image.tracks.size());
    image.tracks.push_back({.number = track.number, .mode = *mode, .file = track.file, .fileIndex = fileIndex,
                            .firstSector = track.firstSector, .sectors = track.sectors});
  }
  if (image.dataTrack < 0) return run.originalPath + " has no data track";
  const DiscTrack& track = image.tracks[static_cast<std::size_t>(image.dataTrack)];
  const std::string& file = image.files[static_cast<std::size_t>(track.fileIndex)];
  Descriptor descriptor(run.host, run.host.openRead(file));
  if (!descriptor.isOpen()) return hostFailure(run.host, "cannot open " + file);
  // Audio was ruled out when dataTrack was chosen, so what is left for the last case is mode1Raw.
  const ImageMode mode = track.mode == TrackMode::mode1Cooked ? ImageMode::cooked
                         : track.mode == TrackMode::mode2Raw  ? ImageMode::rawMode2
                                                              : ImageMode::rawMode1;
  // The track's start is turned from sectors into bytes of its file: with raw sectors of 2352
  // bytes, firstSector 150 gives offset 352,800.
  image.reader = std::make_unique<FileSectorReader>(run.host, std::move(descriptor), track.firstSector * sectorBytes(track.mode),
                                                    track.sectors, mode);
  VolumeProblem problem;
  if (!readVolume(*image.reader, image.volume, problem)) return file + ": " + volumeProblemText(problem);
  run.image = std::move(image);
  return std::nullopt;
}

// The first of the files found so far (before `end`) whose hash is not the recorded one,
// hashed now; empty when all are.
std::string firstWrongBefore(DiscRepack& run, const std::vector<std::string>& found, std::size_t end) {
  // Files proved by hash in chooseFiles are not in unverified and are not read again. The sheet's
  // name is returned even where the .BAK was the one hashed.
  for (const std::size_t k : run.unverified) {
    if (k < end && !hashIs(run.host, found[k], run.manifest.images[k])) return run.namedFiles[k];
  }
  return {};
}

// Each recorded image file at its name, or its .BAK: of the recorded size; where both are,
// the name's hashed now, to tell which one holds the original.
Failure chooseFiles(DiscRepack& run, const DiscImage& opened, bool shaped, std::vector<std::string>& found) {
  const bool backups = run.request.original.empty();
  for (std::size_t k = 0; k < run.manifest.images.size(); ++k) {
    const DiscImageFile& recorded = run.manifest.images[k];
    const std::string& named = run.namedFiles[k];
    // shaped is tested first because fileSizes[k] matches the manifest's file k only when both
    // list the same number of files.
    const bool atName = shaped && opened.fileSizes[k] == recorded.size;
    const std::string backup = backupPathFor(named);
    const bool atBackup = backups && sizeIs(run.host, backup, recorded.size);
    if (!atName && !atBackup) {
      // Earlier files may have been taken on size alone, so they are hashed before blame is laid:
      // a wrong file 0 is named rather than file 1, where the search stopped. With another shape
      // the names come from the manifest and may not exist, so the opened image's data file is
      // named instead.
      const std::string wrong = firstWrongBefore(run, found, k);
      const auto data = static_cast<std::size_t>(opened.tracks[static_cast<std::size_t>(opened.dataTrack)].fileIndex);
      return notTheOriginal(run, !wrong.empty() ? wrong : shaped ? named : opened.files[data]);
    }
    // Size cannot choose between the two. If the name's hash matches, the file is proved and needs
    // no second hashing; if not, the .BAK is taken by elimination and still has to be hashed.
    if (atName && atBackup) {
      const bool original = hashIs(run.host, named, recorded);
      found.push_back(original ? named : backup);
      if (!original) run.unverified.push_back(k);
      continue;
    }
    // Taken on its size alone; the hash is left to checkOriginalBeside.
    found.push_back(atName ? named : backup);
    run.unverified.push_back(k);
  }
  return std::nullopt;
}

// The original sheet's text: at the sheet's name, or (without --original) its NAME.cue.BAK,
// whichever holds the text unpack recorded; else the sheet as it is now.
void findSheetText(DiscRepack& run) {
  run.sheetSource = run.sheetPath;
  const std::vector<std::string> candidates =
      run.request.original.empty() ? std::vector<std::string>{run.sheetPath, fullNameBackupFor(run.sheetPath)}
                                   : std::vector<std::string>{run.sheetPath};
  for (const std::string& candidate : candidates) {
    std::string hash;
    int64_t size = 0;
    if (!hashFile(run.host, candidate, hash, size)) continue;
    // The sheet at its own name is taken whatever its hash, as the fallback; the .BAK replaces it
    // only with the recorded hash. A sheet that matches ends the loop before the .BAK is read.
    if (candidate == run.sheetPath || hash == run.manifest.sheetHash) {
      run.sheetSource = candidate;
      run.keptSheet = {.facts = {}, .size = size, .hash = hash};
      run.host.fileFacts(candidate, run.keptSheet.facts);
    }
    if (hash == run.manifest.sheetHash) return;
  }
}

}  // namespace

// Needs run.manifest and run.originalPath set. Success does not yet prove the original: the files
// listed in run.unverified matched by size only, until checkOriginalBeside has hashed them.
Failure findOriginal(DiscRepack& run) {
  DiscImage opened;
  std::string error;
  if (!openDiscImage(run.host, run.originalPath, opened, error)) return error;
  const auto data = static_cast<std::size_t>(opened.tracks[static_cast<std::size_t>(opened.dataTrack)].fileIndex);
  run.namedImage = opened.files[data];
  run.sheetPath = opened.sheet;
  // Only with equal counts of files and tracks can index k be taken as the same file in the opened
  // image and in the manifest.
  const bool shaped = opened.files.size() == run.manifest.images.size() && opened.tracks.size() == run.manifest.tracks.size();
  const PathParts parts = splitPath(run.originalPath);
  for (std::size_t k = 0; k < run.manifest.images.size(); ++k) {
    run.namedFiles.push_back(shaped ? opened.files[k] : parts.drive + parts.directory + run.manifest.images[k].name);
  }
  std::vector<std::string> found;
  if (Failure failed = chooseFiles(run, opened, shaped, found)) return failed;
  if (!run.sheetPath.empty()) findSheetText(run);
  // With every file at its own name, the image already opened is the original. One .BAK among them
  // makes the lists differ, and the tracks are then laid out from the manifest, since the sheet
  // may describe a later repack.
  if (found == opened.files) {
    run.image = std::move(opened);
  } else if (Failure failed = openRecordedLayout(run, found)) {
    return failed;
  }
  // dataFileOf and dataTrackOf are asked only now that run.image is filled. Size and hash are the
  // recorded ones, so nothing is hashed here.
  const std::string& dataFile = dataFileOf(run);
  const DiscImageFile& recorded = run.manifest.images[static_cast<std::size_t>(dataTrackOf(run).fileIndex)];
  run.kept = {.facts = {}, .size = recorded.size, .hash = recorded.hash};
  run.host.fileFacts(dataFile, run.kept.facts);
  return std::nullopt;
}

// Call it after findOriginal, which fills run.unverified and run.image.files, both indexed in the
// manifest's order.
Failure checkOriginalBeside(DiscRepack& run, const std::function<Failure()>& steps) {
  struct Hashed {
    std::string hash;
    // -1 marks a file that could not be opened or hashed; no real file has that size, so the
    // comparison below refuses it.
    int64_t size = -1;
  };
  // Declared outside the pool's block, so the descriptors stay open until the pool is gone; the
  // jobs hold only the bare numbers.
  std::vector<Descriptor> files;
  files.reserve(run.unverified.size());
  for (const std::size_t k : run.unverified) files.emplace_back(run.host, run.host.openRead(run.image.files[k]));
  Failure stepsFailed;
  std::vector<Hashed> hashed(files.size());
  {
    // One thread for each file, or none where the host cannot read from a second thread.
    WorkerPool<Hashed> pool(run.host.readsFromSecondThread() ? static_cast<int>(files.size()) : 0);
    for (const Descriptor& file : files) {
      const bool queued = pool.submit([&run, fd = file.get()] {
        Hashed result;
        if (fd < 0 || !hashOpenFile(run.host, fd, result.hash, result.size)) result.size = -1;
        return result;
      });
      if (!queued) throw std::bad_alloc();
    }
    // Runs on the calling thread while the files are hashed. Its failure is held back, not
    // returned, because a wrong original has to be told first.
    stepsFailed = steps();
    // Results are taken in the order of submission, which is what ties hashed[j] to unverified[j]
    // below.
    for (Hashed& result : hashed) pool.takeOldest(true, result);
  }
  for (std::size_t j = 0; j < files.size(); ++j) {
    const DiscImageFile& recorded = run.manifest.images[run.unverified[j]];
    if (hashed[j].size == recorded.size && hashed[j].hash == recorded.hash) continue;
    run.errors.clear();
    return notTheOriginal(run, run.namedFiles[run.unverified[j]]);
  }
  return stepsFailed;
}

}  // namespace torvex::pack::disc_repack
