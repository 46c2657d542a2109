#include "archive/extract.h"

#include <memory>
#include <new>

#include "archive/container.h"
#include "archive/entry_decoder.h"
#include "common/bytes.h"
#include "common/path.h"
#include "driver/batch.h"
#include "image/bmp_sequence.h"
#include "image/raw_image.h"
#include "output/naming.h"
#include "platform/quiet_thread.h"
#include "platform/file.h"

namespace torvex {

namespace {

// The names and the open work file of the entry being extracted.
struct EntryOutput {
  int entryClass = ENTRY_UNCLASSIFIED;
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
Opened openEntryOutput(RunContext& run, const std::string& archivePath, int index,
                       const DecodedPiece& first, EntryOutput& entry) {
  entry.entryClass = first.entryClass;
  const bool toBmp = (entry.entryClass & ENTRY_KIND_MASK) != ENTRY_OTHER && run.options().rawExtract == 0;
  const PathParts parts = splitPath(archivePath);
  entry.stem = numberedStem(parts.stem, parts.extension, index, 5);
  entry.outputPath = outputPathFor(run.commandLine, entry.stem, toBmp ? EXT_BMP : EXT_BIN);
  announceOutput(run.console, entry.outputPath);
  std::string backupPath;
  // An output that could not be saved is not replaced: its entry would take its name.
  if (!backupExisting(run, entry.outputPath, entry.stem, backupPath)) {
    printMessage(run.console, MSG_RENAME_REFUSED, backupPath);
    printMessage(run.console, MSG_WIN95_NOTE);
    return Opened::failed;
  }
  // A work file in the temporary location, which other runs may share, gets a name of this
  // run's own; one beside the output keeps the plain stem.$$$.
  const bool temporary = converts(entry.entryClass);
  bool created;
  if (temporary) {
    created = createTempWork(run.host, entry.stem, entry.work, entry.workPath);
  } else {
    entry.workPath = outputWorkPath(run.commandLine, entry.stem);
    created = entry.work.createWork(run.host, entry.workPath, false);
  }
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

// 1234567 as "1,234,567".
std::string withThousands(int64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > (digits[0] == '-' ? 1 : 0); at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

// The format lets a file end inside an entry's coded data (the rest reads as 0xFF), so such
// an entry converts like any other; standard error says so, the console does not.
void noteTruncatedEntry(Host& host, const std::string& archivePath, int index, int64_t codedBytesInFile) {
  const std::string note = "torvex: " + archivePath + " entry " + std::to_string(index) + ": the file ends " +
                           withThousands(codedBytesInFile) + " bytes into its coded data; the rest reads as 0xFF\n";
  host.stderrWrite(note.data(), note.size());
}

void reportWriteFailure(RunContext& run, const EntryOutput& entry) {
  printMessage(run.console, converts(entry.entryClass) ? MSG_TEMP_DISK_FULL : MSG_WRITE_ERROR);
}

}  // namespace

int classifyEntry(const uint8_t* firstGroup, int size, const ConversionOptions& options) {
  int entryClass;
  if (size >= 8 && loadLe16(firstGroup) == 12 && loadLe16(firstGroup + 2) == 0 &&
      loadLe16(firstGroup + 4) == 1036 && loadLe16(firstGroup + 6) == 0) {
    entryClass = ENTRY_RAW_IMAGE | ENTRY_CONVERT;
  } else if (size >= 2 && firstGroup[0] == 'B' && firstGroup[1] == 'M') {
    entryClass = ENTRY_BMP;
  } else {
    entryClass = ENTRY_OTHER;
  }
  if (options.doubleLines != 0 || options.flipVertical != 0) entryClass |= ENTRY_CONVERT;
  if ((entryClass & ENTRY_KIND_MASK) == ENTRY_OTHER || options.rawExtract != 0) entryClass &= ~ENTRY_CONVERT;
  return entryClass;
}

int extractArchive(RunContext& run, const std::string& path) {
  InputFile archive;
  if (!archive.open(run.host, path)) {
    if (archive.noMemory()) {
      printMessage(run.console, MSG_NO_MEMORY);
      return 0;
    }
    printMessage(run.console, MSG_INPUT_OPEN_ERROR);
    return -1;
  }
  const ConversionOptions& options = run.options();
  const int found = seekArchiveEntry(run.console, archive, options.firstIndex);
  if (found != 0) {
    if (found > 0) printMessage(run.console, MSG_RANGE_HINT, 0, found - 1);
    return -1;
  }

  // From here on the archive belongs to the decoder, which reads it ahead on a thread of its
  // own where the host allows it and a second processor can run that thread.
  EntryDecoder decoded(archive, options);
  if (!decoded.start(run.host.readsFromSecondThread() && threadsRunSideBySide())) {
    printMessage(run.console, MSG_NO_MEMORY);
    return 0;
  }
  for (int index = options.firstIndex;; ++index) {
    const DecodedPiece* piece = nullptr;
    const PieceKind kind = decoded.next(piece);
    if (kind == PieceKind::noMemory) printMessage(run.console, MSG_NO_MEMORY);
    if (kind != PieceKind::piece) break;

    EntryOutput entry;
    const Opened opened = openEntryOutput(run, path, index, *piece, entry);
    if (opened != Opened::ready) return opened == Opened::noMemory ? 0 : -1;
    bool written = true;
    for (;;) {
      // A whole piece goes to the file from where it was decoded (see OutputFile::write).
      written = piece->size == 0 || entry.work.write(piece->bytes, piece->size) == piece->size;
      if (piece->entryEnds && piece->codedBytesInFile >= 0) {
        noteTruncatedEntry(run.host, path, index, piece->codedBytesInFile);
      }
      if (!written || piece->entryEnds) break;
      decoded.next(piece);
    }
    // A work file that could not be written whole is of no use to anyone: it goes, and an
    // earlier output of the entry stays where its backup put it.
    if (!entry.work.close() || !written) {
      reportWriteFailure(run, entry);
      run.host.removeFile(entry.workPath);
      return -1;
    }

    if (converts(entry.entryClass)) {
      // The converter reopens the work file by the name this run made, and names its
      // outputs by the entry's stem.
      const int result = (entry.entryClass & ENTRY_KIND_MASK) == ENTRY_RAW_IMAGE
                             ? convertRawImage(run, entry.workPath, 1, entry.stem)
                             : convertBmpSequence(run, entry.workPath, 1, entry.stem);
      run.host.removeFile(entry.workPath);
      if (result != 0) return -1;
    } else {
      const bool placed = replaceOutput(run.host, entry.workPath, entry.outputPath);
      printMessage(run.console, MSG_NEWLINE);
      if (!placed) {
        printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
        return -1;
      }
    }

    if (pollBreak(run.console) == -1) {
      printMessage(run.console, MSG_ABORTED);
      return -1;
    }
    if (index >= options.lastIndex) break;
  }
  return 0;
}

}  // namespace torvex
