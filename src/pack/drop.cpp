#include "pack/drop.h"

#include "pack/input_dispatch.h"

namespace torvex::pack {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Explorer gives "C:\dir\name" or "\\server\share\name"; a path from the root alone is
// taken too, as the file system takes it.
bool isFullPath(const std::string& word) {
  if (!word.empty() && isSeparator(word[0])) return true;
  const bool driveLetter = word.size() >= 3 && ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
  return driveLetter && word[1] == ':' && isSeparator(word[2]);
}

std::string countText(int count, const char* done) { return std::to_string(count) + " " + done; }

// The command with its defaults: a file (a disc image among them) unpacked into a folder
// beside it, a folder repacked into the file it came from.
CommandOutcome runDropped(Host& host, const DroppedPath& dropped, const ProgressLine& progress) {
  if (dropped.command == DroppedPath::Command::unpack) {
    UnpackArguments arguments;
    arguments.input = dropped.path;
    return runUnpackOfInput(host, arguments, progress);
  }
  RepackArguments arguments;
  arguments.folder = dropped.path;
  return runRepackOfFolder(host, arguments, progress);
}

}  // namespace

std::optional<std::vector<DroppedPath>> droppedPaths(Host& host, const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  std::vector<DroppedPath> paths;
  for (const std::string& word : words) {
    if (!isFullPath(word)) return std::nullopt;
    // A path that cannot be looked at is unpacked, whose failure names it and says why.
    FileFacts facts;
    const bool folder = host.fileFacts(word, facts) && facts.directory;
    paths.push_back({.command = folder ? DroppedPath::Command::repack : DroppedPath::Command::unpack, .path = word});
  }
  return paths;
}

CommandOutcome runDroppedPaths(Host& host, const std::vector<DroppedPath>& paths, const CommandEnded& ended,
                               const ProgressLine& progress) {
  CommandOutcome all;
  int unpacked = 0;
  int repacked = 0;
  int failed = 0;
  for (const DroppedPath& dropped : paths) {
    const CommandOutcome one = runDropped(host, dropped, progress);
    ended(one);
    if (one.status != EXIT_SUCCESS_STATUS) {
      ++failed;
      all.status = EXIT_FAILURE_STATUS;
    } else {
      ++(dropped.command == DroppedPath::Command::unpack ? unpacked : repacked);
    }
  }
  if (paths.size() > 1) {
    all.output = "dropped: " + countText(unpacked, "unpacked") + ", " + countText(repacked, "repacked") + ", " +
                 countText(failed, "failed") + "\n";
  }
  return all;
}

}  // namespace torvex::pack
