// torvex-pack list on a disc image: its tracks, and the files of its data track with where
// they lie, how their sectors hold them and what torvex makes of each. Reads the volume's
// directory sectors and each file's first sector (an archive's: one a header), nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/command.h"
#include "pack/disc_image.h"
#include "platform/host.h"

namespace torvex::pack {

struct ListedDiscFile {
  std::string path;  // as recorded on the volume
  int64_t firstSector = 0;
  int64_t size = 0;
  std::string form;     // "Mode 1", "Form 1", "Form 2"
  std::string kind;     // "archive", "bmp", "raw", "other", or "stream" for Form 2 (not read)
  int64_t entries = 0;  // an archive's
};

struct DiscListing {
  std::string image;
  std::vector<DiscTrack> tracks;
  int dataTrack = 0;
  std::vector<ListedDiscFile> files;  // directories left out
};

// What torvex makes of one file of the volume (its first sector read).
void describeDiscFile(DiscImage& image, const VolumeFile& file, ListedDiscFile& listed);

bool listDisc(Host& host, const std::string& path, DiscListing& listing, std::string& error);
std::string discListingText(const DiscListing& listing);
std::string discListingJson(const DiscListing& listing);

// list's command on a disc: fails (status 1) when the image cannot be read.
CommandOutcome runDiscListCommand(Host& host, const std::string& path, bool json);

}  // namespace torvex::pack
