#include "driver/batch.h"

#include <cstring>
#include <vector>

#include "archive/extract.h"
#include "common/bytes.h"
#include "common/path.h"
#include "image/bmp_sequence.h"
#include "image/raw_image.h"
#include "platform/directory_search.h"
#include "platform/file.h"

namespace torvex {

int pollBreak(Console& console) { return console.host.consoleBreak() ? -1 : 0; }

int exitStatusOf(const Console& console) {
  if (console.aborted) return EXIT_ABORTED;
  if (console.failureReported) return EXIT_FAILURE_REPORTED;
  return EXIT_OK;
}

int countMatches(Host& host, std::string_view pattern) {
  return static_cast<int>(findMatches(host, pattern).size());
}

FileKind classifyHeader(const uint8_t header[HEADER_PROBE_SIZE]) {
  if (std::memcmp(header, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) == 0) return KIND_ARCHIVE;
  if (header[0] == 'B' && header[1] == 'M') return KIND_BMP_SEQUENCE;
  if (loadLe32(header) == 12 && loadLe32(header + 4) == 1036) return KIND_RAW_IMAGE;
  return KIND_UNKNOWN;
}

int convertFile(RunContext& run, const std::string& path) {
  uint8_t header[HEADER_PROBE_SIZE];
  {
    InputFile input;
    if (!input.open(run.host, path)) {
      // A shortage of memory ends only this file, as it does inside the converters.
      if (input.noMemory()) {
        printMessage(run.console, MSG_NO_MEMORY);
        return 0;
      }
      printMessage(run.console, MSG_INPUT_OPEN_ERROR);
      return -1;
    }
    if (input.read(header, sizeof header) < sizeof header) return 0;  // too short: passed over
  }
  int result = 0;
  switch (classifyHeader(header)) {
    case KIND_ARCHIVE:
      result = extractArchive(run, path);
      break;
    case KIND_BMP_SEQUENCE:
      result = convertBmpSequence(run, path, 0);
      break;
    case KIND_RAW_IMAGE:
      result = convertRawImage(run, path, 0);
      break;
    case KIND_UNKNOWN:
      printMessage(run.console, MSG_UNKNOWN_FILE);
      return 0;
  }
  return result == 0 ? 0 : -1;
}

int runBatch(const CommandLine& commandLine, Host& host, Console& console) {
  if (!commandLine.inputPattern) {
    printMessage(console, MSG_USAGE);
    return EXIT_REFUSED;
  }
  const std::string& pattern = *commandLine.inputPattern;
  // One listing gives both the matches and their count (the run handles at most that many
  // files): counted over a listing of its own, a directory that could be read the second
  // time but not the first would end the batch after its first file without a word.
  const std::vector<std::string> matches = findMatches(host, pattern);
  if (matches.empty()) {
    printMessage(console, MSG_NOT_FOUND, upperAscii(pattern));
    return exitStatusOf(console);
  }
  RunContext run{commandLine, console, host};
  for (const std::string& name : matches) {
    const PathParts parts = splitPath(name);
    printMessage(console, MSG_OPEN, name);
    if (upperAscii(parts.extension) == EXT_BACKUP) {
      printMessage(console, MSG_BAK_REFUSED);
      return EXIT_REFUSED;
    }
    // The file is opened under the name its directory stores.
    const std::string path = joinPath(commandLine.inputDrive, commandLine.inputDirectory, parts.stem,
                                      parts.extension);
    if (convertFile(run, path) != 0) break;
    if (pollBreak(console) == -1) {
      printMessage(console, MSG_ABORTED);
      break;
    }
  }
  return exitStatusOf(console);
}

}  // namespace torvex
