#include "convert/extract.h"

#include "archive/container.h"
#include "archive/entry_decoder.h"
#include "common/path.h"
#include "convert/naming.h"
#include "platform/file.h"
#include "platform/signal_blocked_thread.h"
#include "report/walk_progress.h"

namespace torvex {

namespace {

// The names and the open work file of the entry being extracted.
struct EntryOutput {
  int entryClass = ENTRY_UNCLASSIFIED;
  const Converter* converter = nullptr;  // set when the entry is converted
  std::string outputPath;
  std::string workPath;
  OutputFile work;
};

bool converts(int entryClass) { return (entryClass & ENTRY_CONVERT) != 0; }

// Names, announces and backs up the entry's output, then creates its work file. False after
// the failure has been reported.
bool openEntryOutput(RunContext& run, ConverterLookup entryConverters, const std::string& archivePath,
                     int index, const DecodedPiece& first, EntryOutput& entry) {
  entry.entryClass = classifyEntry(first.bytes, first.firstGroupSize, run.options, entryConverters);
  if (converts(entry.entryClass)) {
    entry.converter = entryConverters(first.bytes, static_cast<std::size_t>(first.firstGroupSize));
  }
  const bool toBmp = (entry.entryClass & ENTRY_KIND_MASK) != ENTRY_OTHER && run.options.rawExtract == 0;
  const PathParts parts = splitPath(archivePath);
  const std::string stem = entryStem(parts.stem, parts.extension, index);
  entry.outputPath = outputPathFor(run.output, stem, toBmp ? EXT_BMP : EXT_BIN);
  announceOutput(run.console, entry.outputPath);
  // An output that could not be saved is not replaced: its entry would take its name.
  if (!backUpOrReport(run, entry.outputPath, stem)) return false;
  const bool temporary = converts(entry.entryClass);
  entry.workPath = temporary ? tempWorkPath(run.host, stem) : outputWorkPath(run.output, stem);
  if (!entry.work.createWork(run.host, entry.workPath, temporary)) {
    printMessage(run.console, MSG_NEWLINE);
    printMessage(run.console, temporary ? MSG_WORK_OPEN_ERROR : MSG_OUTPUT_OPEN_ERROR);
    return false;
  }
  return true;
}

// The entry's pieces, from `piece` (its first) on, into its work file, which is closed. False
// after the failure has been reported; the partly written work file stays.
bool writeEntry(RunContext& run, EntryDecoder& decoded, const DecodedPiece* piece, EntryOutput& entry) {
  bool written = true;
  for (;;) {
    // A whole piece goes to the file from where it was decoded (see OutputFile::write).
    written = piece->size == 0 || entry.work.write(piece->bytes, piece->size) == piece->size;
    if (!written || piece->entryEnds) break;
    decoded.next(piece);
  }
  const bool closed = entry.work.close();
  if (written && closed) return true;
  printMessage(run.console, converts(entry.entryClass) ? MSG_TEMP_DISK_FULL : MSG_WRITE_ERROR);
  return false;
}

// A converted entry: its converter writes the output from the work file, which then goes.
// A stored one: the work file takes the output's name.
Outcome finishEntry(RunContext& run, const EntryOutput& entry) {
  if (entry.converter) {
    Outcome outcome = Outcome::stop;
    {
      InputFile work;
      if (openInput(run, work, entry.workPath)) {
        outcome = entry.converter->convert(run, work, entry.workPath, AnnouncedLine::open);
      }
    }
    run.host.removeFile(entry.workPath);
    return outcome;
  }
  replaceOutput(run.host, entry.workPath, entry.outputPath);
  printMessage(run.console, MSG_NEWLINE);
  return Outcome::goOn;
}

// Walks the archive to entry firstIndex. False when the extraction ends there (reported).
bool seekFirstEntry(RunContext& run, InputFile& archive) {
  ConsoleWalkProgress progress(run.console);
  const SeekResult seek = seekArchiveEntry(archive, run.options.firstIndex, progress);
  endWalkLine(run.console, seek);
  if (seek.end == SeekEnd::stopped) return false;
  // Without entry 0 there is no range to report: the extraction ends at once.
  if (seek.end == SeekEnd::endOfItems && seek.passed > 0) {
    printMessage(run.console, MSG_RANGE_HINT, 0, seek.passed - 1);
    return false;
  }
  return true;
}

}  // namespace

int classifyEntry(const uint8_t* firstGroup, int size, const ConversionOptions& options,
                  ConverterLookup entryConverters) {
  const Converter* converter =
      size > 0 ? entryConverters(firstGroup, static_cast<std::size_t>(size)) : nullptr;
  int entryClass = converter ? converter->entryClass : ENTRY_OTHER;
  if (options.doubleLines != 0 || options.flipVertical != 0) entryClass |= ENTRY_CONVERT;
  if ((entryClass & ENTRY_KIND_MASK) == ENTRY_OTHER || options.rawExtract != 0) entryClass &= ~ENTRY_CONVERT;
  return entryClass;
}

Outcome extractArchive(RunContext& run, const std::string& path, ConverterLookup entryConverters) {
  InputFile archive;
  if (!openInput(run, archive, path)) return Outcome::stop;
  return extractArchive(run, archive, path, entryConverters);
}

Outcome extractArchive(RunContext& run, InputFile& archive, const std::string& path,
                       ConverterLookup entryConverters) {
  if (!seekFirstEntry(run, archive)) return Outcome::stop;

  // From here on the archive belongs to the decoder, which reads it ahead on a thread of its
  // own where the host allows it and a second processor can run that thread.
  EntryDecoder decoded(archive, run.options.firstIndex, run.options.lastIndex);
  if (!decoded.start(run.host.readsFromSecondThread() && threadsRunSideBySide())) {
    printMessage(run.console, MSG_NO_MEMORY);
    return Outcome::goOn;
  }
  for (int index = run.options.firstIndex;; ++index) {
    const DecodedPiece* piece = nullptr;
    const PieceKind kind = decoded.next(piece);
    if (kind == PieceKind::noMemory) printMessage(run.console, MSG_NO_MEMORY);
    if (kind != PieceKind::piece) break;

    EntryOutput entry;
    if (!openEntryOutput(run, entryConverters, path, index, *piece, entry)) return Outcome::stop;
    if (!writeEntry(run, decoded, piece, entry)) return Outcome::stop;
    if (finishEntry(run, entry) == Outcome::stop) return Outcome::stop;

    if (run.console.breakRequested()) {
      printMessage(run.console, MSG_ABORTED);
      return Outcome::stop;
    }
    if (index >= run.options.lastIndex) {
      if (index == DEFAULT_LAST_INDEX && run.options.rangeGiven == 0) noteNumberLimit(run.console, path, false, false);
      break;
    }
  }
  return Outcome::goOn;
}

}  // namespace torvex
