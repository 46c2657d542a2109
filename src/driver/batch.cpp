#include "driver/batch.h"

#include <vector>

#include "common/path.h"
#include "convert/converters.h"
#include "convert/naming.h"
#include "platform/directory_search.h"

namespace torvex {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when the word is a folder's name (with or without its final separator).
bool namesFolder(Host& host, const std::string& word) {
  if (word.empty()) return false;
  std::vector<std::string> names;
  return host.listDirectory(isSeparator(word.back()) ? word : word + "/", names);
}

}  // namespace

int exitStatusOf(const Console& console) {
  if (console.aborted) return EXIT_ABORTED;
  if (console.failureReported) return EXIT_FAILURE_REPORTED;
  return EXIT_OK;
}

int runBatch(const CommandLine& commandLine, Host& host, Console& console) {
  if (!commandLine.inputPattern) {
    printMessage(console, MSG_USAGE);
    printNote(console, "no file was named; torvex --help explains the options in English, and TORVEX_CONSOLE=en "
                       "prints every text in English");
    return EXIT_REFUSED;
  }
  const std::string& pattern = *commandLine.inputPattern;
  console.subject = pattern;
  // One listing gives both the matches and their count (the run handles at most that many
  // files): counted over a listing of its own, a directory that could be read the second
  // time but not the first would end the batch after its first file without a word.
  const std::vector<std::string> matches = findMatches(host, pattern);
  if (matches.empty()) {
    // Where the folder was listed and simply held no match, a word without wildcards may
    // name a folder.
    if (host.lastErrorText().empty() && pattern.find_first_of("*?") == std::string::npos) {
      const std::string folder = !pattern.empty() && isSeparator(pattern.back()) ? pattern : pattern + "/";
      console.notFoundCause = namesFolder(host, pattern)
                                  ? "that is a folder, and torvex converts files: name the files in it, as '" +
                                        folder + "*'"
                                  : "no file matches";
    }
    printMessage(console, MSG_NOT_FOUND, upperAscii(pattern));
    return exitStatusOf(console);
  }
  RunContext run{commandLine.options, commandLine.output, console, host};
  for (const std::string& name : matches) {
    const PathParts parts = splitPath(name);
    printMessage(console, MSG_OPEN, name);
    if (upperAscii(parts.extension) == EXT_BACKUP) {
      printMessage(console, MSG_BAK_REFUSED);
      printNote(console, joinPath(commandLine.inputDrive, commandLine.inputDirectory, parts.stem, parts.extension) +
                             " stopped the run: a .BAK file is a backup, which torvex never converts; name the "
                             "files without their backups, as torvex '*.ARC'");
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
