#include "pack/repack_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "archive/container.h"
#include "archive/lzss_encoder.h"
#include "common/bytes.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "folder/file_hash.h"
#include "folder/json_text.h"
#include "folder/manifest.h"
#include "folder/manifest_file.h"
#include "picture/replace_picture.h"
#include "folder/unpacked_folder.h"
#include "platform/file.h"
#include "platform/processors.h"
#include "platform/signal_blocked_thread.h"

namespace torvex::pack {

namespace {

struct PictureChange {
  int picture = 0;
  std::string file;
  uint64_t pixelsChanged = 0;
};

// What became of one entry.
struct EntryPlan {
  bool dataChanged = false;
  std::vector<const ManifestPicture*> editedPictures;
  std::vector<PictureChange> pictureChanges;
  bool coded = false;  // coded afresh (changed, or no original to copy from)
  int64_t newOffset = 0;
  int64_t newPacked = 0;
  int64_t newEnd = 0;  // where its bytes end in the new file
  bool changed() const { return dataChanged || !editedPictures.empty(); }
};

struct Repack {
  Host& host;
  const RepackArguments& request;
  const ProgressLine& progress;
  Manifest manifest;
  std::string folder;
  std::string originalPath;
  std::string outputPath;
  bool originalOk = false;
  std::vector<EntryPlan> plans;
  std::string errors;  // lines for standard error
  std::string notes;
  bool trailingChanged = false;
  // The original's hash, when its size was the unpacked file's.
  std::string originalHash;
};

std::string plural(int64_t n, const char* one, const char* many) {
  return withThousands(n) + " " + (n == 1 ? one : many);
}

// Which files were edited since unpack wrote them; every conflict and missing file named.
bool findChanges(Repack& run) {
  // Every file's hash, read on as many threads as asked.
  std::vector<std::string> paths;
  std::vector<const std::string*> kept;
  for (const ManifestEntry& entry : run.manifest.entries) {
    paths.push_back(inFolder(run.folder, entry.data));
    kept.push_back(&entry.dataHash);
    for (const ManifestPicture& picture : entry.pictures) {
      if (picture.file.empty()) continue;
      paths.push_back(inFolder(run.folder, picture.file));
      kept.push_back(&picture.hash);
    }
  }
  if (!run.manifest.trailingFile.empty()) {
    paths.push_back(inFolder(run.folder, run.manifest.trailingFile));
    kept.push_back(&run.manifest.trailingHash);
  }
  std::vector<std::string> now;
  hashFiles(run.host, paths, run.request.jobs > 0 ? run.request.jobs : processorsAvailable(), now);
  bool ok = true;
  std::size_t at = 0;
  const auto changed = [&](bool& result) {
    const std::size_t k = at++;
    if (now[k].empty()) {
      run.errors += "torvex-pack: cannot read " + paths[k] + " (unpack wrote it; put it back, or unpack again)\n";
      ok = false;
      return false;
    }
    result = now[k] != *kept[k];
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
      run.errors += "torvex-pack: entry " + std::to_string(entry.index) + ": both " +
                    inFolder(run.folder, entry.data) + " and " + inFolder(run.folder, plan.editedPictures[0]->file) +
                    " were edited; keep the edit of one of them\n";
      ok = false;
    }
  }
  if (!run.manifest.trailingFile.empty()) changed(run.trailingChanged);
  return ok;
}

// The entry's new decoded bytes: its data file, with every edited picture written in.
bool newData(Repack& run, const ManifestEntry& entry, EntryPlan& plan, Bytes& data, std::string& error) {
  if (!readWholeFile(run.host, inFolder(run.folder, entry.data), data, error)) return false;
  for (const ManifestPicture* picture : plan.editedPictures) {
    const std::string path = inFolder(run.folder, picture->file);
    Bytes edited;
    if (!readWholeFile(run.host, path, edited, error)) return false;
    PictureOptions options;
    options.picture = picture->picture;
    Bytes result;
    ReplaceSummary summary;
    if (!replacePicture({data.data(), data.size()}, {edited.data(), edited.size()}, options, result, error, &summary)) {
      error = path + ": " + error;
      return false;
    }
    data = std::move(result);
    plan.pictureChanges.push_back({picture->picture, picture->file, summary.pixelsChanged});
  }
  return true;
}

std::string fitText(const LzssFitResult& result, int64_t sectors) {
  switch (result.fit) {
    case LzssFit::tooLong:
      return "does not fit its " + plural(sectors, "sector", "sectors") + " (" + withThousands(result.bytesOff) +
             " bytes over); --relayout lets the entries move";
    case LzssFit::tooShort:
      return "codes too short for its " + plural(sectors, "sector", "sectors") + " (" +
             withThousands(result.bytesOff) + " bytes short); --relayout lets the entries move";
    case LzssFit::noLength:
      return "no coding of it spans exactly " + plural(sectors, "sector", "sectors") + "; --relayout lets the entries move";
    case LzssFit::noMemory:
      return "not enough memory to code it";
    case LzssFit::emptyRange:
      return "its sectors run past the end of the original";
    case LzssFit::fits:
      break;
  }
  return "";
}

// Copies [from, to) of the original to the output at `at`.
bool copyOriginal(InputFile& original, OutputFile& out, int64_t from, int64_t to, int64_t at) {
  out.seekAbsolute(at);
  return out.copyFrom(original, from, to - from) == to - from;
}

// What a failed copy from the original held: entries first to last (none when first is
// -1), and the bytes after the last entry.
std::string copyFailure(int first, int last, bool trailing, const std::string& originalPath) {
  std::string what;
  if (first >= 0) {
    what = first == last ? "entry " + std::to_string(first)
                         : "entries " + std::to_string(first) + " to " + std::to_string(last);
  }
  if (trailing) what += (what.empty() ? "" : " and ") + std::string("the bytes after the last entry");
  return "cannot copy " + what + " from " + originalPath;
}

// The whole original, copied to the start of out while the folder is hashed; in steps, so
// that a stop asked for takes effect soon.
bool copyWholeOriginal(InputFile& original, OutputFile& out, int64_t size, const std::atomic<bool>& stop) {
  constexpr int64_t STEP = int64_t{16} << 20;
  for (int64_t at = 0; at < size; at += STEP) {
    if (stop) return false;
    const int64_t n = std::min(STEP, size - at);
    if (out.copyFrom(original, at, n) != n) return false;
  }
  return true;
}

// Work that runs on a thread of its own where the host allows reads from a second thread,
// and else at once, on this one; done when the runner is.
class WorkBeside {
 public:
  template <typename Work>
  WorkBeside(Host& host, Work work) {
    if (host.readsFromSecondThread()) {
      try {
        thread_ = startSignalBlockedThread(work);
        return;
      } catch (const std::exception&) {
        // No thread to be had: the work is done here.
      }
    }
    work();
  }
  WorkBeside(const WorkBeside&) = delete;
  WorkBeside& operator=(const WorkBeside&) = delete;
  ~WorkBeside() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The original's bytes that go to the new file as they are, gathered into runs: a run of
// unchanged entries that lie one after another (and the bytes after the last entry) goes as
// one copy.
struct OriginalCopy {
  InputFile& original;
  OutputFile* out;  // none under --dry-run
  // The output holds the whole original already, and the layout is kept: nothing to copy.
  bool prefilled = false;
  // The run waiting: [from, to) of the original, to go to `at`, and what it holds.
  int64_t from = 0;
  int64_t to = 0;
  int64_t at = 0;
  int firstEntry = -1;
  int lastEntry = -1;
  bool trailing = false;

  // Adds [from, to) of the original, to go to `at`, for entry (-1: the bytes after the last
  // entry). False with the reason in error when a run that has to go first cannot be copied.
  bool add(int64_t start, int64_t end, int64_t target, int entry, const std::string& originalPath, std::string& error) {
    if (start != to || target - at != start - from) {
      if (!flush(originalPath, error)) return false;
      from = to = start;
      at = target;
    }
    to = end;
    if (entry < 0) {
      trailing = true;
    } else {
      if (firstEntry < 0) firstEntry = entry;
      lastEntry = entry;
    }
    return true;
  }
  // Copies the run waiting.
  bool flush(const std::string& originalPath, std::string& error) {
    const bool ok = out == nullptr || prefilled || to == from || copyOriginal(original, *out, from, to, at);
    if (!ok) error = copyFailure(firstEntry, lastEntry, trailing, originalPath);
    from = to;
    firstEntry = lastEntry = -1;
    trailing = false;
    return ok;
  }
};

bool writeCoded(OutputFile& out, int64_t offset, uint8_t reserved, const std::vector<uint8_t>& code, int64_t end) {
  uint8_t header[ENTRY_HEADER_SIZE];
  std::memcpy(header, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size());
  header[7] = reserved;
  storeLe32(header + 8, static_cast<uint32_t>(code.size()));
  out.seekAbsolute(offset);
  if (out.write(header, sizeof header) != sizeof header) return false;
  if (!code.empty() && out.write(code.data(), code.size()) != code.size()) return false;
  static constexpr uint8_t ZEROS[4096] = {};
  int64_t at = offset + ENTRY_HEADER_SIZE + static_cast<int64_t>(code.size());
  while (at < end) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(end - at, sizeof ZEROS));
    if (out.write(ZEROS, n) != n) return false;
    at += static_cast<int64_t>(n);
  }
  return true;
}

std::string entryLine(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan, int64_t sectors) {
  std::string files;
  std::string what;
  if (plan.dataChanged) {
    files = entry.data;
    what = "data changed";
  }
  for (const PictureChange& change : plan.pictureChanges) {
    files += (files.empty() ? "" : ", ") + change.file;
    what += (what.empty() ? "" : ", ") + std::string("picture ") + std::to_string(change.picture) + ", " +
            plural(static_cast<int64_t>(change.pixelsChanged), "pixel", "pixels") + " changed";
  }
  std::string line = "entry " + std::to_string(entry.index) + " " + files + ": " + what;
  if (run.manifest.kind == InputKind::archive) {
    line += "; " + withThousands(entry.packedSize) + " -> " + withThousands(plan.newPacked) + " coded bytes, ";
    line += run.request.relayout ? "takes " + plural(sectors, "sector", "sectors")
                                 : "fits its " + plural(sectors, "sector", "sectors");
  }
  return line + "\n";
}

struct Outcome {
  std::string text;   // the report's lines
  nlohmann::ordered_json json = nlohmann::ordered_json::array();  // the changed entries
  std::string moved;  // --relayout: the entries whose sector changed
  nlohmann::ordered_json movedJson = nlohmann::ordered_json::array();
  int64_t changed = 0;
  int64_t copied = 0;
  int64_t fresh = 0;
};

void noteEntry(Repack& run, Outcome& report, const ManifestEntry& entry, const EntryPlan& plan) {
  const int64_t sectors = (plan.newEnd - plan.newOffset) / SECTOR_SIZE;
  if (plan.changed()) {
    ++report.changed;
    report.text += entryLine(run, entry, plan, sectors);
    nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
    for (const PictureChange& c : plan.pictureChanges) {
      nlohmann::ordered_json picture = nlohmann::ordered_json::object();
      putName(picture, "file", c.file);
      picture["picture"] = c.picture;
      picture["pixelsChanged"] = c.pixelsChanged;
      pictures.push_back(std::move(picture));
    }
    report.json.push_back({{"index", entry.index},
                           {"dataChanged", plan.dataChanged},
                           {"pictures", std::move(pictures)},
                           {"packedBefore", entry.packedSize},
                           {"packedAfter", plan.newPacked},
                           {"sectors", sectors}});
  } else if (plan.coded) {
    ++report.fresh;
  } else {
    ++report.copied;
  }
  if (run.request.relayout && plan.newOffset != entry.offset) {
    const int64_t from = entry.offset / SECTOR_SIZE;
    const int64_t to = plan.newOffset / SECTOR_SIZE;
    report.moved += "entry " + std::to_string(entry.index) + " moved: sector " + withThousands(from) + " -> " +
                    withThousands(to) + "\n";
    report.movedJson.push_back({{"index", entry.index}, {"oldSector", from}, {"newSector", to}});
  }
}

// The archive, entry after entry, into out (none under --dry-run), the unchanged entries
// copied from original (open when run.originalOk); with `prefilled`, out holds the whole
// original already and only the entries coded afresh are written. False with the reason
// in error; failures of single entries gathered in run.errors.
bool writeArchive(Repack& run, InputFile& original, OutputFile* out, bool prefilled, Outcome& report,
                  std::string& error) {
  OriginalCopy copy{original, out, prefilled};
  const LzssLevel level = run.request.best ? LzssLevel::best : LzssLevel::standard;
  const int64_t inputSize = run.manifest.inputSize;
  int64_t next = 0;
  bool entriesOk = true;
  for (std::size_t k = 0; k < run.manifest.entries.size(); ++k) {
    if (run.host.consoleBreak()) {
      error = "interrupted; " + run.outputPath + " was not written";
      return false;
    }
    if (run.progress) {
      run.progress("torvex-pack: repacking entry " + std::to_string(k) + " of " + std::to_string(run.plans.size()));
    }
    const ManifestEntry& entry = run.manifest.entries[k];
    EntryPlan& plan = run.plans[k];
    const int64_t oldSectors = sectorsOfPackedSize(entry.packedSize);
    int64_t oldEnd = entry.offset + static_cast<int64_t>(oldSectors) * SECTOR_SIZE;
    PackedRange allowed = packedRangeOfSectors(oldSectors);
    if (oldEnd > inputSize) {
      // The original ends inside its last entry's sectors: so must the new file.
      allowed.max = std::min<int64_t>(allowed.max, inputSize - entry.offset - ENTRY_HEADER_SIZE);
      oldEnd = inputSize;
    }
    plan.newOffset = run.request.relayout ? next : entry.offset;
    plan.coded = plan.changed() || !run.originalOk;
    if (!plan.coded) {
      plan.newPacked = entry.packedSize;
      if (run.request.relayout) {
        plan.newEnd = plan.newOffset + entrySpan(entry.packedSize);
        const int64_t codeEnd = std::min<int64_t>(inputSize, entry.offset + ENTRY_HEADER_SIZE + entry.packedSize);
        if (!copy.add(entry.offset, codeEnd, plan.newOffset, entry.index, run.originalPath, error)) return false;
        // The copied header and code stand; the rest of the span is zeros.
        if (out != nullptr) {
          static constexpr uint8_t ZEROS[4096] = {};
          int64_t at = plan.newOffset + (codeEnd - entry.offset);
          out->seekAbsolute(at);
          while (at < plan.newEnd) {
            const auto n = static_cast<std::size_t>(std::min<int64_t>(plan.newEnd - at, sizeof ZEROS));
            if (out->write(ZEROS, n) != n) {
              error = "cannot write the new file";
              return false;
            }
            at += static_cast<int64_t>(n);
          }
        }
      } else {
        plan.newEnd = oldEnd;
        if (!copy.add(entry.offset, oldEnd, entry.offset, entry.index, run.originalPath, error)) return false;
      }
      next = plan.newEnd;
      noteEntry(run, report, entry, plan);
      continue;
    }
    Bytes data;
    if (!newData(run, entry, plan, data, error)) {
      run.errors += "torvex-pack: entry " + std::to_string(entry.index) + ": " + error + "\n";
      entriesOk = false;
      continue;
    }
    std::vector<uint8_t> code;
    const std::span<const uint8_t> input(data.data(), data.size());
    if (run.request.relayout) {
      if (lzssEncode(input, level, code) != LzssStatus::ok || static_cast<int64_t>(code.size()) > MAX_PACKED_SIZE) {
        error = "cannot code entry " + std::to_string(entry.index);
        return false;
      }
      plan.newPacked = static_cast<int64_t>(code.size());
      plan.newEnd = plan.newOffset + entrySpan(static_cast<int32_t>(plan.newPacked));
    } else {
      const LzssFitResult fit = lzssEncodeWithin(input, level, allowed.min, allowed.max, code);
      if (fit.fit != LzssFit::fits) {
        const std::string file = plan.editedPictures.empty() ? entry.data : plan.editedPictures[0]->file;
        run.errors += "torvex-pack: entry " + std::to_string(entry.index) + " " + inFolder(run.folder, file) + ": " +
                      fitText(fit, oldSectors) + "\n";
        entriesOk = false;
        continue;
      }
      plan.newPacked = fit.packedSize;
      plan.newEnd = oldEnd;
    }
    if (out != nullptr && !writeCoded(*out, plan.newOffset, entry.reserved, code, plan.newEnd)) {
      error = "cannot write the new file";
      return false;
    }
    next = plan.newEnd;
    noteEntry(run, report, entry, plan);
  }
  if (!entriesOk) {
    error.clear();
    return false;
  }
  // The bytes after the last entry, as they were (or as edited).
  const int64_t trailingFrom = std::min(run.manifest.endOffset, inputSize);
  const int64_t trailingAt = run.request.relayout ? next : trailingFrom;
  if (out == nullptr) return true;
  if (run.manifest.trailingSize != 0 && run.originalOk && !run.trailingChanged &&
      !copy.add(trailingFrom, inputSize, trailingAt, -1, run.originalPath, error)) {
    return false;
  }
  if (!copy.flush(run.originalPath, error)) return false;
  if (run.manifest.trailingSize == 0 || (run.originalOk && !run.trailingChanged)) return true;
  Bytes trailing;
  if (!readWholeFile(run.host, inFolder(run.folder, run.manifest.trailingFile), trailing, error)) return false;
  out->seekAbsolute(trailingAt);
  if (trailing.size() != 0 && out->write(trailing.data(), trailing.size()) != trailing.size()) {
    error = "cannot write the new file";
    return false;
  }
  return true;
}

bool matchesManifest(Repack& run, const std::string& path) {
  FileFacts facts;
  std::string hash;
  int64_t size = 0;
  return run.host.fileFacts(path, facts) && facts.size == run.manifest.inputSize &&
         hashFile(run.host, path, hash, size) && hash == run.manifest.inputHash;
}

// Whether the original is the file that was unpacked, by its hash, or else the .BAK an
// earlier repack onto the original's name kept it as.
bool checkOriginal(Repack& run) {
  if (!run.originalHash.empty() && run.originalHash == run.manifest.inputHash) return true;
  if (run.request.original.empty() && matchesManifest(run, backupPathFor(run.originalPath))) {
    run.originalPath = backupPathFor(run.originalPath);
    return true;
  }
  FileFacts facts;
  if (!run.host.fileFacts(run.originalPath, facts)) {
    run.notes += "torvex-pack: note: the original " + run.originalPath + " is not there; every entry is coded afresh\n";
  } else {
    run.notes += "torvex-pack: note: " + run.originalPath +
                 " is not the file that was unpacked; every entry is coded afresh\n";
  }
  return false;
}

// A BMP sequence or a raw image file: the file's bytes with the edited pictures written in.
bool buildPictureFile(Repack& run, Bytes& result, Outcome& report, std::string& error) {
  const ManifestEntry& entry = run.manifest.entries.front();
  EntryPlan& plan = run.plans.front();
  if (!newData(run, entry, plan, result, error)) return false;
  if (plan.changed()) {
    ++report.changed;
    report.text += entryLine(run, entry, plan, 0);
  }
  return true;
}

std::string jsonReport(const Repack& run, const Outcome& report, bool written, const std::string& backup) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  putName(json, "output", run.outputPath);
  putName(json, "original", run.originalPath);
  json["originalUsed"] = run.originalOk;
  json["entries"] = run.manifest.entries.size();
  json["changed"] = report.json;
  json["copied"] = report.copied;
  json["codedAfresh"] = report.fresh;
  json["moved"] = report.movedJson;
  json["dryRun"] = run.request.dryRun;
  json["written"] = written;
  json["backup"] = backup.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(textOfName(backup));
  return jsonDocument(json);
}

}  // namespace

CLI::App* addRepackCommand(CLI::App& app, RepackArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "repack",
      "Put a folder made by unpack back into a file the game reads: entries left as they were keep "
      "their coded bytes, edited data files and pictures are coded into their entries, the layout "
      "is kept.");
  command->add_option("DIR", arguments.folder, "the folder unpack made")->required();
  command->add_option("-o,--output", arguments.output,
                      "the file to write (default: the original's name beside DIR; an existing one is kept as "
                      "its .BAK)")
      ->option_text("OUT");
  command->add_option("--original", arguments.original,
                      "the file that was unpacked (default: its name beside DIR), checked by its hash")
      ->option_text("FILE");
  command->add_flag("--relayout", arguments.relayout,
                    "let entries move: each starts on the sector after the one before; the entries whose "
                    "sector changed are listed");
  command->add_flag("--best", arguments.best, "code changed entries as short as the format allows");
  command->add_option("--jobs", arguments.jobs,
                      "files whose hashes are checked at once (default: the processors this process may use); "
                      "the file written is the same for any N")
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  command->add_flag("--dry-run", arguments.dryRun, "report what would be done, writing nothing");
  command->add_flag("--json", arguments.json, "the report as one JSON document");
  return command;
}

CommandOutcome runRepackCommand(Host& host, const RepackArguments& request, const ProgressLine& progress) {
  Repack run{host, request, progress, {}, trimmedFolder(request.folder), {}, {}, false, {}, {}, {}, false, {}};
  const auto fail = [&](const std::string& message) {
    CommandOutcome outcome = commandFailure(message);
    outcome.errors = run.notes + run.errors + outcome.errors;
    return outcome;
  };
  std::string error;
  if (!readManifest(host, run.folder, run.manifest, error) || !checkManifestFiles(host, run.folder, run.manifest, error)) {
    return fail(error);
  }
  const PathParts folderParts = splitPath(run.folder);
  run.originalPath = request.original.empty()
                         ? joinPath(folderParts.drive, folderParts.directory, run.manifest.inputName, "")
                         : request.original;
  run.outputPath = request.output.empty() ? run.originalPath : request.output;

  if (upperAscii(splitPath(run.outputPath).extension) == EXT_BACKUP) {
    return fail(run.outputPath + " has the extension .BAK, which its own backup would take; name another OUT");
  }
  const PathParts outParts = splitPath(run.outputPath);
  const std::string outFolder = trimmedFolder(outParts.drive + outParts.directory);
  if (sameFile(host, outFolder.empty() ? "." : outFolder, run.folder)) {
    return fail(run.outputPath + " is inside " + run.folder + "; name an OUT outside it");
  }
  // The original's hash is made beside the folder's. With the layout kept, the work file
  // meanwhile takes the whole original: with nothing edited that is the new file, and an
  // edited entry is written over its own sectors.
  const bool isArchive = run.manifest.kind == InputKind::archive;
  FileFacts facts;
  const bool originalSized = host.fileFacts(run.originalPath, facts) && facts.size == run.manifest.inputSize;
  std::string workPath;
  OutputFile out;
  const auto dropWork = [&] {
    if (workPath.empty()) return;
    out.close();
    host.removeFile(workPath);
    workPath.clear();
  };
  // The work file takes a fresh name of its own beside OUT.
  const auto createWork = [&] {
    errno = 0;
    return createOutputWork(host, run.outputPath, out, workPath);
  };
  if (isArchive && !request.dryRun && !createWork()) return fail(cannotCreate(host, run.outputPath));
  InputFile original;
  const std::string prefilledFrom = run.originalPath;
  const bool prefill = isArchive && !request.dryRun && !request.relayout && originalSized &&
                       original.open(host, run.originalPath);
  bool prefilled = false;
  std::atomic<bool> stop{false};
  const int hashFd = originalSized ? host.openRead(run.originalPath) : -1;
  bool changesOk = false;
  {
    std::optional<WorkBeside> hashing;
    std::optional<WorkBeside> copying;
    if (hashFd != -1) {
      hashing.emplace(host, [&] {
        int64_t size = 0;
        if (!hashOpenFile(host, hashFd, run.originalHash, size)) run.originalHash.clear();
      });
    }
    if (prefill) copying.emplace(host, [&] { prefilled = copyWholeOriginal(original, out, run.manifest.inputSize, stop); });
    changesOk = findChanges(run);
    if (!changesOk) stop = true;
  }
  if (hashFd != -1) host.closeFile(hashFd);
  if (!changesOk) {
    dropWork();
    return fail("nothing was written");
  }
  run.originalOk = checkOriginal(run);

  Outcome report;
  std::string backup;
  bool written = false;
  if (isArchive) {
    // The copy stands when it is of the file that was unpacked and the file ends as it did.
    const bool keep = prefill && run.originalOk && run.originalPath == prefilledFrom && !run.trailingChanged;
    if (keep && !prefilled) {
      const int64_t last = static_cast<int64_t>(run.manifest.entries.size()) - 1;
      const std::string failure = copyFailure(last >= 0 ? 0 : -1, static_cast<int>(last),
                                              run.manifest.trailingSize != 0, run.originalPath);
      dropWork();
      return fail(failure);
    }
    if (prefill && !keep) {
      original.close();
      dropWork();
      if (!createWork()) return fail(cannotCreate(host, run.outputPath));
    }
    if (run.originalOk && !original.isOpen() && !original.open(host, run.originalPath)) {
      dropWork();
      return fail("cannot open " + run.originalPath + " for reading");
    }
    const bool ok = writeArchive(run, original, request.dryRun ? nullptr : &out, keep, report, error);
    original.close();
    if (progress) progress("");
    if (!ok) {
      dropWork();
      return fail(error.empty() ? run.outputPath + " was not written" : error);
    }
    if (!request.dryRun) {
      if (!out.close()) {
        host.removeFile(workPath);
        return fail("cannot write " + workPath + "; " + run.outputPath + " was not written");
      }
      switch (placeWorkFile(host, workPath, run.outputPath, backup)) {
        case PlaceOutcome::placed: break;
        case PlaceOutcome::notKept:
          return fail("cannot keep " + run.outputPath + " as " + backupPathFor(run.outputPath) + "; nothing was replaced");
        case PlaceOutcome::notRenamed:
          return fail("cannot rename " + workPath + " to " + run.outputPath + "; nothing was replaced");
      }
      written = true;
    }
  } else {
    Bytes result;
    if (!buildPictureFile(run, result, report, error)) {
      run.errors += "torvex-pack: " + error + "\n";
      return fail(run.outputPath + " was not written");
    }
    if (!request.dryRun) {
      if (!replaceFile(host, run.outputPath, {result.data(), result.size()}, backup, error)) return fail(error);
      written = true;
    }
  }

  CommandOutcome outcome;
  outcome.errors = run.notes;
  if (request.json) {
    outcome.output = jsonReport(run, report, written, backup);
    return outcome;
  }
  std::string summary = run.outputPath + ": ";
  if (run.manifest.kind == InputKind::archive) {
    summary += plural(static_cast<int64_t>(run.manifest.entries.size()), "entry", "entries") + ", " +
               withThousands(report.changed) + " changed, ";
    summary += run.originalOk ? withThousands(report.copied) + " copied" : withThousands(report.fresh) + " coded afresh";
  } else {
    std::size_t pictures = 0;
    for (const ManifestPicture& p : run.manifest.entries.front().pictures) pictures += p.file.empty() ? 0 : 1;
    summary += plural(static_cast<int64_t>(pictures), "picture", "pictures") + ", " + withThousands(report.changed) +
               (report.changed == 0 ? " changed" : " changed");
  }
  if (request.dryRun) {
    summary += "; nothing written (--dry-run)";
  } else {
    summary += "; written";
    if (!backup.empty()) summary += ", the old file kept as " + backup;
  }
  outcome.output = report.text + report.moved + summary + "\n";
  return outcome;
}

}  // namespace torvex::pack
