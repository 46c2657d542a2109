/*
 * Puts an edited picture back into a copy of the file it came from, in place, so that nothing but
 * the picture's pixels and, on request, its palette entries changes. replacePicture first runs
 * prepare, which finds the slot, decodes the edited picture, checks its size and copies the file
 * into the result. One of three writers then fills the pixels: direct colours above 8 bits, a new
 * palette, or a mapping to the existing palette. They share a Replacement, whose file view keeps
 * the original bytes for comparison while out points into the copy. Failures travel back as a
 * ReplaceFault, and a guard object empties the result on those paths.
 */
#include "picture/replace_picture.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/text_format.h"
#include "picture/edited_picture.h"
#include "picture/picture_slot.h"

namespace torvex {

namespace {

// The index is not checked here, so callers keep it below slot.paletteEntries. Entries are 4 bytes
// apart: index 3 is read 12 bytes after paletteOffset.
uint32_t paletteColour(const uint8_t* file, const PictureSlot& slot, uint32_t index) {
  const uint8_t* entry = file + slot.paletteOffset + 4 * uint64_t{index};
  return loadBgr(entry);
}

// The palette's colours with the lowest index of each, sorted by colour.
struct ColourIndex {
  uint32_t count = 0;
  // Filled up to slot.paletteEntries, which therefore must not exceed 256.
  std::pair<uint32_t, uint32_t> entries[256];

  void build(const uint8_t* file, const PictureSlot& slot) {
    count = slot.paletteEntries;
    for (uint32_t i = 0; i < count; ++i) entries[i] = {paletteColour(file, slot, i), i};
    std::sort(entries, entries + count);  // equal colours: the lowest index first
  }
  // The lowest index of the colour, or -1.
  int64_t find(uint32_t colour) const {
    // Pairs compare by colour, then index, so searching with index 0 lands on the first entry of
    // that colour. With one colour at indices 3 and 7, the search stops at 3.
    const auto* at = std::lower_bound(entries, entries + count, std::pair<uint32_t, uint32_t>{colour, 0});
    return at != entries + count && at->first == colour ? static_cast<int64_t>(at->second) : int64_t{-1};
  }
};

std::string coloursNotInPaletteText(const ReplaceFault& fault, const std::string& paletteHint) {
  using std::to_string;
  std::string colours;
  for (int i = 0; i < fault.coloursNamed; ++i) colours += (i == 0 ? "" : ", ") + colourHex(fault.colours[i]);
  if (fault.moreColours) colours += " and more";
  // Settles both the noun and the verb: "1 pixel ... has", "2 pixels ... have".
  const bool one = fault.unmappedPixels == 1;
  return withThousands(static_cast<int64_t>(fault.unmappedPixels)) + " pixel" + (one ? "" : "s") + " of the edited picture ha" +
         (one ? "s" : "ve") + " colours that picture " + to_string(fault.picture) +
         "'s palette does not hold: " + colours + " (the first at x " + to_string(fault.firstX) + ", y " +
         to_string(fault.firstY) +
         ", counted from the top left); " + paletteHint;
}

// One replacement under way: the picture's place in the file, the edited picture, and the
// new file's bytes.
struct Replacement {
  // Stays unmodified throughout, so a writer can still ask what a pixel was after out has been
  // changed.
  ByteView file;
  const PictureOptions& options;
  PictureSlot slot;
  EditedPicture picture;
  bool doubled = false;
  // Borrowed from the result buffer and null until prepare has copied the file; the buffer must
  // not be reallocated while a writer runs.
  uint8_t* out = nullptr;
  uint64_t changed = 0;
  uint32_t paletteChanged = 0;

  // The edited row that gives the picture's row y (both counted from the top): under -A
  // the first of each pair, under -R counted from the bottom.
  uint32_t sourceRow(uint32_t y) const {
    // The flip is applied in the picture's own rows and only then doubled, which keeps the result
    // on the first row of a pair. With height 4, flipped and doubled, y 0 gives shown 3 and edited
    // row 6 of 8.
    const uint32_t shown = options.flipped ? slot.height - 1 - y : y;
    return doubled ? 2 * shown : shown;
  }
  // Takes a row of the edited picture, not of the slot; callers pass y through sourceRow first.
  // The product is formed in 64 bits so that large pictures do not wrap.
  uint64_t at(uint32_t x, uint32_t row) const { return uint64_t{row} * picture.width + x; }
  uint32_t editedColour(uint32_t x, uint32_t y) const { return picture.colours[at(x, sourceRow(y))]; }
};

// Clears the result unless the replacement succeeded.
class ResultOnSuccess {
 public:
  // Keeps only a reference, so the result has to outlive the guard.
  explicit ResultOnSuccess(Bytes& result) : result_(result) {}
  ~ResultOnSuccess() {
    if (!succeeded_) result_.allocate(0);
  }
  ResultOnSuccess(const ResultOnSuccess&) = delete;
  ResultOnSuccess& operator=(const ResultOnSuccess&) = delete;
  bool succeed() { return succeeded_ = true; }

 private:
  Bytes& result_;
  bool succeeded_ = false;
};

// Sets the fault's error; false, for the caller to return.
bool fail(ReplaceFault& fault, ReplaceError error) {
  fault.error = error;
  return false;
}

// The picture found, the edited picture read and of a size that fits, the file copied.
bool prepare(ByteView edited, Replacement& r, Bytes& result, ReplaceFault& fault) {
  // Comes first because the later checks compare against the slot it fills.
  if (!locatePicture(r.file, r.options.picture, r.slot, fault.slot)) return fail(fault, ReplaceError::slot);
  if (r.options.newPalette && r.slot.bitCount > 8) {
    fault.bitCount = r.slot.bitCount;
    return fail(fault, ReplaceError::paletteless);
  }
  EditedHeader header;
  // The header alone is enough to refuse a wrong size, before the pixels are decoded.
  if (!readEditedHeader(edited, header, fault.editedReason)) return fail(fault, ReplaceError::editedUnreadable);
  const bool doubledAllowed = !r.options.exactSize;
  // The width must match exactly; the height may also be double unless exactSize is set. A 320 x
  // 200 picture accepts 320 x 200 and 320 x 400. Doubling in 64 bits keeps a huge height from
  // wrapping to a small one that would match.
  if (header.width != r.slot.width ||
      (header.height != r.slot.height && (!doubledAllowed || header.height != 2 * uint64_t{r.slot.height}))) {
    fault.exactSize = r.options.exactSize;
    fault.editedWidth = header.width;
    fault.editedHeight = header.height;
    fault.width = r.slot.width;
    fault.height = r.slot.height;
    return fail(fault, ReplaceError::sizeMismatch);
  }
  // After the size check, a differing height can only be the doubled one.
  r.doubled = header.height != r.slot.height;
  // The bound is twice the picture's pixels, so the doubled form still fits.
  if (!readEditedPicture(edited, uint64_t{r.slot.width} * r.slot.height * 2, r.picture, fault.editedReason)) {
    return fail(fault, ReplaceError::editedUnreadable);
  }
  // Copying the whole file up front is what keeps every byte that the writers do not touch.
  if (!result.assign(r.file.data, r.file.size)) return fail(fault, ReplaceError::noMemoryForFile);
  r.out = result.data();
  return true;
}

// A picture of 16, 24 or 32 bits takes the colours directly.
void writeColours(Replacement& r) {
  const PictureSlot& slot = r.slot;
  for (uint32_t y = 0; y < slot.height; ++y) {
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t colour = r.editedColour(x, y);
      const uint32_t original = loadPixel(r.file.data, slot, x, y);
      // A pixel that already shows the colour keeps its bits.
      if (colourOfValue(slot, original) == colour) continue;
      storePixel(r.out, slot, x, y, valueOfColour(slot, colour, original));
      // Counts the pixels rewritten, not those visited.
      ++r.changed;
    }
  }
}

// --new-palette: an indexed picture's own palette, in its order; otherwise the colours in
// the order they first appear. Written with every pixel's index.
bool writeNewPalette(Replacement& r, ReplaceFault& fault) {
  const PictureSlot& slot = r.slot;
  const EditedPicture& picture = r.picture;
  uint32_t palette[256];
  uint32_t count = 0;
  Array<uint8_t> indices;
  // The table is rewritten where it lies, so it cannot grow: the existing entry count is the
  // limit, and it must fit the 256 places of the local palette.
  const uint32_t capacity = slot.paletteEntries;
  if (picture.indexed) {
    uint32_t highest = 0;
    for (uint32_t y = 0; y < slot.height; ++y) {
      // Only the rows that are used count, and only indices that occur. An edited palette of 256
      // entries fits a table of 16 as long as no used pixel has an index above 15.
      for (uint32_t x = 0; x < slot.width; ++x) highest = std::max<uint32_t>(highest, picture.indices[r.at(x, r.sourceRow(y))]);
    }
    if (highest >= capacity) {
      fault.highestIndex = highest;
      fault.paletteEntries = capacity;
      return fail(fault, ReplaceError::indexBeyondPalette);
    }
    // A shorter edited palette leaves the remaining entries of the file's table as they were.
    count = std::min(picture.paletteSize, capacity);
    std::copy(picture.palette, picture.palette + count, palette);
  } else {
    if (!indices.allocate(uint64_t{slot.width} * slot.height)) return fail(fault, ReplaceError::noMemoryForPalette);
    // Exact only up to capacity: once the palette is full, a colour that found no place is counted
    // again at each pixel. That is enough for the comparison below, its only use.
    uint64_t distinct = 0;
    for (uint32_t y = 0; y < slot.height; ++y) {
      for (uint32_t x = 0; x < slot.width; ++x) {
        const uint32_t colour = r.editedColour(x, y);
        uint32_t i = 0;
        while (i < count && palette[i] != colour) ++i;
        if (i == count) {
          ++distinct;
          // When the palette is full, the pixel's index stays unset; the function then fails
          // before the indices are read.
          if (count < capacity) palette[count++] = colour;
          else continue;
        }
        indices[uint64_t{y} * slot.width + x] = static_cast<uint8_t>(i);
      }
    }
    if (distinct > capacity) {
      fault.paletteEntries = capacity;
      return fail(fault, ReplaceError::tooManyColours);
    }
  }
  // The copy is first modified here, after every check that can fail. The fourth byte of an entry
  // is left alone.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = r.out + slot.paletteOffset + 4 * uint64_t{i};
    // Colours are held as 0xRRGGBB but stored blue first: 0x112233 becomes the bytes 33, 22, 11.
    const uint8_t blue = palette[i] & 0xFF, green = (palette[i] >> 8) & 0xFF, red = (palette[i] >> 16) & 0xFF;
    if (entry[0] != blue || entry[1] != green || entry[2] != red) ++r.paletteChanged;
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
  }
  for (uint32_t y = 0; y < slot.height; ++y) {
    for (uint32_t x = 0; x < slot.width; ++x) {
      // The two sources are laid out differently: the edited indices need sourceRow, while the
      // local ones were already stored in the picture's row order.
      const uint32_t index = picture.indexed ? picture.indices[r.at(x, r.sourceRow(y))]
                                             : indices[uint64_t{y} * slot.width + x];
      // Must precede the store, as out still holds the old index here. The count goes by index, so
      // a pixel that changes only through its palette entry is not included.
      if (loadPixel(r.out, slot, x, y) != index) ++r.changed;
      storePixel(r.out, slot, x, y, index);
    }
  }
  return true;
}

// Whether the edited picture is indexed with the picture's own palette: the same colour at
// each index it holds. Its indices then say which of equal colours a pixel takes.
bool hasOwnPalette(const Replacement& r) {
  const EditedPicture& picture = r.picture;
  // The size test also keeps the loop below from reading past the file's table. A shorter palette
  // may still match.
  if (!picture.indexed || picture.paletteSize > r.slot.paletteEntries) return false;
  for (uint32_t i = 0; i < picture.paletteSize; ++i) {
    if (picture.palette[i] != paletteColour(r.file.data, r.slot, i)) return false;
  }
  return true;
}

// The edited picture's indices, as they are (the readers refuse an index beyond its palette).
void writeIndices(Replacement& r) {
  const PictureSlot& slot = r.slot;
  for (uint32_t y = 0; y < slot.height; ++y) {
    const uint32_t row = r.sourceRow(y);
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t index = r.picture.indices[r.at(x, row)];
      if (loadPixel(r.file.data, slot, x, y) == index) continue;
      storePixel(r.out, slot, x, y, index);
      ++r.changed;
    }
  }
}

// Every colour mapped to the picture's own palette; false, naming the colours it does not
// hold, when some are missing.
bool mapToPalette(Replacement& r, ReplaceFault& fault) {
  const PictureSlot& slot = r.slot;
  // Has to be tried before mapping by colour, which could not tell apart two entries of equal
  // colour.
  if (hasOwnPalette(r)) {
    writeIndices(r);
    return true;
  }
  ColourIndex lookup;
  lookup.build(r.file.data, slot);
  for (uint32_t y = 0; y < slot.height; ++y) {
    const uint32_t row = r.sourceRow(y);
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t colour = r.picture.colours[r.at(x, row)];
      // The old index may lie beyond a short table, for instance 200 with 16 entries, so it is
      // range-checked before its colour is looked up.
      const uint32_t original = loadPixel(r.file.data, slot, x, y);
      // Where several indices hold the colour, the one the pixel had wins.
      if (original < slot.paletteEntries && paletteColour(r.file.data, slot, original) == colour) continue;
      const int64_t index = lookup.find(colour);
      if (index < 0) {
        // A missing colour does not end the loop: the total and the named colours cover the whole
        // picture. The part already written is discarded by the guard in replacePicture.
        if (fault.unmappedPixels++ == 0) {
          fault.firstX = x;
          // The row is the edited picture's, so the position can be found there: in a doubled
          // picture, row 6 rather than 3.
          fault.firstY = row;
        }
        // Marks the end of the colours named so far, so the search skips the unused zeros, which
        // would otherwise pass for black. A repeated colour is not named twice, and moreColours is
        // set only by a new colour once all places are taken.
        const uint32_t* const named = fault.colours + fault.coloursNamed;
        if (std::find(std::cbegin(fault.colours), named, colour) == named) {
          if (fault.coloursNamed < COLOURS_NAMED) fault.colours[fault.coloursNamed++] = colour;
          else fault.moreColours = true;
        }
        continue;
      }
      storePixel(r.out, slot, x, y, static_cast<uint32_t>(index));
      ++r.changed;
    }
  }
  return fault.unmappedPixels == 0 || fail(fault, ReplaceError::coloursNotInPalette);
}

ReplaceSummary summaryOf(const Replacement& r) {
  ReplaceSummary summary;
  const EditedPicture& picture = r.picture;
  if (r.doubled) {
    // Each odd row is compared with the even row above it, the one sourceRow picks, with or
    // without the flip: rows 1 and 0, then 3 and 2.
    for (uint32_t row = 1; row < picture.height; row += 2) {
      for (uint32_t x = 0; x < picture.width; ++x) {
        if (picture.colours[r.at(x, row)] == picture.colours[r.at(x, row - 1)]) continue;
        if (summary.unusedDifferences++ == 0) {
          summary.firstUnusedX = x;
          summary.firstUnusedY = row;
        }
      }
    }
  }
  summary.width = r.slot.width;
  summary.height = r.slot.height;
  summary.pixelsChanged = r.changed;
  summary.paletteEntriesChanged = r.paletteChanged;
  summary.doubled = r.doubled;
  return summary;
}

}  // namespace

// Reads only the fields that belong to the fault's error; the others may hold defaults.
std::string replaceFaultText(const ReplaceFault& fault, const std::string& paletteHint) {
  using std::to_string;
  const std::string picture = "picture " + to_string(fault.picture);
  switch (fault.error) {
    case ReplaceError::none: return "";
    case ReplaceError::slot: return slotFaultText(fault.slot);
    case ReplaceError::paletteless:
      return picture + " has " + to_string(fault.bitCount) +
             " bits per pixel and no palette: --new-palette does not apply";
    case ReplaceError::editedUnreadable: return "the edited picture cannot be read: " + fault.editedReason;
    case ReplaceError::sizeMismatch:
      return "the edited picture is " + to_string(fault.editedWidth) + " x " + to_string(fault.editedHeight) +
             " pixels, but " + picture + " is " + to_string(fault.width) + " x " + to_string(fault.height) +
             (fault.exactSize ? std::string()
                              : " (or " + to_string(fault.width) + " x " + to_string(fault.height * 2) +
                                    " as written under -A)");
    case ReplaceError::noMemoryForFile: return "not enough memory for the new file";
    case ReplaceError::noMemoryForPalette: return "not enough memory for the new palette";
    case ReplaceError::indexBeyondPalette:
      return "the edited picture uses palette index " + to_string(fault.highestIndex) + ", but " + picture +
             "'s palette holds " + to_string(fault.paletteEntries) + " colours";
    case ReplaceError::tooManyColours:
      return "the edited picture has more than " + to_string(fault.paletteEntries) + " colours, but " + picture +
             "'s palette holds " + to_string(fault.paletteEntries);
    case ReplaceError::coloursNotInPalette: return coloursNotInPaletteText(fault, paletteHint);
  }
  return "";
}

// Neither view may point into result, which is emptied before they are read. The guard is created
// first so that it covers every return.
ReplaceFault replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                            ReplaceSummary* summary) {
  ResultOnSuccess outcome(result);
  result.allocate(0);
  ReplaceFault fault;
  fault.picture = options.picture;
  // The values follow the member order of Replacement, so a member added there in the middle
  // shifts them.
  Replacement r{file, options, {}, {}, false, nullptr, 0, 0};
  if (!prepare(edited, r, result, fault)) return fault;
  if (r.slot.bitCount > 8) {
    writeColours(r);
  } else if (options.newPalette ? !writeNewPalette(r, fault) : !mapToPalette(r, fault)) {
    return fault;
  }
  // Filled only on success; after a fault the caller's summary is as it was.
  if (summary != nullptr) *summary = summaryOf(r);
  outcome.succeed();
  return fault;
}

// Leaves error untouched on success, and uses the default palette hint on failure.
bool replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                    std::string& error, ReplaceSummary* summary) {
  const ReplaceFault fault = replacePicture(file, edited, options, result, summary);
  if (fault.error == ReplaceError::none) return true;
  error = replaceFaultText(fault);
  return false;
}

}  // namespace torvex
