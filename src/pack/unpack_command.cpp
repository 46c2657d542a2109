#include "pack/unpack_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <set>

#include "common/text_format.h"
#include "archive/container.h"
#include "archive/decoded_entry.h"
#include "common/path.h"
#include "convert/converters.h"
#include "convert/extract.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/gallery.h"
#include "folder/manifest.h"
#include "folder/unpack_failure.h"
#include "folder/unpacked_folder.h"
#include "pack/unpack_report.h"
#include "platform/file.h"
#include "platform/processors.h"

namespace torvex::pack {

namespace {

// Drops the extension and keeps the place: game/ART.DAT gives game/ART.
std::string defaultFolder(const std::string& input) {
  const PathParts parts = splitPath(input);
  return joinPath(parts.drive, parts.directory, parts.stem, "");
}

// Units are decimal and the choice is made before rounding: 1500 gives "1.5 kB", 999999 gives
// "1000.0 kB" and 1000000 gives "1.0 MB".
std::string sizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// One run: what was asked, and what the manifest has gathered so far.
struct Unpack {
  Host& host;
  const UnpackArguments& request;
  const ProgressLine& progress;
  std::string folder;  // DIR, without separators at its end
  Manifest manifest{};
  GalleryExtras gallery{};
  int64_t inputSize = 0;
  std::optional<int64_t> free{};  // on the folder's disk when the run began, where the host tells
  std::set<int> runPastEnd{};     // the entries whose packed bytes run past the end of the input
  std::string warnings{};         // lines for standard error, also when the run fails
  // Starts at the clock's epoch, so the first text is normally not held back.
  std::chrono::steady_clock::time_point lastDrawn{};

  void draw(const std::string& text) {
    if (!progress) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one text in 100 ms is shown; the ones between are dropped, not kept for later, so a
    // text that must appear has to go to progress directly.
    if (now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    progress(text);
  }
};

// DIR may be made, or is an empty folder.
UnpackStep checkFolder(Unpack& run) {
  if (run.folder.empty()) return UnpackFailure{.fault = UnpackFault::noFolderName};
  switch (run.host.nameState(run.folder)) {
    case Host::NameState::fullDirectory: return UnpackFailure{.fault = UnpackFault::folderNotEmpty, .name = run.folder};
    case Host::NameState::other: return UnpackFailure{.fault = UnpackFault::folderNotAFolder, .name = run.folder};
    default: return {};
  }
}

// The input is a file torvex reads, read whole once for its hash: its name, size, kind and
// hash go into the manifest.
UnpackStep checkInput(Unpack& run) {
  const std::string& input = run.request.input;
  uint8_t header[HEADER_PROBE_SIZE] = {};
  {
    InputFile file;
    FileFacts facts;
    if (!file.open(run.host, input) || !run.host.fileFacts(input, facts)) {
      return UnpackFailure{.fault = UnpackFault::cannotOpenInput, .name = input};
    }
    run.inputSize = facts.size;
    if (file.read(header, sizeof header) != sizeof header) {
      return UnpackFailure{.fault = UnpackFault::inputTooShort, .name = input};
    }
  }
  switch (classifyHeader(header)) {
    case KIND_ARCHIVE: run.manifest.kind = InputKind::archive; break;
    case KIND_BMP_SEQUENCE: run.manifest.kind = InputKind::bmpSequence; break;
    case KIND_RAW_IMAGE: run.manifest.kind = InputKind::rawImage; break;
    default: return UnpackFailure{.fault = UnpackFault::notAnInput, .name = input};
  }
  const PathParts parts = splitPath(input);
  run.manifest.inputName = parts.stem + parts.extension;
  run.manifest.inputSize = run.inputSize;
  run.manifest.bmpPictures = run.request.bmp;
  int64_t hashedSize = 0;
  if (!hashFile(run.host, input, run.manifest.inputHash, hashedSize) || hashedSize != run.inputSize) {
    return UnpackFailure{.fault = UnpackFault::cannotReadInput, .name = input};
  }
  return {};
}

// The folder is refused before an entry's data file would take it past the room its disk had
// when the run began. An entry's decoded size is known once it is decoded, before a byte of
// it is written; pictures, coded later, are counted as they are written, not ahead.
UnpackStep checkRoom(const Unpack& run, const FolderWriter& folder, int index, int64_t size) {
  if (!run.free || folder.bytes() + size <= *run.free) return {};
  return UnpackFailure{.fault = UnpackFault::noRoom,
                       .name = run.folder,
                       .number = index,
                       .needed = folder.bytes() + size,
                       .free = *run.free};
}

// An entry whose packed bytes run past the end of the input is unpacked as torvex decodes it,
// the missing bytes as 0xFF, and standard error says so.
void noteRunPastEnd(Unpack& run, int index, const ArchiveEntryInfo& walked) {
  const int64_t held = std::max<int64_t>(0, run.inputSize - walked.offset - ENTRY_HEADER_SIZE);
  if (walked.header.packedSize <= held) return;
  run.runPastEnd.insert(index);
  run.warnings += "torvex-pack: entry " + std::to_string(index) + " runs past the end of " + run.request.input +
                  ": it claims " + withThousands(walked.header.packedSize) + " packed bytes and the file holds " +
                  withThousands(held) + " of them; the missing bytes decode as 0xFF, as torvex decodes them\n";
}

// An entry's decoded bytes, whole, once the disk has room for them.
UnpackStep decodeEntry(const Unpack& run, const FolderWriter& folder, InputFile& archive, int index,
                       const ArchiveEntryInfo& walked, Bytes& data, int& entryClass) {
  const UnpackFailure noMemory{.fault = UnpackFault::noMemoryToDecode, .number = index};
  DecodedEntry decoded;
  if (!decoded.open(archive, walked.offset, walked.header.packedSize)) return noMemory;
  entryClass = classifyEntry(decoded.firstGroup(), decoded.firstGroupSize(), ConversionOptions{}, entryConverterFor);
  const int64_t size = decoded.size();
  if (UnpackStep failure = checkRoom(run, folder, index, size)) return failure;
  if (!data.allocate(static_cast<std::size_t>(size))) return noMemory;
  const bool read =
      size == 0 || decoded.readAt(0, data.data(), static_cast<std::size_t>(size)) == static_cast<std::size_t>(size);
  return read ? UnpackStep{} : UnpackStep{noMemory};
}

// One entry as its data file and its pictures, named as torvex names its outputs.
UnpackStep unpackEntry(Unpack& run, FolderWriter& folder, InputFile& archive, int index,
                       const ArchiveEntryInfo& walked) {
  noteRunPastEnd(run, index, walked);
  Bytes data;
  int entryClass = 0;
  if (UnpackStep failure = decodeEntry(run, folder, archive, index, walked, data, entryClass)) return failure;
  const PathParts parts = splitPath(run.request.input);
  const std::string stem = upperAscii(entryStem(parts.stem, parts.extension, index));
  ManifestEntry entry;
  entry.index = index;
  entry.offset = walked.offset;
  entry.packedSize = walked.header.packedSize;
  entry.reserved = walked.header.reserved;
  entry.decodedSize = static_cast<int64_t>(data.size());
  entry.kind = entryKindOfClass(entryClass);
  entry.data = outputPathFor(OutputLocation{}, stem, EXT_BIN);
  const ByteView bytes{data.data(), data.size()};
  if (UnpackStep failure = folder.write(entry.data, bytes, entry.dataHash)) return failure;
  if (entry.kind == EntryKind::data) run.gallery.previews[index] = dataPreview(bytes);
  if (entry.kind != EntryKind::data) {
    const PictureStem stemOf = [&stem](int k) { return pictureStem(stem, k); };
    if (UnpackStep failure = writePictures(folder, bytes, entry.kind, stemOf, run.request.bmp, entry.pictures)) {
      return failure;
    }
  }
  run.manifest.entries.push_back(std::move(entry));
  return {};
}

// What the walk does not reach is kept as it is.
UnpackStep keepTrailingBytes(Unpack& run, FolderWriter& folder, InputFile& archive, int64_t walkEnd) {
  const int64_t from = std::min(walkEnd, run.inputSize);
  run.manifest.trailingSize = run.inputSize - from;
  if (run.manifest.trailingSize == 0) return {};
  Bytes trailing;
  if (!trailing.allocate(static_cast<std::size_t>(run.manifest.trailingSize))) {
    return UnpackFailure{.fault = UnpackFault::noMemoryForTrailing};
  }
  archive.seekAbsolute(from);
  if (archive.read(trailing.data(), trailing.size()) != trailing.size()) {
    return UnpackFailure{.fault = UnpackFault::cannotReadInput, .name = run.request.input};
  }
  run.manifest.trailingFile = TRAILING_NAME;
  return folder.write(TRAILING_NAME, {trailing.data(), trailing.size()}, run.manifest.trailingHash);
}

// Every entry as torvex walks the archive, with its end rules, then the bytes after them.
UnpackStep unpackArchive(Unpack& run, FolderWriter& folder) {
  InputFile archive;
  if (!archive.open(run.host, run.request.input)) {
    return UnpackFailure{.fault = UnpackFault::cannotOpenInput, .name = run.request.input};
  }
  UnpackStep failure;
  const ArchiveEntryInfo last = walkArchive(archive, [&](int index, const ArchiveEntryInfo& walked) {
    if (run.host.consoleBreak()) {
      failure = UnpackFailure{.fault = UnpackFault::interrupted};
      return false;
    }
    run.draw("torvex-pack: unpacking entry " + std::to_string(index) + ", " +
             std::to_string(run.inputSize > 0 ? walked.offset * 100 / run.inputSize : 100) + " % of the input");
    failure = unpackEntry(run, folder, archive, index, walked);
    return !failure;
  });
  if (failure) return failure;
  run.manifest.endOffset = last.offset;
  run.manifest.endReason = archiveEndOf(last, run.inputSize);
  if (run.manifest.endReason == ArchiveEnd::readFailed) {
    return UnpackFailure{.fault = UnpackFault::cannotReadInput, .name = run.request.input};
  }
  return keepTrailingBytes(run, folder, archive, last.offset);
}

// A BMP sequence or a raw image file: the whole file as the one entry's data, its pictures
// named as torvex names them when it converts the file.
UnpackStep unpackPictureFile(Unpack& run, FolderWriter& folder) {
  Bytes data;
  std::string error;
  if (!readWholeFile(run.host, run.request.input, data, error)) {
    return UnpackFailure{.fault = UnpackFault::inputUnread, .detail = error};
  }
  const PathParts parts = splitPath(run.request.input);
  const bool raw = run.manifest.kind == InputKind::rawImage;
  ManifestEntry entry;
  entry.kind = raw ? EntryKind::raw : EntryKind::bmp;
  entry.decodedSize = static_cast<int64_t>(data.size());
  entry.data = parts.stem + parts.extension + ".data";
  const ByteView bytes{data.data(), data.size()};
  if (UnpackStep failure = folder.write(entry.data, bytes, entry.dataHash)) return failure;
  PictureStem stemOf;
  if (raw) {
    const std::string first = upperAscii(numberedStem(parts.stem, parts.extension, 0, ENTRY_STEM_KEEP));
    stemOf = [first](int k) { return pictureStem(first, k); };
  } else {
    // Members are numbered on the file's stem cut to 6 bytes, as torvex names them.
    stemOf = [parts](int k) { return upperAscii(numberedStem(parts.stem, parts.extension, k, 6)); };
  }
  if (UnpackStep failure = writePictures(folder, bytes, entry.kind, stemOf, run.request.bmp, entry.pictures)) {
    return failure;
  }
  run.manifest.entries.push_back(std::move(entry));
  run.manifest.endReason = ArchiveEnd::endOfFile;
  run.manifest.endOffset = static_cast<int64_t>(data.size());
  return {};
}

// Every file of the folder but the manifest and the gallery, every picture coded.
UnpackStep fillFolder(Unpack& run, FolderWriter& folder) {
  UnpackStep failure = run.manifest.kind == InputKind::archive ? unpackArchive(run, folder)
                                                               : unpackPictureFile(run, folder);
  if (!failure) failure = folder.finishPngs();
  folder.fillPictureHashes(run.manifest);
  run.gallery.palettes = folder.palettes();
  if (run.progress) run.progress("");
  return failure;
}

// The gallery and the manifest, last; written counts their bytes.
UnpackStep writeGalleryAndManifest(const Unpack& run, FolderWriter& folder, int64_t& written) {
  // Both name the files as the system spells them on disk, whatever the locale of the run
  // that reads them.
  const auto spelled = [&run](std::string_view name) { return run.host.nameForText(name); };
  Manifest manifest = run.manifest;
  respellNames(manifest, spelled);
  GalleryExtras gallery{.previews = run.gallery.previews, .palettes = {}};
  for (const auto& [file, palette] : run.gallery.palettes) gallery.palettes[spelled(file)] = palette;
  const std::string page = galleryHtml(manifest, gallery);
  const std::string json = manifestJson(manifest);
  std::string hash;
  if (UnpackStep failure = folder.write(GALLERY_NAME, {reinterpret_cast<const uint8_t*>(page.data()), page.size()}, hash)) {
    return failure;
  }
  written = static_cast<int64_t>(page.size() + json.size());
  return folder.write(MANIFEST_NAME, {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, hash);
}

// "GAME.ARC: 8 entries, 12 pictures, unpacked into GAME/ (30.1 kB)". The size counts the
// gallery and the manifest once more, as it always has.
std::string summaryOf(const Unpack& run, int64_t folderBytes) {
  const bool dry = run.request.dryRun;
  std::size_t pictures = 0;
  for (const ManifestEntry& entry : run.manifest.entries) {
    for (const ManifestPicture& picture : entry.pictures) pictures += picture.file.empty() ? 0 : 1;
  }
  std::string summary = run.manifest.inputName + ": ";
  if (run.manifest.kind == InputKind::archive) {
    const std::size_t count = run.manifest.entries.size();
    summary += withThousands(count) + (count == 1 ? " entry, " : " entries, ");
  }
  return summary + withThousands(pictures) + (pictures == 1 ? " picture" : " pictures") +
         (dry ? ", would be unpacked into " : ", unpacked into ") + run.folder + "/ (" + sizeText(folderBytes) + ")" +
         (dry ? "; nothing was written\n" : "\n");
}

// Standard error's line after the run's warnings; with --json, the failure's document.
CommandOutcome failed(const Unpack& run, const UnpackFailure& failure) {
  CommandOutcome outcome = commandFailure(unpackFailureText(failure));
  outcome.errors = run.warnings + outcome.errors;
  if (run.request.json) {
    FailureFacts facts = unpackFailureFacts(failure);
    facts.file = run.host.nameForText(facts.file);
    facts.reason = run.host.nameForText(facts.reason);
    outcome.output = failureDocument(facts);
  }
  return outcome;
}

// The folder's parent, where the work folder is made beside DIR.
std::string folderBeside(const std::string& folder) {
  const PathParts parts = splitPath(folder);
  const std::string parent = parts.drive + parts.directory;
  return parent.empty() ? std::string(".") : parent;
}

// The summary, a dry run's list of files before it, or the JSON document.
std::string reportOf(const Unpack& run, const FolderWriter& folder, int64_t lastFiles) {
  const UnpackReport report{.manifest = run.manifest,
                            .folder = folder,
                            .folderName = run.folder,
                            .runPastEnd = run.runPastEnd,
                            .spelled = [&run](std::string_view name) { return run.host.nameForText(name); }};
  if (run.request.json) return unpackDocument(report);
  return (run.request.dryRun ? dryRunLines(report) : std::string()) + summaryOf(run, folder.bytes() + lastFiles);
}

CommandOutcome unpack(Unpack& run) {
  if (UnpackStep failure = checkFolder(run)) return failed(run, *failure);
  if (UnpackStep failure = checkInput(run)) return failed(run, *failure);
  const int jobs = run.request.jobs > 0 ? run.request.jobs : processorsAvailable();
  FolderWriter folder(run.host, run.folder, jobs, run.request.dryRun);
  if (!folder.made()) {
    return failed(run, {.fault = UnpackFault::cannotMakeWorkFolder, .name = run.folder, .reason = folder.reason()});
  }
  run.free = run.host.freeSpace(folderBeside(run.folder));
  if (UnpackStep failure = fillFolder(run, folder)) return failed(run, *failure);
  int64_t lastFiles = 0;
  if (UnpackStep failure = writeGalleryAndManifest(run, folder, lastFiles)) return failed(run, *failure);
  if (UnpackStep failure = folder.commit(run.folder)) return failed(run, *failure);
  return {.status = EXIT_SUCCESS_STATUS, .output = reportOf(run, folder, lastFiles), .errors = run.warnings};
}

}  // namespace

CLI::App* addUnpackCommand(CLI::App& app, UnpackArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "unpack",
      "Lay a file torvex reads (an archive, a BMP sequence, a raw image file) out as a folder to "
      "edit: every entry's decoded bytes, every picture as an indexed PNG (RGB for 16 to 32 "
      "bits), the manifest torvex-pack.json and a gallery page index.html.");
  command->add_option("INPUT", arguments.input, "the file to unpack")->required();
  command->add_option("-o,--output", arguments.output,
                      "the folder to make (default: INPUT's stem beside it); one that exists must be empty")
      ->option_text("DIR");
  command->add_flag("--bmp", arguments.bmp, "write the pictures as BMP files (as torvex writes them) instead of PNG");
  command->add_option("--jobs", arguments.jobs,
                      "PNG files coded at once (default: the processors this process may use); the folder is the "
                      "same for any N")
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  command->add_flag("--json", arguments.json,
                    "print what was written as JSON: every entry's data file and picture files with their sizes, "
                    "the folder, and whether it was written; a failure as {\"error\": {...}}");
  command->add_flag("--dry-run", arguments.dryRun,
                    "decode and code everything and say what would be written, without writing a file or making "
                    "the folder");
  return command;
}

CommandOutcome runUnpackCommand(Host& host, const UnpackArguments& request, const ProgressLine& progress) {
  try {
    Unpack run{.host = host,
               .request = request,
               .progress = progress,
               .folder = trimmedFolder(request.output.empty() ? defaultFolder(request.input) : request.output)};
    return unpack(run);
  } catch (const std::bad_alloc&) {
    // The folder being filled is gone by now, as every guard on the way out removed its part.
    const UnpackFailure noMemory{.fault = UnpackFault::noMemory};
    CommandOutcome outcome = commandFailure(unpackFailureText(noMemory));
    if (request.json) outcome.output = failureDocument(unpackFailureFacts(noMemory));
    return outcome;
  }
}

}  // namespace torvex::pack
