/*
 * Compares two files and writes the BPS patch between them, replacing OUT only once the patch is
 * complete. runPatchCommand checks the paths, then runs readInputs, openWork and makePatch in that
 * order, and putInPlace last. The steps share one PatchFiles, which holds both inputs in memory,
 * the open work file, the count of bytes written and the reason for a failed write. A step returns
 * a fault or nothing; the first fault ends the run, and patchCommandFaultText words it.
 */
#include "pack/patch_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <span>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/output_placement.h"
#include "folder/file_access.h"
#include "patch/differ.h"
#include "platform/host_guards.h"
#include "platform/processors.h"
#include "platform/worker_pool.h"

namespace torvex::pack {

CLI::App* addPatchCommand(CLI::App& app, PatchArguments& arguments) {
  CLI::App* command =
      app.add_subcommand("patch", "Make the BPS patch that turns ORIGINAL into NEW, writing it to OUT.");
  command->add_option("ORIGINAL", arguments.original, "the file the patch is made for; it is only read")->required();
  command->add_option("NEW", arguments.changed, "the file the patch makes of ORIGINAL; it is only read")->required();
  command->add_option("-o,--output", arguments.output, "the patch (required; never ORIGINAL or NEW)")
      ->required()
      ->option_text("OUT");
  command->footer(
      "Any two files, up to 1 GiB each: bytes NEW shares with ORIGINAL, wherever they moved,\n"
      "are copied, the rest carried in the patch. The patch names the size and CRC-32 of both\n"
      "files, so that 'torvex-pack apply' checks ORIGINAL before and NEW after. OUT is written\n"
      "through a work file beside it and takes its name only when complete; an existing OUT\n"
      "is kept first under the same name with the extension .BAK.");
  return command;
}

// The fault's path differs by case: the input for outputIsInput, the backup for backupIsInput, the
// work file for notRenamed. Where said is returned, the text was already worded at the point of
// failure.
std::string patchCommandFaultText(const PatchArguments& arguments, const PatchCommandFault& fault) {
  const std::string& out = arguments.output;
  switch (fault.failure) {
    case PatchFailure::none: return "";
    case PatchFailure::backupExtension:
      return out + " has the extension .BAK, which its own backup would take; name another output with -o";
    case PatchFailure::outputIsInput: return "the output " + out + " would replace " + fault.path;
    case PatchFailure::backupIsInput:
      return "the output " + out + " would keep the file there as " + fault.path + ", which the run reads";
    case PatchFailure::notAFile:
    case PatchFailure::notRead:
    case PatchFailure::noWorkFile:
    case PatchFailure::notWritten: return fault.said;
    case PatchFailure::noMemory:
      return "not enough memory to compare " + arguments.original + " with " + arguments.changed + "; " + out +
             " was not written";
    case PatchFailure::notKept: return "cannot keep " + out + " as " + backupPathFor(out) + "; nothing was written";
    case PatchFailure::notRenamed:
      return "cannot rename the work file " + fault.path + " to " + out + "; nothing was replaced";
    case PatchFailure::interrupted: return "interrupted; " + out + " was not written";
  }
  return "";
}

namespace {

// OUT names a file that is none of the inputs, nor is its backup; every name is a file's.
std::optional<PatchCommandFault> checkPaths(Host& host, const PatchArguments& arguments) {
  // Comes before any input is read or work file made, so a refused run leaves nothing behind.
  const std::string& out = arguments.output;
  // Upper-casing makes "game.bak" as unacceptable as "game.BAK".
  if (upperAscii(splitPath(out).extension) == EXT_BACKUP) {
    return PatchCommandFault{.failure = PatchFailure::backupExtension};
  }
  for (const std::string& input : {arguments.original, arguments.changed}) {
    if (sameFile(host, input, out)) return PatchCommandFault{.failure = PatchFailure::outputIsInput, .path = input};
    // Keeping the old OUT would overwrite this input. With OUT "game.bps" the backup is
    // "game.BAK", so an input of that name is refused even though it differs from OUT.
    if (sameFile(host, input, backupPathFor(out))) {
      return PatchCommandFault{.failure = PatchFailure::backupIsInput, .path = backupPathFor(out)};
    }
  }
  std::string said;
  for (const std::string& input : {arguments.original, arguments.changed}) {
    if (notRegularFile(host, input, said)) return PatchCommandFault{.failure = PatchFailure::notAFile, .said = said};
  }
  if (notAnOutputFile(host, out, said)) return PatchCommandFault{.failure = PatchFailure::notAFile, .said = said};
  return std::nullopt;
}

// The run's files: both inputs whole, the work file the patch goes to, and what went wrong.
struct PatchFiles {
  Host& host;
  const PatchArguments& arguments;
  const ProgressLine& progress;
  Bytes original{};
  Bytes changed{};
  // Members are destroyed in reverse order, so out, declared after work, closes the file before
  // the guard on it ends. Keep the two in this order.
  WorkFileGuard work{};
  Descriptor out{};
  // Both the offset of the next write and, at the end, the size of the patch that the report
  // gives.
  uint64_t written = 0;
  std::string said{};  // the host's account of a failed write
  bool interrupted = false;
};

// The input opened and its size checked, on the caller's thread; false with the reason in
// said.
bool openInput(Host& host, const std::string& path, Descriptor& fd, std::size_t& size, std::string& said) {
  fd = Descriptor(host, host.openRead(path));
  FileFacts facts;
  // The size is asked of the open descriptor first and of the path only if that fails.
  if (!fd.isOpen() || !(host.openFileFacts(fd.get(), facts) || host.fileFacts(path, facts))) {
    said = hostFailure(host, "cannot open " + path);
    return false;
  }
  // The test for a negative size comes before the cast, which would turn it into a huge number. A
  // size equal to the limit passes.
  if (facts.size < 0 || static_cast<uint64_t>(facts.size) > MAX_INPUT_SIZE) {
    said = path + " is larger than torvex-pack reads (1 GiB)";
    return false;
  }
  size = static_cast<std::size_t>(facts.size);
  return true;
}

// Bytes [from, to) of the opened file into the buffer; the reason they could not be read,
// or nothing. May run on a reading thread of its own.
std::string readRange(Host& host, int fd, const std::string& path, Bytes& bytes, std::size_t from, std::size_t to) {
  // A read may return fewer bytes than asked, so the loop goes on from where it got to. File
  // offset and buffer offset are the same, which lets two calls fill one buffer in parts; it must
  // already hold at least to bytes. An empty range returns success at once, while a read of 0
  // bytes inside the range means the file ended early.
  for (std::size_t done = from; done < to;) {
    const int64_t got = host.readAt(fd, bytes.data() + done, to - done, static_cast<int64_t>(done));
    if (got <= 0) return got < 0 ? hostFailure(host, "cannot read " + path) : path + " shrank while it was read";
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Bytes of ORIGINAL read before NEW is opened: a fault in ORIGINAL's first read is met
// before anything of NEW is asked, as when the two were read one after the other.
constexpr std::size_t FIRST_READ = std::size_t{1} << 20;

// Both inputs whole: the rest of ORIGINAL read while a second thread reads NEW, where the
// host lets one read; a fault of both is told as ORIGINAL's.
std::optional<PatchCommandFault> readInputs(PatchFiles& files) {
  Host& host = files.host;
  const std::string& original = files.arguments.original;
  const auto notRead = [](const std::string& said) {
    return PatchCommandFault{.failure = PatchFailure::notRead, .said = said};
  };
  Descriptor fd;
  std::size_t size = 0;
  std::string said;
  if (!openInput(host, original, fd, size, said)) return notRead(said);
  if (!files.original.allocate(size)) return notRead("not enough memory to read " + original);
  // For a file of 3 MiB, 1,048,576 bytes are read now and 2,097,152 further down. A file of 300
  // bytes is read whole here, and the later call has an empty range.
  const std::size_t first = std::min(size, FIRST_READ);
  if (said = readRange(host, fd.get(), original, files.original, 0, first); !said.empty()) return notRead(said);
  // NEW is opened here (a host takes its other calls from one thread); a fault of it waits
  // until ORIGINAL is read, whose own fault comes first.
  const std::string& changed = files.arguments.changed;
  // Declared before the pool, so it is destroyed after it and the descriptor outlasts the reader.
  Descriptor changedFd;
  std::size_t changedSize = 0;
  std::string changedSaid;
  WorkerPool<std::string> reader(host.readsFromSecondThread() ? 1 : 0);
  bool submitted = false;
  if (openInput(host, changed, changedFd, changedSize, changedSaid)) {
    // Until takeOldest returns, files.changed belongs to this task, while the calling thread fills
    // files.original; neither touches the other's buffer. The descriptor's number and the size are
    // copied in, the rest is borrowed.
    submitted = reader.submit([&host, &files, &changed, fd = changedFd.get(), changedSize] {
      if (!files.changed.allocate(changedSize)) return "not enough memory to read " + changed;
      return readRange(host, fd, changed, files.changed, 0, changedSize);
    });
    if (!submitted) changedSaid = "not enough memory to read " + changed;
  }
  said = readRange(host, fd.get(), original, files.original, first, size);
  // The task's result is collected before any fault is returned, because the task writes into
  // files. An empty text means that NEW was read whole.
  if (submitted) reader.takeOldest(true, changedSaid);
  if (!said.empty()) return notRead(said);
  if (!changedSaid.empty()) return notRead(changedSaid);
  return std::nullopt;
}

// Runs after both inputs are read, so a failed read leaves no work file. The guard is set only
// once the file exists.
std::optional<PatchCommandFault> openWork(PatchFiles& files) {
  Host& host = files.host;
  std::string path;
  files.out = Descriptor(host, createWorkBeside(host, files.arguments.output, path));
  if (!files.out.isOpen()) {
    return PatchCommandFault{.failure = PatchFailure::noWorkFile, .said = cannotCreate(host, files.arguments.output)};
  }
  files.work = WorkFileGuard(host, path);
  return std::nullopt;
}

// The patch's bytes appended to the work file.
bool writeOut(PatchFiles& files, std::span<const uint8_t> bytes) {
  // A short write is carried on from where it stopped: of 100 bytes at offset 4,000, a write of 60
  // leaves 40 for offset 4,060. A write of 0 bytes counts as a failure, since the loop would
  // otherwise never end.
  while (!bytes.empty()) {
    const int64_t put =
        files.host.writeAt(files.out.get(), bytes.data(), bytes.size(), static_cast<int64_t>(files.written));
    if (put <= 0) {
      files.said = hostFailure(files.host, "cannot write the work file " + files.work.path());
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    files.written += static_cast<uint64_t>(put);
  }
  return true;
}

// The share of NEW compared, drawn; Ctrl-C looked at on the way.
bool showProgress(PatchFiles& files, uint64_t described) {
  if (files.host.consoleBreak()) {
    // Recorded here because makePatch tells a break from other failures by this flag.
    files.interrupted = true;
    return false;
  }
  if (files.progress) {
    // The divisor is at least 1, so an empty NEW does not divide by zero. 512 of 2,048 bytes give
    // 25. With inputs of at most 1 GiB the product stays far inside 64 bits.
    const uint64_t percent = described * 100 / std::max<uint64_t>(files.changed.size(), 1);
    files.progress("torvex-pack: comparing, " + std::to_string(percent) + "% of " + files.arguments.changed);
  }
  return true;
}

std::optional<PatchCommandFault> makePatch(PatchFiles& files) {
  const BpsDiff diff = writeBpsDiff(
      {files.original.data(), files.original.size()}, {files.changed.data(), files.changed.size()},
      [&files](std::span<const uint8_t> bytes) { return writeOut(files, bytes); },
      [&files](uint64_t described) { return showProgress(files, described); }, processorsAvailable());
  // An empty text clears the progress line, whatever the result, before a message or report is
  // printed.
  if (files.progress) files.progress("");
  // Looked at before the diff's own fault, so that a run stopped by the user is not told as a
  // failed write.
  if (files.interrupted) return PatchCommandFault{.failure = PatchFailure::interrupted};
  if (diff.fault.error == PatchError::noMemory) return PatchCommandFault{.failure = PatchFailure::noMemory};
  // The file is closed here, and not left to the descriptor's end, so that a failure of closing is
  // noticed before the patch takes OUT's name. Closing is tried only after a diff without fault.
  if (!diff.fault.ok() || !files.out.close()) {
    // A reason stored by writeOut is kept; the host is asked only when there is none yet.
    if (files.said.empty()) files.said = hostFailure(files.host, "cannot write the work file " + files.work.path());
    return PatchCommandFault{.failure = PatchFailure::notWritten, .said = files.said};
  }
  return std::nullopt;
}

std::optional<PatchCommandFault> putInPlace(PatchFiles& files, std::string& keptAs) {
  // Copied before the guard gives the file up, since both the placing and the fault text need the
  // path.
  const std::string workPath = files.work.path();
  files.work.keep();  // placeWorkFile removes the work file itself when it fails
  switch (placeWorkFile(files.host, workPath, files.arguments.output, keptAs)) {
    case PlaceOutcome::placed: return std::nullopt;
    case PlaceOutcome::notKept: return PatchCommandFault{.failure = PatchFailure::notKept};
    case PlaceOutcome::notRenamed: return PatchCommandFault{.failure = PatchFailure::notRenamed, .path = workPath};
  }
  return std::nullopt;
}

// keptAs is empty when no old file was kept, and the report then leaves that part out.
std::string reportLine(const PatchArguments& arguments, uint64_t size, const std::string& keptAs) {
  return "made " + arguments.output + " (BPS) from " + arguments.original + " to " + arguments.changed + ", " +
         withThousands(static_cast<int64_t>(size)) + (size == 1 ? " byte" : " bytes") +
         (keptAs.empty() ? std::string() : "; the old file kept as " + keptAs) + "\n";
}

}  // namespace

CommandOutcome runPatchCommand(Host& host, const PatchArguments& arguments, const ProgressLine& progress) {
  const auto failed = [&arguments](const PatchCommandFault& fault) {
    return commandFailure(patchCommandFaultText(arguments, fault));
  };
  if (const std::optional<PatchCommandFault> fault = checkPaths(host, arguments)) return failed(*fault);
  PatchFiles files{.host = host, .arguments = arguments, .progress = progress};
  // The order matters: makePatch needs the inputs in memory and the work file open.
  for (const auto& step : {readInputs, openWork, makePatch}) {
    if (const std::optional<PatchCommandFault> fault = step(files)) return failed(*fault);
  }
  std::string keptAs;
  const uint64_t size = files.written;
  // Reached only with the whole patch in a closed work file; OUT itself has not been replaced
  // before this point.
  if (const std::optional<PatchCommandFault> fault = putInPlace(files, keptAs)) return failed(*fault);
  return {.output = reportLine(arguments, size, keptAs), .errors = {}};
}

}  // namespace torvex::pack
