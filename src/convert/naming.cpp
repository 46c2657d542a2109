/*
 * Turns a stem and an index into output, backup and work file names, and wraps the file steps that
 * use them. An archive entry passes through in a fixed order: its stem is numbered, the output
 * path built and announced, an earlier output backed up, and a work file created, which is later
 * converted or renamed to the output. Nothing is kept between calls; options, console and host
 * come from the caller.
 */
#include "convert/naming.h"

#include <cstdio>

#include "common/path.h"

namespace torvex {

std::string numberedStem(std::string_view stem, std::string_view extension, int index,
                         std::size_t keep) {
  // Index 0 of another extension keeps its full stem, uncut. With keep 5, PICTURES.ARC gives
  // PICTU_00 for entry 0 and PICTU_12 for entry 12; %02d is a minimum width, so entry 100 gives
  // PICTU_100.
  if (index == 0 && upperAscii(extension) != EXT_ARCHIVE) return std::string(stem);
  char number[16];
  std::snprintf(number, sizeof number, "_%02d", index);
  // The cut ends before a double-byte character it would split: a lead byte left before
  // the '_' would take it for its second byte.
  std::string numbered(stem.substr(0, wholeCharactersWithin(stem, keep)));
  numbered += number;
  return numbered;
}

std::string entryStem(std::string_view archiveStem, std::string_view archiveExtension, int index) {
  return numberedStem(archiveStem, archiveExtension, index, ENTRY_STEM_KEEP);
}

std::string pictureStem(const std::string& firstStem, int picture) {
  if (picture == 0) return firstStem;
  char number[16];
  std::snprintf(number, sizeof number, "_%02d", picture);
  return firstStem + number;
}

std::string outputPathFor(const OutputLocation& output, std::string_view stem,
                          std::string_view extension) {
  return joinPath(output.drive, output.directory, upperAscii(stem),
                  upperAscii(extension));
}

void announceOutput(Console& console, const std::string& outputPath) {
  printMessage(console, MSG_OUTPUT_NAME, upperAscii(outputPath));
}

bool backupExisting(RunContext& run, const std::string& outputPath, std::string_view stem,
                    std::string& backupPath) {
  // Set before the attempt, so that backUpOrReport can print the name when the backup fails.
  backupPath = outputPathFor(run.output, stem, EXT_BACKUP);
  return keepBackup(run.host, outputPath, backupPath) != BackupOutcome::notKept;
}

bool backUpOrReport(RunContext& run, const std::string& outputPath, std::string_view stem) {
  std::string backupPath;
  if (backupExisting(run, outputPath, stem, backupPath)) return true;
  printMessage(run.console, MSG_RENAME_REFUSED, backupPath);
  printMessage(run.console, MSG_WIN95_NOTE);
  return false;
}

bool openInput(RunContext& run, InputFile& input, const std::string& path) {
  if (input.open(run.host, path)) return true;
  printMessage(run.console, input.noMemory() ? MSG_NO_MEMORY : MSG_INPUT_OPEN_ERROR);
  return false;
}

std::string tempWorkPath(Host& host, std::string_view stem) {
  // TMP and TEMP as on the tool's first home, then the POSIX TMPDIR; the first one set
  // counts, also when it is empty (the current directory).
  std::optional<std::string> location = host.environment("TMP");
  if (!location) location = host.environment("TEMP");
  if (!location) location = host.environment("TMPDIR");
  std::string directory = location.value_or(std::string{});
  // The value names the directory whether or not it ends in a separator.
  const PathParts given = splitPath(directory);
  // Without a closing separator, splitPath takes the last directory for a file name, and the work
  // file would land one level up: /tmp becomes /tmp/, C:\WORK becomes C:\WORK\. An empty value
  // stays empty.
  if (!given.stem.empty() || !given.extension.empty()) {
    directory += directory.find('/') != std::string::npos ? '/' : '\\';
  }
  const PathParts parts = splitPath(directory);
  return joinPath(parts.drive, parts.directory, upperAscii(stem), EXT_WORK);
}

bool createTempWork(Host& host, std::string_view stem, OutputFile& work, std::string& workPath) {
  std::string base = tempWorkPath(host, stem);
  // The path ends in EXT_WORK; it is cut off here because createUniqueWork puts its unique part
  // between base and extension.
  base.resize(base.size() - EXT_WORK.size());
  return work.createUniqueWork(host, base, std::string(EXT_WORK), true, workPath);
}

bool createOutputWork(Host& host, const std::string& outputPath, OutputFile& work, std::string& workPath) {
  return work.createUniqueWork(host, workBaseFor(outputPath), std::string(EXT_WORK), false, workPath);
}

bool replaceOutput(Host& host, const std::string& workPath, const std::string& outputPath) {
  return putInPlace(host, workPath, outputPath);
}

}  // namespace torvex
