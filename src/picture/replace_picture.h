// An edited picture put back into the file it came from: its colours mapped to the
// picture's own palette (or taken as its new palette), its pixels written in place, every
// other byte of the file kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/buffer.h"

namespace torvex {

struct PictureOptions {
  int picture = 0;          // K: the picture of a raw image file, the member of a BMP file
  bool flipped = false;     // the edited picture was written by torvex under -R
  bool newPalette = false;  // the edited picture's colours become the picture's palette
};

struct ReplaceSummary {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t pixelsChanged = 0;
  uint32_t paletteEntriesChanged = 0;
  bool doubled = false;  // the edited picture had twice the height
  // Of a doubled picture: pixels of the second row of a pair whose colour differs from the
  // pixel above (those rows are not used), and where the first of them is in the edited
  // picture.
  uint64_t unusedDifferences = 0;
  uint32_t firstUnusedX = 0;
  uint32_t firstUnusedY = 0;
};

// How an error about the edited file itself begins (it is no picture that can be read): the
// message then names that file, not the one the picture goes into.
inline constexpr std::string_view EDITED_UNREADABLE = "the edited picture cannot be read: ";

// The file's bytes with picture options.picture replaced by the picture in edited (a BMP
// or PNG). True with the new bytes in result; false with the reason in error, result
// empty.
bool replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                    std::string& error, ReplaceSummary* summary = nullptr);

}  // namespace torvex
