// Builders for raw indexed image files: a 12-byte header (12, 1036, infoOffset), a
// 1024-byte palette, the picture information (4 bytes, width, height) and the pixels,
// for one picture or several one after another, whole or damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test {

// One picture as the builder lays it out: header, palette, gap, information, pixels.
struct RawPicture {
  int16_t width = 0;
  int16_t height = 0;
  std::string palette;  // written as given (1024 bytes for a whole one)
  std::string pixels;   // written as given (width x height for a whole picture)
  std::string infoLead = std::string(4, '\0');  // the four bytes before the width
  std::size_t gap = 0;  // filler bytes between the palette and the information
  // Written into the header; unset: the position where the builder puts the information.
  std::optional<int32_t> infoOffset;
  // False: only header and palette (and gap) are written; the information lies elsewhere.
  bool withInfo = true;
  int32_t headerSize = 12;
  int32_t paletteEnd = 1036;
};

// 1024 bytes, every 4-byte entry different, and different for each seed.
std::string rawPalette(int seed);
// width x height palette indices, the top row first; rows and columns differ, and the
// pattern differs for each seed.
std::string rawPixels(int width, int height, int seed);
// A whole picture of rawPalette(seed) and rawPixels(width, height, seed).
RawPicture rawPicture(int16_t width, int16_t height, int seed);

std::string rawImageHeader(int32_t infoOffset, int32_t headerSize = 12, int32_t paletteEnd = 1036);
std::string rawImageInfo(int16_t width, int16_t height,
                         const std::string& lead = std::string(4, '\0'));

// The pictures one after another. Each header's infoOffset counts from the start of the
// whole file.
std::string rawImageFile(const std::vector<RawPicture>& pictures);
// Where the information of pictures[index] is written in rawImageFile(pictures).
int32_t rawInfoPosition(const std::vector<RawPicture>& pictures, std::size_t index);

}  // namespace torvex::test
