// torvex-pack started by a drop: files and folders dropped on the program (Explorer starts
// it with their full paths as its only words) stand for an unpack of each file beside
// itself and a repack of each folder, every command with its defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/command.h"
#include "platform/host.h"

namespace torvex::pack {

struct DroppedPath {
  enum class Command { unpack, repack };
  Command command = Command::unpack;
  std::string path;
};

// What the words stand for as a drop: each a full path (from a drive or the root), a
// folder to repack or else a file to unpack. Nothing when they are no drop: no words, or a
// word that is not a full path (a subcommand, an option, a relative path).
std::optional<std::vector<DroppedPath>> droppedPaths(Host& host, const std::vector<std::string>& words);

// Each command's outcome, handed over as the command ends, for the caller to print.
using CommandEnded = std::function<void(const CommandOutcome& outcome)>;

// Runs the commands in turn, every one even after a failure, each outcome handed to ended.
// Gives a line counting what was done when there were several, and the status: 0 when
// all of them succeeded, else 1.
CommandOutcome runDroppedPaths(Host& host, const std::vector<DroppedPath>& paths, const CommandEnded& ended,
                               const ProgressLine& progress = {});

}  // namespace torvex::pack
