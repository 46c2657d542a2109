#include "archive/extract.h"

#include <memory>
#include <new>

#include "archive/container.h"
#include "archive/lzss.h"
#include "common/bytes.h"
#include "common/path.h"
#include "driver/batch.h"
#include "image/bmp_sequence.h"
#include "image/raw_image.h"
#include "output/naming.h"
#include "platform/file.h"

namespace torvex {

namespace {

// The names and the open work file of the entry being extracted.
struct EntryOutput {
  int entryClass = ENTRY_UNCLASSIFIED;
  std::string outputPath;
  std::string workPath;
  OutputFile work;
};

bool converts(int entryClass) { return (entryClass & ENTRY_CONVERT) != 0; }

// Names, announces and backs up the entry's output, then creates its work file. False after
// the failure has been reported.
bool openEntryOutput(RunContext& run, const std::string& archivePath, int index,
                     const uint8_t* firstGroup, int size, EntryOutput& entry) {
  entry.entryClass = classifyEntry(firstGroup, size, run.options());
  const bool toBmp = (entry.entryClass & ENTRY_KIND_MASK) != ENTRY_OTHER && run.options().rawExtract == 0;
  const PathParts parts = splitPath(archivePath);
  const std::string stem = numberedStem(parts.stem, parts.extension, index, 5);
  entry.outputPath = outputPathFor(run.commandLine, stem, toBmp ? EXT_BMP : EXT_BIN);
  announceOutput(run.console, entry.outputPath);
  std::string backupPath;
  // An output that could not be saved is not replaced: its entry would take its name.
  if (!backupExisting(run, entry.outputPath, stem, backupPath)) {
    printMessage(run.console, MSG_RENAME_REFUSED, backupPath);
    printMessage(run.console, MSG_WIN95_NOTE);
    return false;
  }
  const bool temporary = converts(entry.entryClass);
  entry.workPath = temporary ? tempWorkPath(run.host, stem) : outputWorkPath(run.commandLine, stem);
  if (!entry.work.createWork(run.host, entry.workPath, temporary)) {
    printMessage(run.console, MSG_NEWLINE);
    printMessage(run.console, temporary ? MSG_WORK_OPEN_ERROR : MSG_OUTPUT_OPEN_ERROR);
    return false;
  }
  return true;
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
    printMessage(run.console, MSG_INPUT_OPEN_ERROR);
    return -1;
  }
  const ConversionOptions& options = run.options();
  const int found = seekArchiveEntry(run.console, archive, options.firstIndex);
  if (found != 0) {
    if (found > 0) printMessage(run.console, MSG_RANGE_HINT, 0, found - 1);
    return -1;
  }

  for (int index = options.firstIndex;; ++index) {
    const int64_t entryStart = archive.position();
    ArchiveEntryHeader header{};
    // A damaged size ends the archive as the end of the file does: a negative one, or one
    // whose span does not lead forward, as the walk to the first entry treats them.
    if (!readEntryHeader(archive, header) || header.packedSize < 0 ||
        entrySpan(header.packedSize) <= 0) {
      break;
    }

    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WINDOW_SIZE]);
    std::unique_ptr<uint8_t[]> group(window ? new (std::nothrow) uint8_t[GROUP_BUFFER_SIZE] : nullptr);
    if (!window || !group) {
      printMessage(run.console, MSG_NO_MEMORY);
      break;
    }

    LzssDecoder decoder;
    begin(decoder, window.get(), archive, header.packedSize);
    EntryOutput entry;
    // The entry is classified on its first group. An entry without coded data still gets
    // its (empty) file, as other data.
    const int first = hasMore(decoder) ? decodeGroup(decoder, group.get()) : 0;
    if (!openEntryOutput(run, path, index, group.get(), first, entry)) return -1;
    bool written = first == 0 || entry.work.write(group.get(), static_cast<std::size_t>(first)) ==
                                     static_cast<std::size_t>(first);
    // The later groups are decoded straight into the work file's buffer.
    while (written && hasMore(decoder)) {
      std::size_t room = 0;
      uint8_t* space = entry.work.appendSpace(GROUP_BUFFER_SIZE, room);
      if (space == nullptr) {
        written = false;
      } else {
        entry.work.appended(decodeGroups(decoder, space, room));
      }
    }
    if (!written) {
      reportWriteFailure(run, entry);
      entry.work.close();  // the partly written work file stays
      return -1;
    }
    if (!entry.work.close()) {
      reportWriteFailure(run, entry);
      return -1;
    }
    window.reset();
    group.reset();

    // The next entry starts a whole number of sectors after this one, wherever the decoder
    // stopped (a last back-reference may have run past the counted data).
    archive.seekAbsolute(entryStart + entrySpan(header.packedSize));

    if (converts(entry.entryClass)) {
      const int result = (entry.entryClass & ENTRY_KIND_MASK) == ENTRY_RAW_IMAGE
                             ? convertRawImage(run, entry.workPath, 1)
                             : convertBmpSequence(run, entry.workPath, 1);
      run.host.removeFile(entry.workPath);
      if (result != 0) return -1;
    } else {
      replaceOutput(run.host, entry.workPath, entry.outputPath);
      printMessage(run.console, MSG_NEWLINE);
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
