#include "pack/unpack_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

#include "archive/container.h"
#include "archive/decoded_entry.h"
#include "common/path.h"
#include "convert/converters.h"
#include "convert/extract.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/gallery.h"
#include "pack/list_command.h"
#include "folder/manifest.h"
#include "folder/unpacked_folder.h"
#include "platform/file.h"
#include "platform/processors.h"

namespace torvex::pack {

namespace {

// Work names tried beside DIR before giving up.
constexpr int WORK_NAMES = 100;

std::string defaultFolder(const std::string& input) {
  const PathParts parts = splitPath(input);
  return joinPath(parts.drive, parts.directory, parts.stem, "");
}

std::string sizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

struct Unpack {
  Host& host;
  const UnpackArguments& request;
  const ProgressLine& progress;
  FolderWriter folder;
  Manifest manifest;
  int64_t inputSize = 0;
  std::chrono::steady_clock::time_point lastDrawn{};

  void draw(const std::string& text) {
    if (!progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    progress(text);
  }
};

// An entry's decoded bytes, whole.
bool decodeEntry(InputFile& archive, const ArchiveEntryInfo& walked, Bytes& data, int& entryClass) {
  DecodedEntry decoded;
  if (!decoded.open(archive, walked.offset, walked.header.packedSize)) return false;
  entryClass = classifyEntry(decoded.firstGroup(), decoded.firstGroupSize(), ConversionOptions{}, entryConverterFor);
  const int64_t size = decoded.size();
  if (!data.allocate(static_cast<std::size_t>(size))) return false;
  return size == 0 || decoded.readAt(0, data.data(), static_cast<std::size_t>(size)) == static_cast<std::size_t>(size);
}

bool unpackArchive(Unpack& run, std::string& error) {
  InputFile archive;
  if (!archive.open(run.host, run.request.input)) {
    error = "cannot open " + run.request.input + " for reading";
    return false;
  }
  const PathParts parts = splitPath(run.request.input);
  bool ok = true;
  bool interrupted = false;
  // torvex's own walk, with its end rules.
  const ArchiveEntryInfo last = walkArchive(archive, [&](int index, const ArchiveEntryInfo& walked) {
    if (run.host.consoleBreak()) {
      interrupted = true;
      return false;
    }
    run.draw("torvex-pack: unpacking entry " + std::to_string(index) + ", " +
             std::to_string(run.inputSize > 0 ? walked.offset * 100 / run.inputSize : 100) + " % of the input");
    ManifestEntry entry;
    entry.index = index;
    entry.offset = walked.offset;
    entry.packedSize = walked.header.packedSize;
    entry.reserved = walked.header.reserved;
    Bytes data;
    int entryClass = 0;
    if (!decodeEntry(archive, walked, data, entryClass)) {
      error = "not enough memory to decode entry " + std::to_string(index);
      return ok = false;
    }
    entry.decodedSize = static_cast<int64_t>(data.size());
    entry.kind = entryKindOfClass(entryClass);
    const std::string stem = upperAscii(entryStem(parts.stem, parts.extension, index));
    entry.data = outputPathFor(OutputLocation{}, stem, EXT_BIN);
    const ByteView bytes{data.data(), data.size()};
    if (!run.folder.write(entry.data, bytes, entry.dataHash, error)) return ok = false;
    if (entry.kind != EntryKind::data &&
        !writePictures(run.folder, bytes, entry.kind, [&](int k) { return pictureStem(stem, k); },
                       run.request.bmp, entry.pictures, error)) {
      return ok = false;
    }
    run.manifest.entries.push_back(std::move(entry));
    return true;
  });
  if (interrupted) {
    error = "interrupted; nothing was unpacked";
    return false;
  }
  if (!ok) return false;
  run.manifest.endOffset = last.offset;
  run.manifest.endReason = archiveEndOf(last, run.inputSize);
  if (run.manifest.endReason == ArchiveEnd::readFailed) {
    error = "cannot read " + run.request.input + " whole";
    return false;
  }
  // What the walk does not reach is kept as it is.
  const int64_t from = std::min(last.offset, run.inputSize);
  run.manifest.trailingSize = run.inputSize - from;
  if (run.manifest.trailingSize == 0) return true;
  Bytes trailing;
  if (!trailing.allocate(static_cast<std::size_t>(run.manifest.trailingSize))) {
    error = "not enough memory for the bytes after the last entry";
    return false;
  }
  archive.seekAbsolute(from);
  if (archive.read(trailing.data(), trailing.size()) != trailing.size()) {
    error = "cannot read " + run.request.input + " whole";
    return false;
  }
  run.manifest.trailingFile = TRAILING_NAME;
  return run.folder.write(TRAILING_NAME, {trailing.data(), trailing.size()}, run.manifest.trailingHash, error);
}

// A BMP sequence or a raw image file: the whole file as the one entry's data, its pictures
// named as torvex names them when it converts the file.
bool unpackPictureFile(Unpack& run, std::string& error) {
  Bytes data;
  if (!readWholeFile(run.host, run.request.input, data, error)) return false;
  const PathParts parts = splitPath(run.request.input);
  ManifestEntry entry;
  entry.kind = run.manifest.kind == InputKind::rawImage ? EntryKind::raw : EntryKind::bmp;
  entry.decodedSize = static_cast<int64_t>(data.size());
  entry.data = parts.stem + parts.extension + ".data";
  const ByteView bytes{data.data(), data.size()};
  if (!run.folder.write(entry.data, bytes, entry.dataHash, error)) return false;
  PictureStem stemOf;
  if (run.manifest.kind == InputKind::rawImage) {
    const std::string first = upperAscii(numberedStem(parts.stem, parts.extension, 0, ENTRY_STEM_KEEP));
    stemOf = [first](int k) { return pictureStem(first, k); };
  } else {
    // Members are numbered on the file's stem cut to 6 bytes, as torvex names them.
    stemOf = [parts](int k) { return upperAscii(numberedStem(parts.stem, parts.extension, k, 6)); };
  }
  if (!writePictures(run.folder, bytes, entry.kind, stemOf, run.request.bmp, entry.pictures, error)) return false;
  run.manifest.entries.push_back(std::move(entry));
  run.manifest.endReason = ArchiveEnd::endOfFile;
  run.manifest.endOffset = static_cast<int64_t>(data.size());
  return true;
}

// Makes the work folder beside DIR under a name no other run has taken.
bool makeWorkFolder(Host& host, const std::string& folder, std::string& work) {
  for (int k = 0; k < WORK_NAMES; ++k) {
    work = folder + (k == 0 ? std::string(".unpacking") : ".unpacking-" + std::to_string(k)) + std::string(EXT_WORK);
    if (host.nameState(work) == Host::NameState::free && host.makeDirectory(work) == 0) return true;
  }
  return false;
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
  return command;
}

CommandOutcome runUnpackCommand(Host& host, const UnpackArguments& request, const ProgressLine& progress) {
  const std::string folder = trimmedFolder(request.output.empty() ? defaultFolder(request.input) : request.output);
  if (folder.empty()) return commandFailure("the folder to unpack into has no name; give one with -o");
  const Host::NameState state = host.nameState(folder);
  if (state == Host::NameState::fullDirectory) {
    return commandFailure(folder + " exists and is not empty; nothing was unpacked");
  }
  if (state == Host::NameState::other) {
    return commandFailure(folder + " exists and is not a folder; nothing was unpacked");
  }

  Unpack run{host, request, progress, FolderWriter{host, {}, {}, 0, 1, {}, {}}, {}, 0, {}};
  uint8_t header[HEADER_PROBE_SIZE] = {};
  {
    InputFile input;
    FileFacts facts;
    if (!input.open(host, request.input) || !host.fileFacts(request.input, facts)) {
      return commandFailure("cannot open " + request.input + " for reading");
    }
    run.inputSize = facts.size;
    if (input.read(header, sizeof header) != sizeof header) {
      return commandFailure(request.input + " is too short to be a file torvex reads");
    }
  }
  switch (classifyHeader(header)) {
    case KIND_ARCHIVE: run.manifest.kind = InputKind::archive; break;
    case KIND_BMP_SEQUENCE: run.manifest.kind = InputKind::bmpSequence; break;
    case KIND_RAW_IMAGE: run.manifest.kind = InputKind::rawImage; break;
    default: return commandFailure(request.input + " is neither an archive, a BMP file nor a raw image file");
  }
  const PathParts inputParts = splitPath(request.input);
  run.manifest.inputName = inputParts.stem + inputParts.extension;
  run.manifest.inputSize = run.inputSize;
  run.manifest.bmpPictures = request.bmp;
  int64_t hashedSize = 0;
  if (!hashFile(host, request.input, run.manifest.inputHash, hashedSize) || hashedSize != run.inputSize) {
    return commandFailure("cannot read " + request.input + " whole");
  }

  if (!makeWorkFolder(host, folder, run.folder.path)) {
    return commandFailure("cannot make a work folder beside " + folder + "; nothing was unpacked");
  }
  std::string error;
  run.folder.jobs = request.jobs > 0 ? request.jobs : processorsAvailable();
  bool filled = run.manifest.kind == InputKind::archive ? unpackArchive(run, error) : unpackPictureFile(run, error);
  filled = filled && run.folder.finishCoding(error);
  fillPictureHashes(run.folder, run.manifest);
  if (progress) progress("");
  std::string hash;
  if (!filled) {
    run.folder.discard();
    return commandFailure(error);
  }
  const std::string page = galleryHtml(run.manifest);
  const std::string json = manifestJson(run.manifest);
  if (!run.folder.write(GALLERY_NAME, {reinterpret_cast<const uint8_t*>(page.data()), page.size()}, hash, error) ||
      !run.folder.write(MANIFEST_NAME, {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, hash, error)) {
    run.folder.discard();
    return commandFailure(error);
  }
  // The whole folder takes DIR's name in one step; an empty DIR gives way first.
  if (host.nameState(folder) == Host::NameState::emptyDirectory) host.removeDirectory(folder);
  if (host.renameFile(run.folder.path, folder) != RenameOutcome::ok) {
    run.folder.discard();
    return commandFailure("cannot rename " + run.folder.path + " to " + folder + "; nothing was unpacked");
  }

  std::size_t pictures = 0;
  for (const ManifestEntry& entry : run.manifest.entries) {
    for (const ManifestPicture& picture : entry.pictures) pictures += picture.file.empty() ? 0 : 1;
  }
  std::string summary = run.manifest.inputName + ": ";
  if (run.manifest.kind == InputKind::archive) {
    const std::size_t count = run.manifest.entries.size();
    summary += std::to_string(count) + (count == 1 ? " entry, " : " entries, ");
  }
  summary += std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures") + ", unpacked into " + folder +
             "/ (" + sizeText(run.folder.bytes + static_cast<int64_t>(page.size() + json.size())) + ")\n";
  return {EXIT_SUCCESS_STATUS, summary, {}};
}

}  // namespace torvex::pack
