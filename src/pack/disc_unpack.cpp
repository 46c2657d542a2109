#include "pack/disc_unpack.h"

#include <array>

#include "common/path.h"
#include "common/text_format.h"
#include "folder/disc_manifest.h"
#include "folder/file_hash.h"
#include "folder/manifest.h"
#include "folder/unpacked_folder.h"
#include "pack/disc_image.h"
#include "pack/disc_list.h"
#include "platform/file.h"
#include "platform/processors.h"

namespace torvex::pack {

namespace {

struct DiscUnpack {
  Host& host;
  const UnpackArguments& request;
  const ProgressLine& progress;
  std::string folder;  // DIR
  DiscImage image{};
  DiscManifest manifest{};
  std::string nested{};    // the summaries of the files unpacked in their own folders
  std::string warnings{};  // for standard error
};

CommandOutcome failedWith(const DiscUnpack& run, const std::string& message) {
  CommandOutcome outcome = commandFailure(message);
  outcome.errors = run.warnings + outcome.errors;
  return outcome;
}

// A volume path as a path in the folder: each name as a name on disk.
std::string folderPathOf(const std::string& recorded) {
  std::string path;
  std::size_t from = 0;
  while (from <= recorded.size()) {
    const std::size_t slash = std::min(recorded.find('/', from), recorded.size());
    if (!path.empty()) path += '/';
    path += diskName(recorded.substr(from, slash - from));
    from = slash + 1;
  }
  return path;
}

// The image's files (and its sheet) hashed whole, a block at a time.
std::optional<std::string> hashImage(DiscUnpack& run) {
  DiscManifest& manifest = run.manifest;
  if (!run.image.sheet.empty()) {
    const PathParts parts = splitPath(run.image.sheet);
    manifest.sheet = parts.stem + parts.extension;
    int64_t size = 0;
    if (!hashFile(run.host, run.image.sheet, manifest.sheetHash, size)) return "cannot read " + run.image.sheet;
  }
  for (std::size_t k = 0; k < run.image.files.size(); ++k) {
    const PathParts parts = splitPath(run.image.files[k]);
    DiscImageFile file{.name = parts.stem + parts.extension, .size = 0, .hash = {}};
    if (!hashFile(run.host, run.image.files[k], file.hash, file.size) || file.size != run.image.fileSizes[k]) {
      return "cannot read " + run.image.files[k];
    }
    manifest.images.push_back(std::move(file));
  }
  for (const DiscTrack& track : run.image.tracks) {
    manifest.tracks.push_back({.number = track.number, .mode = trackModeName(track.mode), .file = track.file,
                               .firstSector = track.firstSector, .sectors = track.sectors});
  }
  manifest.dataTrack = run.image.tracks[static_cast<std::size_t>(run.image.dataTrack)].number;
  return std::nullopt;
}

// A file's sectors into the folder, one at a time: its 2048-byte user data cut to its size,
// or for Form 2 each sector's 2336 bytes behind the header.
UnpackStep extractFile(DiscUnpack& run, FolderWriter& folder, const VolumeFile& volumeFile, DiscManifestFile& file) {
  FileSectorReader& reader = *run.image.reader;
  const bool form2 = volumeFile.isForm2();
  const auto fill = [&](OutputFile& out) {
    if (form2) {
      std::array<uint8_t, MODE2_DATA_SIZE> sector{};
      for (int64_t k = 0; k < file.sectors; ++k) {
        if (!reader.readMode2Sector(file.firstSector + k, sector) || out.write(sector.data(), sector.size()) != sector.size()) {
          return false;
        }
      }
      return true;
    }
    std::array<uint8_t, USER_DATA_SIZE> sector{};
    for (int64_t k = 0; k < file.sectors; ++k) {
      const auto part = static_cast<std::size_t>(std::min<int64_t>(USER_DATA_SIZE, file.size - k * USER_DATA_SIZE));
      if (!reader.readSector(file.firstSector + k, sector) || out.write(sector.data(), part) != part) return false;
    }
    return true;
  };
  return folder.writeThrough(file.file, fill, file.hash);
}

// A file torvex reads, unpacked beside it as unpack unpacks it; its folder's files are then
// the disc folder's own, to go with it on a failure.
std::optional<std::string> unpackNested(DiscUnpack& run, FolderWriter& folder, DiscManifestFile& file) {
  file.unpacked = file.file + UNPACKED_SUFFIX;
  const UnpackArguments nested{.input = folder.pathOf(file.file), .output = folder.pathOf(file.unpacked),
                               .bmp = run.request.bmp, .jobs = run.request.jobs, .json = false, .dryRun = false};
  const CommandOutcome outcome = runUnpackCommand(run.host, nested, {});
  run.warnings += outcome.errors;
  std::vector<std::string> names;
  if (run.host.listDirectory(nested.output, names)) {
    for (const std::string& name : names) folder.adoptFile(file.unpacked + "/" + name);
    folder.adoptDirectory(file.unpacked);
  }
  if (outcome.status != EXIT_SUCCESS_STATUS) return "cannot unpack " + file.path + " of " + run.request.input;
  run.nested += "  " + file.path + ": unpacked into " + run.folder + "/" + file.unpacked + "/\n";
  return std::nullopt;
}

// Every file and directory of the volume into the folder, and what torvex reads unpacked.
std::optional<std::string> fillFolder(DiscUnpack& run, FolderWriter& folder) {
  for (const VolumeFile& volumeFile : run.image.volume.files) {
    if (run.host.consoleBreak()) return "interrupted";
    DiscManifestFile file{.path = volumeFile.path, .file = folderPathOf(volumeFile.path),
                          .directory = volumeFile.record.isDirectory(), .firstSector = volumeFile.firstSector(),
                          .sectors = (int64_t{volumeFile.record.size} + USER_DATA_SIZE - 1) / USER_DATA_SIZE,
                          .size = volumeFile.record.size, .xa = volumeFile.xa.present,
                          .xaAttributes = volumeFile.xa.attributes, .xaFileNumber = volumeFile.xa.fileNumber};
    if (file.directory) {
      if (UnpackStep failure = folder.makeDirectory(file.file)) return unpackFailureText(*failure);
      run.manifest.files.push_back(std::move(file));
      continue;
    }
    ListedDiscFile listed;
    describeDiscFile(run.image, volumeFile, listed);
    file.form = listed.form;
    file.kind = listed.kind;
    if (volumeFile.isForm2() && !run.image.reader->raw()) {
      file.note = "Form 2 file in a 2048-byte image: its sectors are not held, nothing written";
      file.file.clear();
    } else {
      if (volumeFile.isForm2()) file.note = "written as each sector's 2336 bytes behind the header";
      if (UnpackStep failure = extractFile(run, folder, volumeFile, file)) return unpackFailureText(*failure);
    }
    const bool read = file.kind == "archive" || file.kind == "bmp" || file.kind == "raw";
    if (read && file.size >= 12) {
      if (std::optional<std::string> failure = unpackNested(run, folder, file)) return failure;
    }
    run.manifest.files.push_back(std::move(file));
  }
  return std::nullopt;
}

UnpackStep writeManifestAndPage(const DiscUnpack& run, FolderWriter& folder) {
  const auto spelled = [&run](const std::string& name) { return run.host.nameForText(name); };
  DiscManifest manifest = run.manifest;
  manifest.sheet = spelled(manifest.sheet);
  for (DiscImageFile& image : manifest.images) image.name = spelled(image.name);
  for (DiscManifestTrack& track : manifest.tracks) track.file = spelled(track.file);
  for (DiscManifestFile& file : manifest.files) {
    file.file = spelled(file.file);
    file.unpacked = spelled(file.unpacked);
  }
  const std::string page = discGalleryHtml(manifest);
  const std::string json = discManifestJson(manifest);
  std::string hash;
  if (UnpackStep failure = folder.write(GALLERY_NAME, {reinterpret_cast<const uint8_t*>(page.data()), page.size()}, hash)) {
    return failure;
  }
  return folder.write(DISC_MANIFEST_NAME, {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, hash);
}

std::string summaryOf(const DiscUnpack& run) {
  std::size_t files = 0;
  std::size_t unpacked = 0;
  for (const DiscManifestFile& file : run.manifest.files) {
    files += file.directory ? 0 : 1;
    unpacked += file.unpacked.empty() ? 0 : 1;
  }
  const PathParts parts = splitPath(run.request.input);
  return parts.stem + parts.extension + ": " + withThousands(static_cast<int64_t>(files)) +
         (files == 1 ? " file, " : " files, ") + withThousands(static_cast<int64_t>(unpacked)) +
         " of them unpacked in their own folders, into " + run.folder + "/\n" + run.nested;
}

std::string defaultFolder(const std::string& input) {
  const PathParts parts = splitPath(input);
  return joinPath(parts.drive, parts.directory, parts.stem, "");
}

CommandOutcome unpackDisc(DiscUnpack& run) {
  if (run.request.json || run.request.dryRun) return failedWith(run, "--json and --dry-run do not take a disc image");
  if (run.folder.empty()) return failedWith(run, unpackFailureText({.fault = UnpackFault::noFolderName}));
  const Host::NameState state = run.host.nameState(run.folder);
  if (state == Host::NameState::fullDirectory || state == Host::NameState::other) {
    const UnpackFault fault = state == Host::NameState::other ? UnpackFault::folderNotAFolder : UnpackFault::folderNotEmpty;
    return failedWith(run, unpackFailureText({.fault = fault, .name = run.folder}));
  }
  std::string error;
  if (!openDiscImage(run.host, run.request.input, run.image, error)) return failedWith(run, error);
  if (std::optional<std::string> failure = hashImage(run)) return failedWith(run, *failure);
  FolderWriter folder(run.host, run.folder, run.request.jobs > 0 ? run.request.jobs : processorsAvailable());
  if (!folder.made()) {
    return failedWith(run, unpackFailureText({.fault = UnpackFault::cannotMakeWorkFolder, .name = run.folder,
                                              .reason = folder.reason()}));
  }
  if (std::optional<std::string> failure = fillFolder(run, folder)) return failedWith(run, *failure);
  if (UnpackStep failure = writeManifestAndPage(run, folder)) return failedWith(run, unpackFailureText(*failure));
  if (UnpackStep failure = folder.commit(run.folder)) return failedWith(run, unpackFailureText(*failure));
  return {.status = EXIT_SUCCESS_STATUS, .output = summaryOf(run), .errors = run.warnings};
}

}  // namespace

CommandOutcome runDiscUnpackCommand(Host& host, const UnpackArguments& arguments, const ProgressLine& progress) {
  try {
    DiscUnpack run{.host = host,
                   .request = arguments,
                   .progress = progress,
                   .folder = trimmedFolder(arguments.output.empty() ? defaultFolder(arguments.input) : arguments.output)};
    return unpackDisc(run);
  } catch (const std::bad_alloc&) {
    return commandFailure(unpackFailureText({.fault = UnpackFault::noMemory}));
  }
}

}  // namespace torvex::pack
