// What the rooms of repack share: the run's record, what became of each entry, and why the
// run or one entry of it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/lzss_encoder.h"
#include "common/buffer.h"
#include "folder/file_access.h"
#include "folder/json_text.h"
#include "folder/manifest.h"
#include "pack/command.h"
#include "pack/repack_arguments.h"
#include "pack/repack_patch.h"
#include "pack/repack_pictures.h"
#include "platform/host.h"

namespace torvex::pack {

// What became of one entry.
struct EntryPlan {
  bool dataChanged = false;
  std::vector<const ManifestPicture*> editedPictures;
  std::vector<PictureChange> pictureChanges;
  bool coded = false;  // coded afresh (changed, or no original to copy from)
  int64_t newOffset = 0;
  int64_t newPacked = 0;
  int64_t codedSize = 0;  // coded: the code's own length, before it was lengthened to keep its sectors
  std::optional<int64_t> roomGained{};  // changed under --best: the standard level's code less this one
  int64_t newEnd = 0;  // where its bytes end in the new file
  Bytes newBytes{};    // its new decoded bytes, when made before it is coded
  bool newBytesMade = false;
  // --relayout: of an unchanged entry the original cuts short, coded afresh, the coded bytes
  // the original holds of it; else -1.
  int64_t cutTo = -1;
  bool changed() const { return dataChanged || !editedPictures.empty(); }
};

struct Repack {
  Host& host;
  const RepackArguments& request;
  const ProgressLine& progress;
  std::string folder;
  Manifest manifest{};
  std::string originalPath{};
  std::string outputPath{};
  bool originalOk = false;
  std::vector<EntryPlan> plans{};
  std::string errors{};  // lines for standard error
  std::string notes{};
  bool trailingChanged = false;
  // The original's hash, when its size was the unpacked file's.
  std::string originalHash{};
  FileFacts hashedFacts{};  // the file whose hash originalHash is
  KeptOriginal kept{};  // the original found (originalOk), which no placing loses
  std::vector<std::string> added{};  // files of the folder that the manifest does not name
  std::vector<FailureFacts> told{};  // the faults told in errors, for --json
  NewPalettes palettes{};
  PatchFormat patchFormat = PatchFormat::bps;  // with request.patch
  NewFileLayout layout{};  // the archive's copies from the original, for the patch
  PatchFile patch{};
  bool patchMade = false;
  std::string patchBackup{};
};

// Why repack, or one entry of it, fails; failureText gives each its words.
enum class RepackFailure {
  none,
  folderUnreadable,    // told: why the manifest cannot be had
  outputIsBackupName,  // OUT ends in .BAK
  outputInsideFolder,  // OUT lies in DIR
  outputNotAFile,      // told: OUT is a folder, a FIFO or a device
  workNotCreated,      // told: why no work file could be made beside OUT
  layoutRefused,       // entry; told: which field of the manifest's layout is wrong, and why
  fileUnreadable,      // file: a file of the folder, gone or unreadable
  bothEdited,          // entry; file and otherFile: its data file and an edited picture
  nothingWritten,      // the folder's faults are told above
  noSuchPicture,       // file: a name given to --new-palette-for
  entryUnreadable,     // entry; told: why its new bytes cannot be made
  fileNotMade,         // told: why a picture file's new bytes cannot be made
  entryDoesNotFit,     // entry; file: the file edited; fit and sectors: by how much
  entryNotCoded,       // entry
  copyFailed,          // entry to lastEntry (entry -1: none) and trailing: what the copy held;
                       // told: the host's account
  originalUnopened,    // told: the host's account
  originalUnreadable,  // told: why the original named with --original cannot be read
  originalNotUnpacked, // file: the original named, which is not the file that was unpacked;
                       // otherFile: its .BAK where that is
  writeFailed,         // told: the host's account
  workNotClosed,       // file: the work file; told: the host's account
  trailingUnreadable,  // told: why the edited bytes after the last entry cannot be read
  interrupted,
  notWritten,          // the entries' or the file's faults are told above
  backupNotKept,
  workNotRenamed,      // file: the work file
  notReplaced,         // told: why the new picture file could not take OUT's place
  patchRefused,        // told: why the patch named cannot be made
  patchNotMade,        // told: why the patch's work file could not be written
  patchNotPlaced,      // told: why the patch could not take its name (OUT is written)
  noMemory,
};

struct RepackError {
  RepackFailure failure = RepackFailure::none;
  int entry = -1;
  int lastEntry = -1;
  bool trailing = false;
  std::string file{};
  std::string otherFile{};
  std::string told{};  // another's account of the failure: the host's, a reader's
  LzssFitResult fit{};
  int64_t sectors = 0;
  explicit operator bool() const { return failure != RepackFailure::none; }
};

}  // namespace torvex::pack
