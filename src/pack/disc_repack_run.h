// The state of one disc repack and the steps its files share: the run's record, the
// changed files and the sectors to write, and the moves, the writing and the placing of the
// new image (disc_repack_moves.cpp, disc_repack_write.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder/disc_manifest.h"
#include "folder/file_access.h"
#include "pack/disc_image.h"
#include "pack/disc_patch.h"
#include "pack/disc_relayout.h"
#include "pack/disc_repack_report.h"
#include "pack/repack_arguments.h"
#include "platform/host_guards.h"

namespace torvex::pack::disc_repack {

// A file of the volume whose bytes differ from the ones unpack wrote.
struct DiscChange {
  const DiscManifestFile* file = nullptr;
  const VolumeFile* volume = nullptr;
  std::string source;  // where its new bytes are: the folder's file, or the work file its folder was repacked into
  int64_t newSize = 0;
  int64_t first = 0;    // of the sectors written: its own, or (moved) the ones --relayout found
  int64_t sectors = 0;  // written
  bool moved = false;
  int32_t headerBase = 0;  // moved, raw: the header address of the track's sector 0
  std::array<uint8_t, 4> subheader{};  // moved, Form 1: of its old first sector
};

// One sector of the new image that is not the original's: a sector of a changed file, or the
// directory sector holding a changed file's record.
enum class EditKind { fileData, freshData, record, volumeSize };

struct SectorEdit {
  int64_t lba = 0;
  EditKind kind = EditKind::fileData;  // freshData: a sector made anew, nothing of it read
  std::size_t change = 0;  // into DiscRepack::changes
  int64_t fileSector = 0;  // of the change's file
  int32_t recordOffset = 0;
};

struct DiscRepack {
  Host& host;
  const RepackArguments& request;
  std::string folder;
  DiscManifest manifest{};
  std::string originalPath{};  // the sheet or the lone image, as given to openDiscImage
  std::string namedImage{};    // the image file as the sheet (or originalPath) names it
  std::string sheetPath{};     // the original's sheet, or empty
  DiscImage image{};  // the original opened: each of its files at its name, or its .BAK
  KeptOriginal kept{};
  std::string outputImage{};
  std::string outputSheet{};  // empty: no sheet to write
  std::string sheetBackup{};  // the old file at outputSheet's name, kept there
  std::string sheetText{};
  std::vector<std::string> outputFiles{};  // a sheet of several files: OUT's name for each
  std::vector<std::size_t> copies{};       // the files other than the data track's copied to theirs
  std::vector<DiscChange> changes{};
  int64_t trackEnd = 0;  // the data track's sectors once moved files are placed
  int64_t primaryDescriptor = FIRST_VOLUME_DESCRIPTOR;
  std::vector<SupplementaryTree> supplementary{};  // their records of a changed file follow the primary's
  std::vector<DiscMove> moves{};
  std::vector<DiscTrackMove> trackMoves{};
  std::string fault = "discRepackFailed";  // for --json: the failure's word and file
  std::string faultFile{};
  DiscPatch patch{};  // --patch: its layout filled as the image is written
  std::vector<WorkFileGuard> works{};  // the nested repacks' files and the originals made for them
  std::string errors{};
  std::string lines{};
  std::string sheetSource{};  // where the original sheet's text is read: sheetPath, or its NAME.cue.BAK
  KeptOriginal keptSheet{};
  std::vector<std::string> namedFiles{};  // the image's files as the sheet names them beside it
  std::vector<std::size_t> unverified{};  // image files whose hash is checked beside findChanges
};

using Failure = std::optional<std::string>;

// The original's files found without reading them whole: each of the manifest's image files
// at its name beside the sheet (or the lone image), or, without --original, at its .BAK where
// an earlier repack kept it (the track layout then the manifest's); the original sheet's text
// at its name or its NAME.cue.BAK. A file of neither the recorded size nor a backup of it is
// refused as not the original.
Failure findOriginal(DiscRepack& run);

// steps run while the original's files not hashed yet are hashed on other threads: a wrong
// original is told before any failure of steps (their texts dropped), nothing written.
Failure checkOriginalBeside(DiscRepack& run, const std::function<Failure()>& steps);

std::string nameOf(const std::string& path);
std::string inFolder(const DiscRepack& run, const std::string& file);
const DiscTrack& dataTrackOf(const DiscRepack& run);
const std::string& dataFileOf(const DiscRepack& run);

// --relayout: every file grown past its sectors given new ones (the first free run long
// enough, or the data track's end), the supplementary trees read, the sheet's later tracks
// shifted.
Failure planMoves(DiscRepack& run);

// The new image written to a work file, put on OUT's name with the original kept, the
// sheet's other files copied, and the sheet beside it; backup names the original kept.
Failure writeAndPlace(DiscRepack& run, std::string& backup);

}  // namespace torvex::pack::disc_repack
