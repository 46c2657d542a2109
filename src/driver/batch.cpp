#include "driver/batch.h"

#include <vector>

#include "common/path.h"
#include "convert/converters.h"
#include "convert/naming.h"
#include "platform/directory_search.h"

namespace torvex {

int exitStatusOf(const Console& console) {
  if (console.aborted) return EXIT_ABORTED;
  if (console.failureReported) return EXIT_FAILURE_REPORTED;
  return EXIT_OK;
}

int runBatch(const CommandLine& commandLine, Host& host, Console& console) {
  if (!commandLine.inputPattern) {
    printMessage(console, MSG_USAGE);
    return EXIT_REFUSED;
  }
  const std::string& pattern = *commandLine.inputPattern;
  console.subject = pattern;
  // One listing gives both the matches and their count (the run handles at most that many
  // files): counted over a listing of its own, a directory that could be read the second
  // time but not the first would end the batch after its first file without a word.
  const std::vector<std::string> matches = findMatches(host, pattern);
  if (matches.empty()) {
    printMessage(console, MSG_NOT_FOUND, upperAscii(pattern));
    return exitStatusOf(console);
  }
  RunContext run{commandLine.options, commandLine.output, console, host};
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
    console.subject = path;
    if (convertFile(run, path) == Outcome::stop) break;
    if (console.breakRequested()) {
      printMessage(console, MSG_ABORTED);
      break;
    }
  }
  return exitStatusOf(console);
}

}  // namespace torvex
