// An edited picture put back into the file it came from: its colours mapped to the
// picture's own palette (or taken as its new palette), its pixels written in place, every
// other byte of the file kept.
#pragma once

#include <cstdint>
#include <string>

#include "common/buffer.h"
#include "picture/picture_slot.h"

namespace torvex {

struct PictureOptions {
  int picture = 0;          // K: the picture of a raw image file, the member of a BMP file
  bool flipped = false;     // the edited picture was written by torvex under -R
  bool newPalette = false;  // the edited picture's colours become the picture's palette
  bool exactSize = false;   // a picture of twice the height (-A) is refused too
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

// Colours of the edited picture that the palette lacks, named in a fault at most.
inline constexpr int COLOURS_NAMED = 8;

// Why an edited picture cannot be put back.
enum class ReplaceError {
  none,
  slot,                 // the picture cannot be found or replaced in place: slot tells why
  paletteless,          // --new-palette for a picture of more than 8 bits per pixel
  editedUnreadable,     // the edited file is no picture that can be read: editedReason
  sizeMismatch,         // the edited picture has neither the picture's size nor (but under
                        // exactSize) twice its height
  noMemoryForFile,      // the new file's bytes
  noMemoryForPalette,   // --new-palette: the pixels' indices
  indexBeyondPalette,   // --new-palette: an indexed picture uses an entry the palette lacks
  tooManyColours,       // --new-palette: more colours than the palette holds
  coloursNotInPalette,  // colours that the picture's palette does not hold
};

// The error and the values its text names.
struct ReplaceFault {
  ReplaceError error = ReplaceError::none;
  int picture = 0;           // PictureOptions::picture
  SlotFault slot;            // slot
  std::string editedReason;  // editedUnreadable: what the reader found
  uint16_t bitCount = 0;     // paletteless
  uint32_t editedWidth = 0;  // sizeMismatch
  uint32_t editedHeight = 0;
  uint32_t width = 0;  // sizeMismatch: the picture's own size
  uint32_t height = 0;
  bool exactSize = false;  // sizeMismatch: PictureOptions::exactSize
  uint32_t highestIndex = 0;    // indexBeyondPalette
  uint32_t paletteEntries = 0;  // indexBeyondPalette, tooManyColours
  // coloursNotInPalette: the pixels, the first of them (from the top left of the edited
  // picture), and their colours, the first COLOURS_NAMED of them named.
  uint64_t unmappedPixels = 0;
  uint32_t firstX = 0;
  uint32_t firstY = 0;
  uint32_t colours[COLOURS_NAMED] = {};
  int coloursNamed = 0;
  bool moreColours = false;
};

// The hint that ends the text of colours the palette does not hold: the option that takes
// the edited colours as the palette.
inline constexpr const char* NEW_PALETTE_HINT = "--new-palette takes the edited colours as the palette";

// The one table of the faults' texts; paletteHint ends the text of coloursNotInPalette.
std::string replaceFaultText(const ReplaceFault& fault, const std::string& paletteHint = NEW_PALETTE_HINT);

// The file's bytes with picture options.picture replaced by the picture in edited (a BMP
// or PNG). An indexed picture whose palette is the picture's own (the same colours at the
// same indices, for every entry it holds) gives its indices as they are; any other is
// mapped by colour, a pixel that shows the colour of the index it had keeping that index.
// ReplaceError::none with the new bytes in result; otherwise the fault, result
// empty.
ReplaceFault replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                            ReplaceSummary* summary = nullptr);
// The same, true on success; false with the fault's text in error.
bool replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                    std::string& error, ReplaceSummary* summary = nullptr);

}  // namespace torvex
