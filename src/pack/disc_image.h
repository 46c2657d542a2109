// A disc image given to list or unpack: told apart from the tool's other inputs, its sheet
// (or the one its lone file implies) laid out into tracks, and its data track read a sector
// at a time through the host, the image never held in memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/iso_volume.h"
#include "disc/sector_reader.h"
#include "platform/host.h"
#include "platform/host_guards.h"

namespace torvex::pack {

// True for a path list and unpack take as a disc: a .cue sheet, a .bin that begins with
// a data sector's sync, or an .iso with a volume descriptor at sector 16. Anything else
// (an archive named .BIN, say) stays the file it was.
bool isDiscInput(Host& host, const std::string& path);

struct DiscTrack {
  int number = 1;
  TrackMode mode = TrackMode::mode1Raw;
  std::string file;         // the track's file, as the sheet names it (the image's own name without one)
  int fileIndex = 0;        // into DiscImage::files
  int64_t firstSector = 0;  // of its first index, counted in its file
  int64_t sectors = 0;
};

const char* trackModeName(TrackMode mode);

// The sectors of one track of a file, read at offsets of an open descriptor: a sector asked
// for alone is read alone (list reads one sector of each file), and a run of sectors read
// in order is read ahead in one call for many.
class FileSectorReader final : public SectorReader {
 public:
  FileSectorReader(Host& host, Descriptor file, int64_t byteOffset, int64_t sectors, ImageMode mode)
      : host_(host), file_(std::move(file)), offset_(byteOffset), sectors_(sectors), mode_(mode) {}
  int64_t sectorCount() const override { return sectors_; }
  bool readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) override;
  // The 2336 bytes behind a raw sector's header (a Form 2 sector's subheader and data);
  // false for a cooked image.
  bool readMode2Sector(int64_t lba, std::span<uint8_t, MODE2_DATA_SIZE> out);
  bool raw() const { return mode_ != ImageMode::cooked; }

 private:
  bool readRaw(int64_t lba, std::span<uint8_t, RAW_SECTOR_SIZE> out);
  // The sector at lba as the file holds it (2048 or 2352 bytes), from the window.
  const uint8_t* sectorAt(int64_t lba);

  static constexpr int64_t WINDOW_SECTORS = 64;

  Host& host_;
  Descriptor file_;
  int64_t offset_;
  int64_t sectors_;
  ImageMode mode_;
  std::array<uint8_t, WINDOW_SECTORS * RAW_SECTOR_SIZE> window_{};
  int64_t windowFirst_ = 0;
  int64_t windowSectors_ = 0;
};

struct DiscImage {
  std::string path;  // as given
  std::string sheet;   // the .cue's path, or empty
  std::vector<DiscTrack> tracks;
  std::vector<std::string> files;  // the paths of the image's files, as opened
  std::vector<int64_t> fileSizes;
  int dataTrack = 0;  // into tracks: the first track of data
  std::unique_ptr<FileSectorReader> reader;  // over the data track
  Volume volume;
};

// Opens the image, lays out its tracks and reads its volume (directory sectors only).
// False with a text for the user when it cannot.
bool openDiscImage(Host& host, const std::string& path, DiscImage& image, std::string& error);

// What torvex makes of a file whose first bytes (up to 12, fewer for a shorter file) these
// are: "archive", "bmp", "raw" or "other".
const char* fileKindOf(std::span<const uint8_t> firstBytes);

// "Mode 1", "Form 1" or "Form 2": how the file's sectors hold its data.
const char* sectorFormOf(const DiscImage& image, const VolumeFile& file);

// The entries torvex's walk reaches in an archive stored at firstSector (its headers read
// a sector each).
int64_t archiveEntryCount(SectorReader& reader, int64_t firstSector, int64_t size);

// A name of the volume as a name on disk: the version (";1") and a bare trailing dot left off.
std::string diskName(const std::string& recorded);

}  // namespace torvex::pack
