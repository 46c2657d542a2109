// The pieces unpack writes into its folder and repack reads back: the files of one
// folder made under a work name (and removed again when the unpack fails), and the pictures
// of one raw image or BMP data block as PNG or BMP files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/buffer.h"
#include "folder/manifest.h"
#include "platform/host.h"

namespace torvex::pack {

class PngCoders;

// A folder being filled: every file written is remembered, so that a failed run removes
// exactly what it made.
struct FolderWriter {
  Host& host;
  std::string path;
  std::vector<std::string> written;
  int64_t bytes = 0;
  // PNG files coded at once on threads of their own (1: on the caller's); the caller's
  // thread writes them all, as the host takes calls from one thread at a time.
  int jobs = 1;
  // The threads coding PNG files, once the first is queued.
  std::shared_ptr<PngCoders> coders;
  std::map<std::string, std::string> hashes;  // of the PNG files written so far, by name

  std::string pathOf(const std::string& name) const { return path + "/" + name; }
  // Writes the file whole; hash receives its hash. False with the reason in error.
  bool write(const std::string& name, ByteView data, std::string& hash, std::string& error);
  // Writes the PNG files coded so far, oldest first; with waitForOne, waits for the oldest
  // first.
  bool writeCoded(bool waitForOne, std::string& error);
  // Writes every PNG file queued, waiting for them all.
  bool finishCoding(std::string& error);
  // Removes every file written and the folder.
  void discard();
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
// shown is recorded with a note and no file. False only when a file cannot be written.
bool writePictures(FolderWriter& folder, ByteView data, EntryKind kind, const PictureStem& stemOf,
                   bool bmp, std::vector<ManifestPicture>& pictures, std::string& error);

// Once every picture is written (finishCoding): the hashes of the PNG files coded on
// other threads into the manifest.
void fillPictureHashes(const FolderWriter& folder, Manifest& manifest);

}  // namespace torvex::pack
