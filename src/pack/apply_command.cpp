/*
 * Applies a BPS or PPF 3 patch to an original file and puts the result at OUT. runApplyCommand
 * drives the steps: paths are checked, the patch is read whole and its kind told, the original and
 * a work file beside OUT are opened, the patch is applied, and the work file takes OUT's name. The
 * appliers see only two pairs of callbacks, built by sourceOf and targetOf over one shared
 * ApplyFiles, which also records why a callback failed. A step that fails returns an ApplyFault,
 * which applyFaultText turns into the message. Until putInPlace runs, OUT is untouched and the
 * work file belongs to a guard.
 */
#include "pack/apply_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "common/path.h"
#include "common/text_format.h"
#include "convert/output_placement.h"
#include "folder/file_access.h"
#include "patch/bps.h"
#include "patch/ppf.h"
#include "platform/host_guards.h"

namespace torvex::pack {

// The options are bound to the members of arguments by reference, so arguments has to outlive the
// parsing of app, and its strings hold nothing useful before that.
CLI::App* addApplyCommand(CLI::App& app, ApplyArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "apply", "Apply a BPS or PPF 3 patch to the file it was made for, writing the patched file to OUT.");
  command->add_option("PATCH", arguments.patch, "the patch: BPS (BPS1) or PPF 3 (PPF30), told by its first bytes")
      ->required();
  command->add_option("ORIGINAL", arguments.original, "the file the patch was made for; it is only read")
      ->required();
  command->add_option("-o,--output", arguments.output, "the patched file (required; never ORIGINAL itself)")
      ->required()
      ->option_text("OUT");
  command->footer(
      "A BPS patch names the size and CRC-32 of the file it was made for, and of the file it\n"
      "makes: ORIGINAL is checked before anything is written, and the patched bytes after. A\n"
      "PPF patch overwrites bytes in place; where it holds a block check or undo data, ORIGINAL\n"
      "is checked against them. OUT is written through a work file beside it and takes its\n"
      "name only when complete; an existing OUT is kept first under the same name with the\n"
      "extension .BAK.");
  return command;
}

// Which fields of fault are read depends on the failure, so whoever makes a fault must fill in the
// ones its case uses. The switch has no default, which lets a compiler warn when a new
// ApplyFailure has no text here.
std::string applyFaultText(const ApplyArguments& arguments, const ApplyFault& fault) {
  const std::string& out = arguments.output;
  switch (fault.failure) {
    case ApplyFailure::none: return "";
    case ApplyFailure::backupExtension:
      return out + " has the extension .BAK, which its own backup would take; name another output with -o";
    case ApplyFailure::outputIsInput: return "the output " + out + " would replace " + fault.path;
    case ApplyFailure::backupIsInput:
      return "the output " + out + " would keep the file there as " + fault.path + ", which the run reads";
    case ApplyFailure::notAFile:
    case ApplyFailure::notRead:
    case ApplyFailure::noWorkFile:
    case ApplyFailure::notWritten: return fault.said;
    case ApplyFailure::notApplied:
      return "cannot apply " + arguments.patch + " to " + arguments.original + ": " + patchFaultText(fault.patch) +
             "; " + out + " was not written";
    // For this failure path holds no path but the target's size as text with thousands separators,
    // put there by holdTargetIfNeeded.
    case ApplyFailure::noMemoryForTarget:
      return "not enough memory to hold the patched file (" + fault.path +
             " bytes), which this system cannot read back while it is written; " + out + " was not written";
    case ApplyFailure::notKept: return "cannot keep " + out + " as " + backupPathFor(out) + "; nothing was written";
    case ApplyFailure::notRenamed:
      return "cannot rename the work file " + fault.path + " to " + out + "; nothing was replaced";
    case ApplyFailure::interrupted: return "interrupted; " + out + " was not written";
  }
  return "";
}

namespace {

// Between two looks at Ctrl-C, bytes of the original read.
constexpr uint64_t BREAK_EVERY = uint64_t{16} << 20;

// OUT names a file that is none of the inputs, nor is its backup; every name is a file's.
std::optional<ApplyFault> checkPaths(Host& host, const ApplyArguments& arguments) {
  const std::string& out = arguments.output;
  // Compared in upper case, so that out.bak is refused like out.BAK: the backup name of either
  // would be the output's own.
  if (upperAscii(splitPath(out).extension) == EXT_BACKUP) return ApplyFault{.failure = ApplyFailure::backupExtension};
  for (const std::string& input : {arguments.patch, arguments.original}) {
    if (sameFile(host, input, out)) return ApplyFault{.failure = ApplyFailure::outputIsInput, .path = input};
    // With OUT game.bin and ORIGINAL game.BAK, keeping the old game.bin would take the place of
    // the original, so the run stops here.
    if (sameFile(host, input, backupPathFor(out))) {
      return ApplyFault{.failure = ApplyFailure::backupIsInput, .path = backupPathFor(out)};
    }
  }
  std::string said;
  for (const std::string& input : {arguments.patch, arguments.original}) {
    if (notRegularFile(host, input, said)) return ApplyFault{.failure = ApplyFailure::notAFile, .said = said};
  }
  if (notAnOutputFile(host, out, said)) return ApplyFault{.failure = ApplyFailure::notAFile, .said = said};
  return std::nullopt;
}

// The run's files: the original open for reading, the work file open for writing and for
// reading back what was written, and what went wrong with them.
struct ApplyFiles {
  // Members are destroyed in reverse order, so out and back, declared after work, are closed
  // before the guard removes the work file. Keep that order when adding members.
  Host& host;
  const ApplyArguments& arguments;
  Descriptor original{};
  uint64_t originalSize = 0;
  WorkFileGuard work{};
  Descriptor out{};
  Descriptor back{};  // the work file read back, where the host allows it beside the writer
  // Empty means not in use; both callbacks of targetOf decide by that.
  Bytes held{};       // else the patched bytes, where a BPS patch reads them back
  std::string said{};  // the host's account of a failed read or write
  uint64_t readSinceBreak = 0;
  bool interrupted = false;
};

// The original must be open before sourceOf's reader is used, and originalSize is what the patch
// code is told as the source's size.
std::optional<ApplyFault> openOriginal(ApplyFiles& files) {
  Host& host = files.host;
  const std::string& path = files.arguments.original;
  files.original = Descriptor(host, host.openRead(path));
  FileFacts facts;
  // The facts come from the open descriptor if the host can give them, and from the path
  // otherwise.
  if (!files.original.isOpen() || !(host.openFileFacts(files.original.get(), facts) || host.fileFacts(path, facts))) {
    return ApplyFault{.failure = ApplyFailure::notRead, .said = hostFailure(host, "cannot open " + path)};
  }
  files.originalSize = static_cast<uint64_t>(facts.size);
  return std::nullopt;
}

// The guard is set only once the work file exists, so a failed creation leaves nothing to remove.
std::optional<ApplyFault> openWork(ApplyFiles& files) {
  Host& host = files.host;
  std::string path;
  files.out = Descriptor(host, createWorkBeside(host, files.arguments.output, path));
  if (!files.out.isOpen()) {
    return ApplyFault{.failure = ApplyFailure::noWorkFile, .said = cannotCreate(host, files.arguments.output)};
  }
  files.work = WorkFileGuard(host, path);
  // A failure to open is no fault at this point: holdTargetIfNeeded looks at back and falls back
  // on memory if the patch needs it.
  files.back = Descriptor(host, host.openRead(path));
  return std::nullopt;
}

// Where the work file cannot be read back while it is written, a BPS patch that copies from
// the patched file has it held in memory too.
std::optional<ApplyFault> holdTargetIfNeeded(ApplyFiles& files, std::span<const uint8_t> patch) {
  if (files.back.isOpen() || patchKindOf(patch) != PatchKind::bps || !bpsCopiesFromTarget(patch)) {
    return std::nullopt;
  }
  BpsHeader header;
  readBpsHeader(patch, header);
  // The size is compared before the cast because size_t may have 32 bits: a target of
  // 4,294,967,306 bytes would otherwise be cut to 10 and the allocation would pass.
  if (header.targetSize <= SIZE_MAX && files.held.allocate(static_cast<std::size_t>(header.targetSize))) {
    return std::nullopt;
  }
  return ApplyFault{.failure = ApplyFailure::noMemoryForTarget,
                    .path = withThousands(static_cast<int64_t>(header.targetSize))};
}

// The whole span read at offset, or false.
bool readFully(Host& host, int fd, uint64_t offset, std::span<uint8_t> into) {
  // The host may deliver less than asked, so the loop goes on behind what came: of 100 bytes
  // wanted at offset 40, a first read of 60 leaves 40 to read at offset 100. Zero bytes, the end
  // of the file, counts as failure; an empty span succeeds without a call.
  while (!into.empty()) {
    const int64_t got = host.readAt(fd, into.data(), into.size(), static_cast<int64_t>(offset));
    if (got <= 0) return false;
    into = into.subspan(static_cast<std::size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Like readFully, it continues after a partial write. A write of zero bytes is a failure too, or
// the loop would never end.
bool writeFully(Host& host, int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const int64_t put = host.writeAt(fd, bytes.data(), bytes.size(), static_cast<int64_t>(offset));
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// The original read at offsets, Ctrl-C looked at now and then on the way.
PatchSource sourceOf(ApplyFiles& files) {
  return {.size = files.originalSize, .read = [&files](uint64_t offset, std::span<uint8_t> into) {
            // Bytes are counted as requested, before the read. With requests of 64 KiB the sum
            // reaches 16 MiB at the 256th, which is when Ctrl-C is looked at and the count starts
            // again.
            files.readSinceBreak += into.size();
            if (files.readSinceBreak >= BREAK_EVERY) {
              files.readSinceBreak = 0;
              if (files.host.consoleBreak()) {
                // The false returned below looks like a failed read to the patch code; this flag
                // lets applyPatch tell the two apart.
                files.interrupted = true;
                return false;
              }
            }
            if (readFully(files.host, files.original.get(), offset, into)) return true;
            files.said = hostFailure(files.host, "cannot read " + files.arguments.original);
            return false;
          }};
}

// The work file written at offsets, and read back through its second descriptor or from
// the bytes held.
PatchTarget targetOf(ApplyFiles& files) {
  return {.write =
              [&files](uint64_t offset, std::span<const uint8_t> bytes) {
                // Comparing with size - offset avoids the sum offset + bytes.size(), which could
                // overflow; the test of offset before it keeps the subtraction from wrapping. With
                // 100 bytes held, 20 bytes at offset 90 are not copied, since only 10 fit.
                if (!files.held.empty() && offset <= files.held.size() && bytes.size() <= files.held.size() - offset) {
                  std::memcpy(files.held.data() + offset, bytes.data(), bytes.size());
                }
                // The file is written even when the bytes are also held: memory serves only the
                // reading back, and the work file is what becomes OUT.
                if (writeFully(files.host, files.out.get(), offset, bytes)) return true;
                files.said = hostFailure(files.host, "cannot write the work file " + files.work.path());
                return false;
              },
          .read =
              [&files](uint64_t offset, std::span<uint8_t> into) {
                if (!files.held.empty()) {
                  if (offset > files.held.size() || into.size() > files.held.size() - offset) return false;
                  std::memcpy(into.data(), files.held.data() + offset, into.size());
                  return true;
                }
                if (files.back.isOpen() && readFully(files.host, files.back.get(), offset, into)) return true;
                files.said = hostFailure(files.host, "cannot read back the work file " + files.work.path());
                return false;
              }};
}

// The patch applied into the work file, which is then closed.
std::optional<ApplyFault> applyPatch(ApplyFiles& files, const Bytes& patch) {
  const std::span<const uint8_t> bytes{patch.data(), patch.size()};
  const PatchSource source = sourceOf(files);
  const PatchTarget target = targetOf(files);
  // Whatever is not BPS goes to the PPF code, which relies on runApplyCommand having refused
  // unknown patches already.
  const PatchFault fault =
      patchKindOf(bytes) == PatchKind::bps ? applyBps(bytes, source, target) : applyPpf(bytes, source, target);
  // Tested before the error, because an interrupted read would otherwise be reported as an
  // unreadable original with no text in said.
  if (files.interrupted) return ApplyFault{.failure = ApplyFailure::interrupted};
  switch (fault.error) {
    case PatchError::none: break;
    case PatchError::sourceUnread: return ApplyFault{.failure = ApplyFailure::notRead, .said = files.said};
    case PatchError::targetUnwritten:
    case PatchError::targetUnread: return ApplyFault{.failure = ApplyFailure::notWritten, .said = files.said};
    // The remaining errors concern the patch itself or its match with the original, so the whole
    // PatchFault is passed on for patchFaultText to word.
    default: return ApplyFault{.failure = ApplyFailure::notApplied, .patch = fault};
  }
  files.back.close();
  // The result of closing matters: a system may report a failed write only now, and a file with
  // such a failure must not be given OUT's name.
  if (!files.out.close()) {
    return ApplyFault{.failure = ApplyFailure::notWritten,
                      .said = hostFailure(files.host, "cannot write the work file " + files.work.path())};
  }
  return std::nullopt;
}

// Call it only after applyPatch has succeeded, since that is what closes the work file's
// descriptors. On success keptAs names the backup, or stays empty when there was no old file to
// keep.
std::optional<ApplyFault> putInPlace(ApplyFiles& files, std::string& keptAs) {
  const std::string workPath = files.work.path();
  files.work.keep();  // placeWorkFile removes the work file itself when it fails
  switch (placeWorkFile(files.host, workPath, files.arguments.output, keptAs)) {
    case PlaceOutcome::placed: return std::nullopt;
    case PlaceOutcome::notKept: return ApplyFault{.failure = ApplyFailure::notKept};
    case PlaceOutcome::notRenamed: return ApplyFault{.failure = ApplyFailure::notRenamed, .path = workPath};
  }
  return std::nullopt;
}

// size is the patched file's, and an empty keptAs leaves out the part about the old file.
std::string reportLine(const ApplyArguments& arguments, PatchKind kind, uint64_t size, const std::string& keptAs) {
  return "applied " + arguments.patch + (kind == PatchKind::bps ? " (BPS)" : " (PPF 3)") + " to " +
         arguments.original + ": " + arguments.output + ", " + withThousands(static_cast<int64_t>(size)) +
         (size == 1 ? " byte" : " bytes") + (keptAs.empty() ? std::string() : "; the old file kept as " + keptAs) +
         "\n";
}

}  // namespace

CommandOutcome runApplyCommand(Host& host, const ApplyArguments& arguments) {
  const auto failed = [&arguments](const ApplyFault& fault) { return commandFailure(applyFaultText(arguments, fault)); };
  // Runs before anything is opened for writing, so a refused path leaves the folder as it was.
  if (const std::optional<ApplyFault> fault = checkPaths(host, arguments)) return failed(*fault);
  Bytes patch;
  std::string said;
  if (!readWholeFile(host, arguments.patch, patch, said)) {
    return failed({.failure = ApplyFailure::notRead, .said = said});
  }
  const PatchKind kind = patchKindOf({patch.data(), patch.size()});
  // Refused before openWork, so a file that is no patch never causes a work file to be made.
  if (kind == PatchKind::unknown) {
    return failed({.failure = ApplyFailure::notApplied, .patch = {.error = PatchError::notAPatch}});
  }
  // From here on a return on failure destroys files, which closes the descriptors and lets the
  // guard remove the work file.
  ApplyFiles files{.host = host, .arguments = arguments};
  std::string keptAs;
  for (const auto& step : {openOriginal, openWork}) {
    if (const std::optional<ApplyFault> fault = step(files)) return failed(*fault);
  }
  // Has to follow openWork, as it depends on whether the work file could be opened for reading,
  // and precede applyPatch, whose callbacks use the held bytes.
  if (const std::optional<ApplyFault> fault = holdTargetIfNeeded(files, {patch.data(), patch.size()})) {
    return failed(*fault);
  }
  if (const std::optional<ApplyFault> fault = applyPatch(files, patch)) return failed(*fault);
  BpsHeader header;
  // A BPS header states the size of the patched file. A PPF patch overwrites bytes in place, so
  // the original's size is reported for it.
  const uint64_t size = kind == PatchKind::bps && readBpsHeader({patch.data(), patch.size()}, header).ok()
                            ? header.targetSize
                            : files.originalSize;
  if (const std::optional<ApplyFault> fault = putInPlace(files, keptAs)) return failed(*fault);
  return {.output = reportLine(arguments, kind, size, keptAs), .errors = {}};
}

}  // namespace torvex::pack
