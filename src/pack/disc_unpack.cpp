/*
 * Unpacks a disc image in a fixed order: check the target folder, open and hash the image, walk
 * the volume, write the page and manifest, commit the folder, then build the report. One
 * DiscUnpack value carries the request, the opened image, the growing manifest and the nested
 * reports from step to step. A step gives back an empty optional on success or the facts of its
 * failure, and the first failure ends the run. A dry run takes the same path, but hashes files
 * where they lie on the image. The manifest must be complete before it is written, and the report
 * reads sizes from the folder writer, so both come late.
 */
#include "pack/disc_unpack.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <memory>

#include "common/path.h"
#include "common/text_format.h"
#include "folder/disc_manifest.h"
#include "folder/file_hash.h"
#include "folder/manifest.h"
#include "folder/unpacked_folder.h"
#include "folder/json_text.h"
#include "pack/disc_file_host.h"
#include "pack/disc_image.h"
#include "pack/disc_list.h"
#include "pack/disc_unpack_report.h"
#include "platform/file.h"
#include "platform/processors.h"

namespace torvex::pack {

namespace {

// The state of one run. It borrows the host, the arguments and the progress line by reference, so
// it must not outlive the command call that made it.
struct DiscUnpack {
  Host& host;
  const UnpackArguments& request;
  const ProgressLine& progress;
  std::string folder;  // DIR
  DiscImage image{};
  DiscManifest manifest{};
  // Null in a real run, so code may use it only after testing for a dry run.
  std::unique_ptr<DiscFileHost> files{};  // a dry run's: the volume's files read where they lie
  std::string nested{};    // the summaries of the files unpacked in their own folders
  // The key is DiscManifestFile::file before any respelling for text; the report looks entries up
  // by that same string.
  std::map<std::string, std::string> reports{};  // their --json documents or dry-run lines, by file
  std::string warnings{};  // for standard error
};

// Why the run stopped, for standard error and for --json's failure document.
using DiscStep = std::optional<FailureFacts>;

// For faults found in this code and not by the folder writer. They name a file and no entry, so
// entry is -1.
FailureFacts discFault(const std::string& fault, const std::string& file, const std::string& reason) {
  return {.fault = fault, .entry = -1, .file = file, .reason = reason};
}

// An empty step stays empty, so a caller can return the result directly whether or not the folder
// writer succeeded.
DiscStep fromUnpack(const UnpackStep& step) {
  if (!step) return std::nullopt;
  return unpackFailureFacts(*step);
}

// The error text is made from the reason as it stands, and only the JSON document gets the host's
// text spelling. That is why facts is taken by value. Warnings gathered so far go ahead of the
// error.
CommandOutcome failedWith(const DiscUnpack& run, FailureFacts facts) {
  CommandOutcome outcome = commandFailure(facts.reason);
  outcome.errors = run.warnings + outcome.errors;
  if (run.request.json) {
    facts.file = run.host.nameForText(facts.file);
    facts.reason = run.host.nameForText(facts.reason);
    outcome.output = failureDocument(facts);
  }
  return outcome;
}

// A volume path as a path in the folder: each name as a name on disk.
std::string folderPathOf(const std::string& recorded) {
  std::string path;
  std::size_t from = 0;
  while (from <= recorded.size()) {
    // With no slash left, find gives npos, and min cuts it to the length, so the last name ends
    // there and the step past it ends the loop. For "a/b", from goes 0, 2, 4 and the names are "a"
    // and "b".
    const std::size_t slash = std::min(recorded.find('/', from), recorded.size());
    if (!path.empty()) path += '/';
    path += diskName(recorded.substr(from, slash - from));
    from = slash + 1;
  }
  return path;
}

// The image's files (and its sheet) hashed whole, a block at a time.
DiscStep hashImage(DiscUnpack& run) {
  DiscManifest& manifest = run.manifest;
  if (!run.image.sheet.empty()) {
    const PathParts parts = splitPath(run.image.sheet);
    // The manifest keeps the bare file name, without the folder the image was given in.
    manifest.sheet = parts.stem + parts.extension;
    int64_t size = 0;
    if (!hashFile(run.host, run.image.sheet, manifest.sheetHash, size)) {
      return discFault("cannotReadImage", run.image.sheet, "cannot read " + run.image.sheet);
    }
  }
  for (std::size_t k = 0; k < run.image.files.size(); ++k) {
    const PathParts parts = splitPath(run.image.files[k]);
    DiscImageFile file{.name = parts.stem + parts.extension, .size = 0, .hash = {}};
    // A file whose hashed length differs from the size found when the image was opened is treated
    // as unreadable, since the track layout rests on that size.
    if (!hashFile(run.host, run.image.files[k], file.hash, file.size) || file.size != run.image.fileSizes[k]) {
      return discFault("cannotReadImage", run.image.files[k], "cannot read " + run.image.files[k]);
    }
    manifest.images.push_back(std::move(file));
  }
  for (const DiscTrack& track : run.image.tracks) {
    manifest.tracks.push_back({.number = track.number, .mode = trackModeName(track.mode), .file = track.file,
                               .firstSector = track.firstSector, .sectors = track.sectors});
  }
  // The image holds an index into its tracks, while the manifest holds the track's own number:
  // index 0 on a track numbered 1 is stored as 1. The index must be valid by now.
  manifest.dataTrack = run.image.tracks[static_cast<std::size_t>(run.image.dataTrack)].number;
  return std::nullopt;
}

// The image does not hold the file's sector at lba (-1: one of its sectors).
FailureFacts unreadFile(const DiscUnpack& run, const DiscManifestFile& file, int64_t lba) {
  const std::string sector = lba < 0 ? std::string("a sector") : "sector " + withThousands(lba);
  return discFault("cannotReadImage", run.request.input,
                   "cannot read " + sector + " of " + run.request.input + ", which holds " + file.path +
                       ": the image ends before it or cannot be read there; nothing was unpacked");
}

// A file's sectors into the folder, one at a time: its 2048-byte user data cut to its size,
// or for Form 2 each sector's 2336 bytes behind the header. A sector the image does not
// hold (cut short, say) is told as the image's fault, not the folder's.
DiscStep extractFile(DiscUnpack& run, FolderWriter& folder, const VolumeFile& volumeFile, DiscManifestFile& file) {
  FileSectorReader& reader = *run.image.reader;
  const bool form2 = volumeFile.isForm2();
  // Set by fill when a sector cannot be read. It lets the code after writeThrough tell an image
  // fault from a failed write, as fill returns false for both.
  int64_t unread = -1;
  const auto fill = [&](OutputFile& out) {
    std::array<uint8_t, MODE2_DATA_SIZE> sector{};
    // A view of the first 2048 bytes of the same buffer, so the write below can start at
    // sector.data() for either form.
    const std::span<uint8_t, USER_DATA_SIZE> user(sector.data(), USER_DATA_SIZE);
    for (int64_t k = 0; k < file.sectors; ++k) {
      const int64_t lba = file.firstSector + k;
      if (!(form2 ? reader.readMode2Sector(lba, sector) : reader.readSector(lba, user))) {
        unread = lba;
        return false;
      }
      // For a file of 5000 bytes in 3 sectors the parts are 2048, 2048 and 904. The sector count
      // is the size rounded up, so the last part is at least 1 byte. Form 2 sectors go out whole,
      // without a cut to the size.
      const auto part = form2 ? std::size_t{MODE2_DATA_SIZE}
                              : static_cast<std::size_t>(std::min<int64_t>(USER_DATA_SIZE, file.size - k * USER_DATA_SIZE));
      // A short write leaves unread at -1, so the folder writer's own failure is the one reported.
      if (out.write(sector.data(), part) != part) return false;
    }
    return true;
  };
  const UnpackStep written = folder.writeThrough(file.file, fill, file.hash);
  return unread < 0 ? fromUnpack(written) : unreadFile(run, file, unread);
}

// A dry run's file: read where it lies on the image for its hash, nothing written.
DiscStep hashInPlace(DiscUnpack& run, FolderWriter& folder, const VolumeFile& volumeFile, DiscManifestFile& file) {
  const std::string path = folder.pathOf(file.file);
  // The file is offered under the path it would have in the folder. This must come before
  // openRead, and a nested dry run later opens the same path through the same host.
  run.files->present(path, volumeFile);
  const Descriptor in(*run.files, run.files->openRead(path));
  int64_t size = 0;
  // writtenSize depends on file.form, which the caller sets first. A Form 2 file of 3 sectors must
  // give 7008 bytes here, whatever size its record states.
  if (!hashOpenFile(*run.files, in.get(), file.hash, size) || size != writtenSize(file)) return unreadFile(run, file, -1);
  return std::nullopt;
}

// A file torvex reads, unpacked beside it as unpack unpacks it; its folder's files are then
// the disc folder's own, to go with it on a failure. A dry run's reads the file in place.
DiscStep unpackNested(DiscUnpack& run, FolderWriter& folder, DiscManifestFile& file) {
  file.unpacked = file.file + UNPACKED_SUFFIX;
  const bool dry = run.request.dryRun;
  // Both paths lie in the folder as it is being filled, not under its final name. The json flag is
  // passed on because the report parses nested output as JSON in that mode and prints it as lines
  // otherwise.
  const UnpackArguments nested{.input = folder.pathOf(file.file), .output = folder.pathOf(file.unpacked),
                               .bmp = run.request.bmp, .jobs = run.request.jobs, .json = run.request.json,
                               .dryRun = dry};
  const CommandOutcome outcome = runUnpackCommand(dry ? *run.files : run.host, nested, {});
  // Taken before the status is looked at, so the nested run's messages are shown even when it
  // failed.
  run.warnings += outcome.errors;
  std::vector<std::string> names;
  // Also done before the status check, so that whatever a failed nested run left in its folder is
  // adopted too.
  if (!dry && run.host.listDirectory(nested.output, names)) {
    for (const std::string& name : names) folder.adoptFile(file.unpacked + "/" + name);
    folder.adoptDirectory(file.unpacked);
  }
  if (outcome.status != EXIT_SUCCESS_STATUS) {
    return discFault("cannotUnpackFile", file.path, "cannot unpack " + file.path + " of " + run.request.input);
  }
  // A dry run's lines, its summary left off: the disc's own summary names the folder.
  std::string report = outcome.output;
  // The search starts before the final newline, so it finds the one that ends the line above. In
  // "a\nb\n" it starts at 2, finds 1 and erases from 2, leaving "a\n". When there is one line
  // only, rfind gives npos, npos + 1 is 0, and the whole text goes.
  if (dry && !run.request.json) report.erase(report.rfind('\n', report.size() - 2) + 1);
  run.reports[file.file] = std::move(report);
  run.nested += "  " + file.path + (dry ? ": would be unpacked into " : ": unpacked into ") +
                inFolder(run.folder, file.unpacked) + "/\n";
  return std::nullopt;
}

// A file's sectors into the folder (a dry run's hashed where they lie), and what torvex reads
// unpacked beside it.
DiscStep unpackVolumeFile(DiscUnpack& run, FolderWriter& folder, const VolumeFile& volumeFile, DiscManifestFile& file) {
  ListedDiscFile listed;
  // Form and kind are needed before the file is read: writtenSize uses the form, and the kind
  // decides on a nested unpack.
  describeDiscFile(run.image, volumeFile, listed);
  file.form = listed.form;
  file.kind = listed.kind;
  if (volumeFile.isForm2() && !run.image.reader->raw()) {
    file.note = "Form 2 file in a 2048-byte image: its sectors are not held, nothing written";
    // An empty name marks the file as not written: writtenSize then gives -1 and the report shows
    // null for its name and size. The run itself goes on.
    file.file.clear();
    return std::nullopt;
  }
  if (volumeFile.isForm2()) file.note = "written as each sector's 2336 bytes behind the header";
  const DiscStep written = run.request.dryRun ? hashInPlace(run, folder, volumeFile, file)
                                              : extractFile(run, folder, volumeFile, file);
  if (written) return written;
  const bool read = file.kind == "archive" || file.kind == "bmp" || file.kind == "raw";
  // Files under 12 bytes stay as extracted, whatever their kind.
  if (read && file.size >= 12) return unpackNested(run, folder, file);
  return std::nullopt;
}

// Every file and directory of the volume into the folder, and what torvex reads unpacked.
DiscStep fillFolder(DiscUnpack& run, FolderWriter& folder) {
  for (const VolumeFile& volumeFile : run.image.volume.files) {
    // Checked before each volume file is begun, so a file already being copied is finished first.
    if (run.host.consoleBreak()) return fromUnpack(UnpackFailure{.fault = UnpackFault::interrupted});
    // The sector count rounds up: 2049 bytes take 2 sectors, 2048 take 1 and an empty file takes
    // 0. The size is widened to 64 bits before the addition so that the sum cannot wrap.
    DiscManifestFile file{.path = volumeFile.path, .file = folderPathOf(volumeFile.path),
                          .directory = volumeFile.record.isDirectory(), .firstSector = volumeFile.firstSector(),
                          .sectors = (int64_t{volumeFile.record.size} + USER_DATA_SIZE - 1) / USER_DATA_SIZE,
                          .size = volumeFile.record.size, .xa = volumeFile.xa.present,
                          .xaAttributes = volumeFile.xa.attributes, .xaFileNumber = volumeFile.xa.fileNumber};
    if (file.directory) {
      if (UnpackStep failure = folder.makeDirectory(file.file)) return fromUnpack(failure);
    } else if (DiscStep failure = unpackVolumeFile(run, folder, volumeFile, file)) {
      return failure;
    }
    // Added only once the file is through, when its hash, form, note and nested folder name are
    // settled.
    run.manifest.files.push_back(std::move(file));
  }
  return std::nullopt;
}

UnpackStep writeManifestAndPage(const DiscUnpack& run, FolderWriter& folder) {
  const auto spelled = [&run](const std::string& name) { return run.host.nameForText(name); };
  // A copy is respelled and run.manifest is left alone, because the report still needs the
  // unspelled names to find nested reports and to spell them itself. Volume paths are not
  // respelled.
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
  // Called in a dry run too, as the report asks the folder for the sizes of both files. The hash
  // is not kept: neither file lists its own.
  if (UnpackStep failure = folder.write(GALLERY_NAME, {reinterpret_cast<const uint8_t*>(page.data()), page.size()}, hash)) {
    return failure;
  }
  return folder.write(DISC_MANIFEST_NAME, {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, hash);
}

std::string summaryOf(const DiscUnpack& run) {
  std::size_t files = 0;
  std::size_t unpacked = 0;
  for (const DiscManifestFile& file : run.manifest.files) {
    // Form 2 files that could not be written are counted here as well; only directories are left
    // out.
    files += file.directory ? 0 : 1;
    unpacked += file.unpacked.empty() ? 0 : 1;
  }
  const bool dry = run.request.dryRun;
  const PathParts parts = splitPath(run.request.input);
  return parts.stem + parts.extension + ": " + withThousands(static_cast<int64_t>(files)) +
         (files == 1 ? " file, " : " files, ") + withThousands(static_cast<int64_t>(unpacked)) +
         (dry ? " of them would be unpacked in their own folders, into " : " of them unpacked in their own folders, into ") +
         run.folder + (dry ? "/; nothing was written\n" : "/\n") + run.nested;
}

// The summary, a dry run's lines before it, or the JSON document.
std::string reportOf(const DiscUnpack& run, const FolderWriter& folder) {
  const PathParts parts = splitPath(run.request.input);
  // The report borrows the manifest, the folder and the nested reports, and its spelled function
  // captures run by reference, so it is used up within this call.
  const DiscUnpackReport report{.manifest = run.manifest,
                                .folder = folder,
                                .input = parts.stem + parts.extension,
                                .folderName = run.folder,
                                .nested = run.reports,
                                .spelled = [&run](std::string_view name) { return run.host.nameForText(name); }};
  if (run.request.json) return discUnpackDocument(report);
  return (run.request.dryRun ? discDryRunLines(report) : std::string()) + summaryOf(run);
}

// The folder lies beside the image and takes its name without the extension: "d/game.iso" gives
// "d/game".
std::string defaultFolder(const std::string& input) {
  const PathParts parts = splitPath(input);
  return joinPath(parts.drive, parts.directory, parts.stem, "");
}

DiscStep checkFolder(const DiscUnpack& run) {
  if (run.folder.empty()) return fromUnpack(UnpackFailure{.fault = UnpackFault::noFolderName});
  const Host::NameState state = run.host.nameState(run.folder);
  // These two states are refused and the rest pass.
  if (state == Host::NameState::fullDirectory || state == Host::NameState::other) {
    const UnpackFault fault = state == Host::NameState::other ? UnpackFault::folderNotAFolder : UnpackFault::folderNotEmpty;
    return fromUnpack(UnpackFailure{.fault = fault, .name = run.folder});
  }
  return std::nullopt;
}

CommandOutcome unpackDisc(DiscUnpack& run) {
  if (DiscStep failure = checkFolder(run)) return failedWith(run, *failure);
  std::string error;
  if (!openDiscImage(run.host, run.request.input, run.image, error)) {
    return failedWith(run, discFault("cannotReadImage", run.request.input, error));
  }
  // Hashing comes before the folder writer is made, so an unreadable image is reported before any
  // work folder exists.
  if (DiscStep failure = hashImage(run)) return failedWith(run, *failure);
  const bool dry = run.request.dryRun;
  if (dry) run.files = std::make_unique<DiscFileHost>(run.host, run.image);
  // A job count of 0 or less means one for each available processor.
  FolderWriter folder(run.host, run.folder, run.request.jobs > 0 ? run.request.jobs : processorsAvailable(), dry);
  if (!folder.made()) {
    return failedWith(run, unpackFailureFacts({.fault = UnpackFault::cannotMakeWorkFolder, .name = run.folder,
                                               .reason = folder.reason()}));
  }
  if (DiscStep failure = fillFolder(run, folder)) return failedWith(run, *failure);
  if (UnpackStep failure = writeManifestAndPage(run, folder)) return failedWith(run, unpackFailureFacts(*failure));
  // Commit follows the last write, since it puts the folder at its final name with everything in
  // it.
  if (UnpackStep failure = folder.commit(run.folder)) return failedWith(run, unpackFailureFacts(*failure));
  return {.status = EXIT_SUCCESS_STATUS, .output = reportOf(run, folder), .errors = run.warnings};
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
    // The run and its folder writer have been destroyed by now, so this outcome is built afresh,
    // without the warnings gathered before.
    const UnpackFailure noMemory{.fault = UnpackFault::noMemory};
    CommandOutcome outcome = commandFailure(unpackFailureText(noMemory));
    if (arguments.json) outcome.output = failureDocument(unpackFailureFacts(noMemory));
    return outcome;
  } catch (const nlohmann::json::exception&) {
    return commandFailure("cannot read the report of a file unpacked on " + arguments.input);
  }
}

}  // namespace torvex::pack
