#include "convert/extract.h"

#include <string>

#include "archive/container.h"
#include "archive/entry_decoder.h"
#include "common/path.h"
#include "common/text_format.h"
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
  std::string stem;  // the entry's numbered stem, which names its outputs
  std::string outputPath;
  std::string workPath;
  OutputFile work;
};

bool converts(int entryClass) { return (entryClass & ENTRY_CONVERT) != 0; }

enum class Opened {
  ready,
  noMemory,  // reported; ends only this archive
  failed,    // reported; ends the batch
};

// Names, announces and backs up the entry's output, then creates its work file.
Opened openEntryOutput(RunContext& run, ConverterLookup entryConverters, const std::string& archivePath,
                       int index, const DecodedPiece& first, EntryOutput& entry) {
  entry.entryClass = classifyEntry(first.bytes, first.firstGroupSize, run.options, entryConverters);
  if (converts(entry.entryClass)) {
    entry.converter = entryConverters(first.bytes, static_cast<std::size_t>(first.firstGroupSize));
  }
  const bool toBmp = (entry.entryClass & ENTRY_KIND_MASK) != ENTRY_OTHER && run.options.rawExtract == 0;
  const PathParts parts = splitPath(archivePath);
  entry.stem = entryStem(parts.stem, parts.extension, index);
  entry.outputPath = outputPathFor(run.output, entry.stem, toBmp ? EXT_BMP : EXT_BIN);
  announceOutput(run.console, entry.outputPath);
  // An output that could not be saved is not replaced: its entry would take its name.
  if (!backUpOrReport(run, entry.outputPath, entry.stem)) return Opened::failed;
  // Work files, in the temporary location or beside the output, both of which other runs
  // may share, get names of this run's own.
  const bool temporary = converts(entry.entryClass);
  const bool created = temporary ? createTempWork(run.host, entry.stem, entry.work, entry.workPath)
                                 : createOutputWork(run.host, entry.outputPath, entry.work, entry.workPath);
  if (!created) {
    printMessage(run.console, MSG_NEWLINE);
    if (entry.work.noMemory()) {
      printMessage(run.console, MSG_NO_MEMORY);
      return Opened::noMemory;
    }
    printMessage(run.console, temporary ? MSG_WORK_OPEN_ERROR : MSG_OUTPUT_OPEN_ERROR);
    return Opened::failed;
  }
  return Opened::ready;
}

// The format lets a file end inside an entry's coded data (the rest reads as 0xFF), so such
// an entry converts like any other; a note on standard error says so, the console does not.
void noteTruncatedEntry(Console& console, const std::string& archivePath, int index, int64_t codedBytesInFile) {
  printNote(console, archivePath + " entry " + std::to_string(index) + ": the file ends " +
                         withThousands(codedBytesInFile) + " bytes into its coded data; the rest reads as 0xFF");
}

// The entry's pieces, from `piece` (its first) on, into its work file, which is closed. False
// after the failure has been reported; a work file that could not be written whole is of no
// use to anyone and goes (an earlier output of the entry stays where its backup put it).
bool writeEntry(RunContext& run, EntryDecoder& decoded, const DecodedPiece* piece, const std::string& archivePath,
                int index, EntryOutput& entry) {
  bool written = true;
  for (;;) {
    // A whole piece goes to the file from where it was decoded (see OutputFile::write).
    written = piece->size == 0 || entry.work.write(piece->bytes, piece->size) == piece->size;
    if (piece->entryEnds && piece->codedBytesInFile >= 0) {
      noteTruncatedEntry(run.console, archivePath, index, piece->codedBytesInFile);
    }
    if (!written || piece->entryEnds) break;
    decoded.next(piece);
  }
  const bool closed = entry.work.close();
  if (written && closed) return true;
  printMessage(run.console, converts(entry.entryClass) ? MSG_TEMP_DISK_FULL : MSG_WRITE_ERROR);
  run.host.removeFile(entry.workPath);
  return false;
}

// A converted entry: its converter writes the output from the work file, which then goes.
// The work file is opened by the name this run made; the converter is given the entry's
// plain work name, which it names the outputs by (never by the work file's own name).
// A stored one: the work file takes the output's name; a name it cannot take is an output
// that cannot be created.
Outcome finishEntry(RunContext& run, const EntryOutput& entry) {
  if (entry.converter) {
    Outcome outcome = Outcome::stop;
    {
      InputFile work;
      if (openInput(run, work, entry.workPath)) {
        outcome = entry.converter->convert(run, work, tempWorkPath(run.host, entry.stem), AnnouncedLine::open);
      } else if (work.noMemory()) {
        outcome = Outcome::goOn;
      }
    }
    run.host.removeFile(entry.workPath);
    return outcome;
  }
  const bool placed = replaceOutput(run.host, entry.workPath, entry.outputPath);
  printMessage(run.console, MSG_NEWLINE);
  if (placed) return Outcome::goOn;
  printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
  return Outcome::stop;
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
  // A shortage of memory ends only this archive.
  if (!openInput(run, archive, path)) return archive.noMemory() ? Outcome::goOn : Outcome::stop;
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
    const Opened opened = openEntryOutput(run, entryConverters, path, index, *piece, entry);
    if (opened != Opened::ready) return opened == Opened::noMemory ? Outcome::goOn : Outcome::stop;
    if (!writeEntry(run, decoded, piece, path, index, entry)) return Outcome::stop;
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
