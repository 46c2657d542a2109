// Whole files in and out for torvex-pack, through the host: an input read into memory, an
// output written to a work file beside it and renamed into place only when complete, an
// existing file kept as its .BAK as well.
#pragma once

#include <string>

#include "common/buffer.h"
#include "platform/host.h"

namespace torvex::pack {

// Files larger than this are not read.
inline constexpr std::size_t MAX_INPUT_SIZE = std::size_t{1} << 30;

// The host's account of the call that failed last on this thread (Host::lastErrorText in
// the tool's bytes: the file as the system names it, and why), or fallback where the host
// tells none. Asked right after the host call that failed.
std::string hostFailure(const Host& host, const std::string& fallback);
// ": " and the host's reason alone for the call that failed last on this thread
// (Host::lastErrorReason, in the tool's bytes), or nothing where the host tells none: for a
// text that names the file its own way. Asked right after the host call that failed.
std::string hostReason(const Host& host);
// Why a file could not be created at path (its work file, say): the folder named where it
// does not exist, else the host's account (see hostFailure) or "cannot create PATH".
std::string cannotCreate(Host& host, const std::string& path);

// True when path names a pipe, a FIFO, a device or a socket (links followed): no file whose
// size tells where it ends, so it is refused at once. error then says so. (A directory is
// left to the open, which fails.)
bool notRegularFile(Host& host, const std::string& path, std::string& error);

// True when path cannot name an output file: it ends in a separator, or something that is
// not a regular file (a folder, a FIFO, a device) holds the name. error then says so; it is
// checked before anything is written.
bool notAnOutputFile(Host& host, const std::string& path, std::string& error);

// The whole file. False with the reason (naming the path) in error; a file that is not a
// regular one is refused before it is opened.
bool readWholeFile(Host& host, const std::string& path, Bytes& bytes, std::string& error);

// True when a and b name one file: the same path, or (links followed) the same device and
// inode, so that another spelling or a link of a file is caught too.
bool sameFile(Host& host, const std::string& a, const std::string& b);

// Where an existing output is kept: its stem with EXT_BACKUP in its folder.
std::string backupPathFor(const std::string& path);
// Where an existing output is kept when its stem's backup is another file's: its whole name
// with EXT_BACKUP after it (GAME.cue.BAK beside GAME.bin's GAME.BAK).
std::string fullNameBackupFor(const std::string& path);

// How putting a finished work file on its output's name went.
enum class PlaceOutcome {
  placed,
  notKept,     // the file already at the output's name could not be kept under its .BAK name
  notRenamed,  // the work file could not be renamed to the output's name
};

// Keeps an existing file at path under backupPathFor(path) as well (replacing an older
// backup; see keepBackup) and renames the finished work file to path; backupPath is set when
// an existing file was kept. On either failure the work file is removed and path is as it
// was: the one way both tools put an output in place (convert/output_placement.h). A
// non-empty backup names where the existing file is kept instead of backupPathFor(path).
PlaceOutcome placeWorkFile(Host& host, const std::string& work, const std::string& path, std::string& backupPath,
                           const std::string& backup = {});

// The file that was unpacked, as repack found it: placing an output never loses it.
struct KeptOriginal {
  FileFacts facts;   // its device and inode
  int64_t size = 0;  // its size and hash, for a copy of it where the file system links none
  std::string hash;
};

// As placeWorkFile, with the original never replaced or moved away, also when runs meet: a
// file at path that is the original is kept as its .BAK (which repack finds again); when the
// .BAK holds the original already, the file at path (an earlier output) is replaced and no
// backup made. original may be null: then it is placeWorkFile. backup as for placeWorkFile.
PlaceOutcome placeKeepingOriginal(Host& host, const std::string& work, const std::string& path,
                                  const KeptOriginal* original, std::string& backupPath, const std::string& backup = {});

// Writes bytes to a work file beside path (a name no other run uses), keeps an existing
// file at path under its .BAK name as well (see placeKeepingOriginal where an original is
// named), and renames the work file to path. False with
// the reason in error; no work file is left, and path is as it was. A path whose own
// extension is .BAK is refused before anything is written, as its backup would take its name.
// backup as for placeWorkFile.
bool replaceFile(Host& host, const std::string& path, ByteView bytes, std::string& backupPath,
                 std::string& error, const KeptOriginal* original = nullptr, const std::string& backup = {});

}  // namespace torvex::pack
