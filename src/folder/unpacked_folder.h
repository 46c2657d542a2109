// The pieces unpack writes into its folder and repack reads back: the folder being filled
// under a work name beside DIR, removed again unless it was put in place, and the pictures
// of one raw image or BMP data block as PNG or BMP files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/buffer.h"
#include "folder/manifest.h"
#include "folder/unpack_failure.h"
#include "picture/png_writer.h"
#include "platform/host.h"

namespace torvex {
class OutputFile;
template <typename Result>
class WorkerPool;
}  // namespace torvex

namespace torvex::pack {

struct CodedPng;

// The files unpack writes beside an indexed picture with its palette, for the editors people
// colour pictures with: the picture's stem with .gpl (GIMP), .pal (JASC) and .act (Adobe).
std::vector<std::string> paletteFilesBeside(const std::string& pictureFile);

// The folder being filled: made beside DIR under a name no other run has taken
// (DIR.unpacking.$$$, else DIR.unpacking-K.$$$; DIR's last name cut short where the whole
// would pass 255 bytes). Every file written is remembered, and
// unless commit() put the folder in place, its end removes them all and the folder, also
// when an exception leaves. PNG files are coded by up to `jobs` workers at once (on the
// caller's thread for 1) and written on the caller's thread oldest first, as the host takes
// calls from one thread at a time: the folder is the same for any number.
// A dry run makes no folder and writes nothing, but codes and counts every file as a run
// would write it.
class FolderWriter {
 public:
  FolderWriter(Host& host, const std::string& folder, int jobs, bool dryRun = false);
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;
  ~FolderWriter();

  // False when no work folder could be made; reason() then holds ": " and the system's
  // account where the host gave one.
  bool made() const { return !path_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  Host& host() const { return host_; }
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }
  // The bytes of every file written so far.
  int64_t bytes() const { return bytes_; }
  // The bytes of the file written as name; -1 when none was.
  int64_t sizeOf(const std::string& name) const;
  bool dryRun() const { return dryRun_; }

  // Writes the file whole; hash receives its hash.
  UnpackStep write(const std::string& name, ByteView data, std::string& hash);
  // Makes the folder `name` (a path below the folder, its parent made before); it goes
  // with the folder unless the folder is committed.
  UnpackStep makeDirectory(const std::string& name);
  // A file or folder that another writer put at `name` (a folder already emptied of what
  // that writer adopted first): removed with the folder unless it is committed.
  void adoptFile(const std::string& name);
  void adoptDirectory(const std::string& name);
  // Creates the file and lets fill write it (false: it could not); its hash is read back.
  UnpackStep writeThrough(const std::string& name, const std::function<bool(OutputFile&)>& fill, std::string& hash);
  // Queues a picture to be coded as the PNG file `name`, written once coded; waits for
  // room first (a few pictures for each coder, a few megabytes of pixels).
  UnpackStep queuePng(const std::string& name, PngImage image);
  // Writes every PNG file queued, waiting for them.
  UnpackStep finishPngs();
  // Once finishPngs() is through: the hashes of the PNG files into the manifest.
  void fillPictureHashes(Manifest& manifest) const;
  // Beside every indexed picture, its palette as the files editors load (paletteFilesBeside).
  UnpackStep writePaletteFiles();
  // The palettes of the indexed pictures queued, by name, for the gallery.
  const std::map<std::string, std::vector<uint32_t>>& palettes() const { return palettes_; }

  // Renames the folder to DIR (an empty DIR gives way first); from then on it stays.
  UnpackStep commit(const std::string& folder);

 private:
  UnpackStep writeCoded(bool waitForOne);

  Host& host_;
  std::string path_;
  std::string reason_;
  int jobs_ = 1;
  std::vector<std::string> written_;
  std::vector<std::string> directories_;  // below the folder, parents first
  int64_t bytes_ = 0;
  std::map<std::string, int64_t> sizes_;  // of the files written, by name
  bool dryRun_ = false;
  bool committed_ = false;
  std::unique_ptr<WorkerPool<CodedPng>> coders_;  // once the first PNG is queued
  std::deque<std::string> coding_;                // the names of the pictures queued, oldest first
  std::map<std::string, std::string> hashes_;     // of the PNG files written, by name
  std::map<std::string, std::vector<uint32_t>> palettes_;  // of the indexed pictures queued, by name
};

// "DIR/" + name, for a folder path as the user gave it (with or without a separator at its
// end).
std::string inFolder(const std::string& folder, const std::string& name);
// The folder path without separators at its end.
std::string trimmedFolder(const std::string& folder);

// The stem of picture k's file.
using PictureStem = std::function<std::string(int picture)>;

// Writes the pictures of `data`, raw image data (EntryKind::raw) or a BMP sequence (bmp),
// as PNG files (or BMP files when bmp), recording each in pictures. A picture that cannot be
// shown is recorded with a note and no file. Fails only when a file cannot be written.
UnpackStep writePictures(FolderWriter& folder, ByteView data, EntryKind kind, const PictureStem& stemOf, bool bmp,
                         std::vector<ManifestPicture>& pictures);

}  // namespace torvex::pack
