// The entries that torvex-pack's end-to-end tests put into an archive, turn into BMP files
// with torvex, and put back: raw image files and BMP files of 8 and 4 bits, of one
// picture and of several.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {

struct PictureSource {
  const char* name;
  std::string entry;  // the decoded entry, as torvex -X gives it back
  int pictures;
  bool isBmp;
};

// A member whose colour table holds distinct colours (the first entries of a raw palette).
inline std::string paletteMember(int32_t width, int32_t height, uint16_t bits, uint8_t seed) {
  BmpMemberShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitCount = bits;
  shape.blockSize = 4u << bits;
  shape.block = rawPalette(seed).substr(0, shape.blockSize);
  shape.seed = seed;
  return buildBmpMember(shape);
}

inline std::vector<PictureSource> pictureSources() {
  return {
      {"Raw", rawImageFile({rawPicture(7, 5, 1)}), 1, false},
      {"RawSeveral", rawImageFile({rawPicture(7, 5, 1), rawPicture(6, 3, 2), rawPicture(9, 2, 3)}), 3, false},
      {"Bmp8", buildBmpSequence({paletteMember(7, 5, 8, 1)}), 1, true},
      {"Bmp8Several", buildBmpSequence({paletteMember(7, 5, 8, 1), paletteMember(45, 40, 8, 2), paletteMember(3, 2, 8, 3)}),
       3, true},
      {"Bmp4", buildBmpSequence({paletteMember(9, 3, 4, 1)}), 1, true},
      {"Bmp4Several", buildBmpSequence({paletteMember(9, 3, 4, 1), paletteMember(16, 6, 4, 2)}), 2, true},
  };
}

// What torvex names picture k of entry 0 of GAME.ARC.
inline std::string pictureName(int k) {
  if (k == 0) return "GAME_00.BMP";
  char name[32];
  std::snprintf(name, sizeof name, "GAME_00_%02d.BMP", k);
  return name;
}

}  // namespace torvex::test
