// Whole files in and out for torvex-pack, through the host: an input read into memory, an
// output written to a work file beside it and renamed into place only when complete, an
// existing file kept first under its .BAK name.
#pragma once

#include <string>

#include "common/buffer.h"
#include "platform/host.h"

namespace torvex::pack {

// Files larger than this are not read.
inline constexpr std::size_t MAX_INPUT_SIZE = std::size_t{1} << 30;

// ": " and the system's reason for the call that failed last on this thread, or nothing
// where the host left none (errno is set to 0 before the call).
std::string systemReason();
// "cannot create PATH" and why: the folder named where it does not exist.
std::string cannotCreate(Host& host, const std::string& path);

// The whole file. False with the reason (naming the path) in error.
bool readWholeFile(Host& host, const std::string& path, Bytes& bytes, std::string& error);

// True when a and b name one file: the same path, or (links followed) the same device and
// inode, so that another spelling or a link of a file is caught too.
bool sameFile(Host& host, const std::string& a, const std::string& b);

// The work file for an output: the output's stem with ".$$$" in its folder (".$$1" when the
// output itself ends in ".$$$").
std::string workPathFor(const std::string& path);
// Where an existing output is kept: its stem with ".BAK" in its folder.
std::string backupPathFor(const std::string& path);

// How putting a finished work file on its output's name went.
enum class PlaceOutcome {
  placed,
  notKept,     // the file already at the output's name could not be moved to its .BAK name
  notRenamed,  // the work file could not be renamed to the output's name
};

// Moves an existing file at path to backupPathFor(path) (replacing an older backup) and
// renames the finished work file to path; backupPath is set when an existing file was kept.
// When the existing file cannot be moved aside the work file is removed and path is as it
// was. When the last rename fails, the work file and the backup stay where they are, unless
// allOrNothing: then the work file is removed and the backup is put back on path (backupPath
// cleared when it is), and a
// file at path that could not be moved aside fails even when it has gone meanwhile.
PlaceOutcome placeWorkFile(Host& host, const std::string& work, const std::string& path, bool allOrNothing,
                           std::string& backupPath);

// Writes bytes to the work file, moves an existing file at path to its .BAK name (replacing
// an older backup), and renames the work file to path. False with the reason in error; no
// work file is left, and path is as it was unless the last rename failed (error says where
// both files are then). A path whose own extension is .BAK is refused before anything is
// written, as its backup would take its name.
bool replaceFile(Host& host, const std::string& path, ByteView bytes, std::string& backupPath,
                 std::string& error);

}  // namespace torvex::pack
