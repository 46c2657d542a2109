// The folder torvex-pack unpack makes of a disc image: its manifest, torvex-disc.json (the
// image's files and tracks, and every file of the volume with where it lay, its hash and its
// XA attributes), and its page, index.html, linking the folders of the files torvex reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::pack {

inline constexpr const char* DISC_MANIFEST_NAME = "torvex-disc.json";
inline constexpr const char* UNPACKED_SUFFIX = ".unpacked";

struct DiscImageFile {
  std::string name;  // as the sheet names it, or the image's own name
  int64_t size = 0;
  std::string hash;
};

struct DiscManifestTrack {
  int number = 1;
  std::string mode;  // "MODE1/2352", ...
  std::string file;
  int64_t firstSector = 0;
  int64_t sectors = 0;
};

struct DiscManifestFile {
  std::string path{};  // as recorded on the volume
  std::string file{};  // where it is in the folder; empty when its bytes were not written
  bool directory = false;
  int64_t firstSector = 0;
  int64_t sectors = 0;
  int64_t size = 0;
  std::string hash{};  // of the file written
  std::string form{};  // "Mode 1", "Form 1", "Form 2"
  bool xa = false;
  uint16_t xaAttributes = 0;
  uint8_t xaFileNumber = 0;
  std::string kind{};      // what torvex makes of it: "archive", "bmp", "raw", "other", "stream"
  std::string unpacked{};  // the folder unpack made of it, or empty
  std::string note{};
};

struct DiscManifest {
  std::string sheet;  // the CUE sheet's name, or empty for a lone image
  std::string sheetHash;
  std::vector<DiscImageFile> images;
  std::vector<DiscManifestTrack> tracks;
  int dataTrack = 1;  // its number
  std::vector<DiscManifestFile> files;  // depth first, as the volume's walk gives them
};

std::string discManifestJson(const DiscManifest& manifest);
// The manifest back from its text; false with the reason when it is not one discManifestJson wrote.
bool parseDiscManifest(const std::string& text, DiscManifest& manifest, std::string& error);
// A plain page: the tracks, the files, and a link to each unpacked file's own page.
std::string discGalleryHtml(const DiscManifest& manifest);

}  // namespace torvex::pack
