// How both tools put a finished output in place. The output is written to a work file beside
// it, under a name no other run uses and created exclusively; an existing output is kept as
// its backup by a second name (a hard link, or a copy where the file system makes none)
// while it keeps its own; then the work file takes the output's name in one rename. The
// output's name thus always holds one whole file, the earlier one or the new one, and a
// run only ever renames or removes the files it made itself. Two runs that write one name
// at once each leave a whole file there; the last rename wins.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace torvex {

// The extensions of a work file and of a backup.
inline constexpr std::string_view EXT_WORK = ".$$$";
inline constexpr std::string_view EXT_BACKUP = ".BAK";

// The output's path without its extension: a work file beside it is this, a part of the
// run's own, then EXT_WORK.
std::string workBaseFor(const std::string& outputPath);

// Creates the work file beside outputPath (see workBaseFor), exclusively; workPath receives
// its name. A descriptor, or -1. Whatever holds any other name is left alone.
int createWorkBeside(Host& host, const std::string& outputPath, std::string& workPath);

enum class BackupOutcome {
  nothingThere,  // no file or link had the output's name (or it went meanwhile)
  kept,          // backupPath names the output's file too now, replacing an earlier backup
  notKept,       // the output is still there and could not be kept: it must not be replaced
};

// Keeps the file or link at outputPath under backupPath as well, replacing an earlier
// backup, while outputPath keeps naming it: a hard link, else a whole copy, made under a
// work name of this run's own and renamed onto backupPath in one step. A file whose only
// name would be lost (a file being converted) is moved only onto a free backup name.
BackupOutcome keepBackup(Host& host, const std::string& outputPath, const std::string& backupPath);

// The finished work file takes outputPath's name in one rename, replacing whatever file or
// link is there. True when it is in place; false when even a second try failed: the work
// file is then removed and outputPath is as it was.
bool putInPlace(Host& host, const std::string& workPath, const std::string& outputPath);

}  // namespace torvex
