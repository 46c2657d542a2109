/*
 * Puts an edited picture's pixels into a copy of the file that holds the original, leaving the
 * file's size as it was. The slot is located first, then the edited header's size is checked, then
 * its pixels are read, and only then is the file copied. From there one of three ways is taken:
 * direct colours, a new palette with new indices, or the existing palette, where a colour it lacks
 * is refused. Originals are compared so that the summary can tell how much changed.
 */
#include "pack/replace_picture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "pack/edited_picture.h"
#include "pack/picture_slot.h"

namespace torvex::pack {

namespace {

// Unmapped colours named in an error, at most.
constexpr int COLOURS_NAMED = 8;

// An entry is four bytes: blue, green, red and one that is ignored here. Bytes 10 20 30 00 in hex
// give 0x302010, the form in which the edited picture's colours are compared.
uint32_t paletteColour(const uint8_t* file, const PictureSlot& slot, uint32_t index) {
  const uint8_t* entry = file + slot.paletteOffset + 4 * uint64_t{index};
  return (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
}

// The palette's colours with the lowest index of each, sorted by colour.
struct ColourIndex {
  // At most 256, the size of entries; build takes it from the slot without checking.
  uint32_t count = 0;
  std::pair<uint32_t, uint32_t> entries[256];

  void build(const uint8_t* file, const PictureSlot& slot) {
    count = slot.paletteEntries;
    for (uint32_t i = 0; i < count; ++i) entries[i] = {paletteColour(file, slot, i), i};
    std::sort(entries, entries + count);  // equal colours: the lowest index first
  }
  // The lowest index of the colour, or -1.
  int64_t find(uint32_t colour) const {
    // Index 0 makes the key the smallest pair of its colour, so the search lands on the lowest
    // index. With one colour at indices 3 and 7, it finds the pair with 3.
    const auto* at = std::lower_bound(entries, entries + count, std::pair<uint32_t, uint32_t>{colour, 0});
    return at != entries + count && at->first == colour ? static_cast<int64_t>(at->second) : int64_t{-1};
  }
};

std::string sizeMismatch(const EditedHeader& header, const PictureSlot& slot, int picture) {
  char text[256];
  std::snprintf(text, sizeof text,
                "the edited picture is %u x %u pixels, but picture %d is %u x %u (or %u x %u as written "
                "under -A)",
                header.width, header.height, picture, slot.width, slot.height, slot.width, slot.height * 2);
  return text;
}

}  // namespace

bool replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                    std::string& error, ReplaceSummary* summary) {
  // Emptied before the first check, so a refusal does not leave an earlier result behind.
  result.allocate(0);
  PictureSlot slot;
  if (!locatePicture(file, options.picture, slot, error)) return false;
  const bool hasPalette = slot.bitCount <= 8;
  if (options.newPalette && !hasPalette) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "picture %d has %u bits per pixel and no palette: --new-palette does not apply",
                  options.picture, slot.bitCount);
    error = text;
    return false;
  }

  EditedHeader header;
  if (!readEditedHeader(edited, header, error)) {
    error = std::string(EDITED_UNREADABLE) + error;
    return false;
  }
  // The doubled height is worked out in 64 bits so that it cannot wrap and match a wrong height.
  if (header.width != slot.width || (header.height != slot.height && header.height != 2 * uint64_t{slot.height})) {
    error = sizeMismatch(header, slot, options.picture);
    return false;
  }
  // After the check above, a differing height can only be exactly twice the slot's.
  const bool doubled = header.height != slot.height;
  EditedPicture picture;
  if (!readEditedPicture(edited, uint64_t{slot.width} * slot.height * 2, picture, error)) {
    error = std::string(EDITED_UNREADABLE) + error;
    return false;
  }
  // Everything outside the pixels and the palette colours comes from this copy. Later failures
  // empty result again, so a half-edited file is not handed back.
  if (!result.assign(file.data, file.size)) {
    error = "not enough memory for the new file";
    return false;
  }
  uint8_t* out = result.data();

  // The edited row that gives the picture's row y (both counted from the top): under -A the
  // first of each pair, under -R counted from the bottom.
  const auto sourceRow = [&](uint32_t y) -> uint32_t {
    // For a slot 100 rows high, flipped and doubled, y 0 gives shown 99 and edited row 198; y 99
    // gives row 0.
    const uint32_t shown = options.flipped ? slot.height - 1 - y : y;
    return doubled ? 2 * shown : shown;
  };
  const auto at = [&](uint32_t x, uint32_t row) { return uint64_t{row} * picture.width + x; };

  uint64_t changed = 0;
  uint32_t paletteChanged = 0;

  if (!hasPalette) {
    for (uint32_t y = 0; y < slot.height; ++y) {
      const uint32_t row = sourceRow(y);
      for (uint32_t x = 0; x < slot.width; ++x) {
        const uint32_t colour = picture.colours[at(x, row)];
        const uint32_t original = loadPixel(file.data, slot, x, y);
        // A pixel that already shows the colour keeps its bits.
        if (colourOfValue(slot, original) == colour) continue;
        storePixel(out, slot, x, y, valueOfColour(slot, colour, original));
        ++changed;
      }
    }
  } else if (options.newPalette) {
    // The new palette: an indexed picture's own, in its order; otherwise the colours in the
    // order they first appear.
    uint32_t palette[256];
    uint32_t count = 0;
    Array<uint8_t> indices;
    const uint32_t capacity = slot.paletteEntries;
    if (picture.indexed) {
      // Only the rows that sourceRow picks are scanned, so an index in the dropped rows of a
      // doubled picture cannot cause a refusal.
      uint32_t highest = 0;
      for (uint32_t y = 0; y < slot.height; ++y) {
        for (uint32_t x = 0; x < slot.width; ++x) highest = std::max<uint32_t>(highest, picture.indices[at(x, sourceRow(y))]);
      }
      // With a capacity of 16, index 15 passes and 16 is refused.
      if (highest >= capacity) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the edited picture uses palette index %u, but picture %d's palette holds %u colours",
                      highest, options.picture, capacity);
        error = text;
        result.allocate(0);
        return false;
      }
      // A longer edited palette is cut to the slot's capacity, which the check above has shown to
      // cover every index used. With a shorter one, the entries from count on keep their old
      // colours.
      count = std::min(picture.paletteSize, capacity);
      std::copy(picture.palette, picture.palette + count, palette);
    } else {
      if (!indices.allocate(uint64_t{slot.width} * slot.height)) {
        error = "not enough memory for the new palette";
        result.allocate(0);
        return false;
      }
      // Exact only up to capacity. Once the palette is full, each pixel of a colour not in it adds
      // one, even for a repeated colour, which is enough for the comparison below.
      uint64_t distinct = 0;
      for (uint32_t y = 0; y < slot.height; ++y) {
        for (uint32_t x = 0; x < slot.width; ++x) {
          const uint32_t colour = picture.colours[at(x, sourceRow(y))];
          uint32_t i = 0;
          while (i < count && palette[i] != colour) ++i;
          if (i == count) {
            ++distinct;
            // The pixel skipped when the palette is full leaves its index unset; that is harmless
            // because distinct then exceeds capacity and the run is refused before indices is
            // read.
            if (count < capacity) palette[count++] = colour;
            else continue;
          }
          indices[uint64_t{y} * slot.width + x] = static_cast<uint8_t>(i);
        }
      }
      if (distinct > capacity) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the edited picture has more than %u colours, but picture %d's palette holds %u",
                      capacity, options.picture, capacity);
        error = text;
        result.allocate(0);
        return false;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* entry = out + slot.paletteOffset + 4 * uint64_t{i};
      const uint8_t blue = palette[i] & 0xFF, green = (palette[i] >> 8) & 0xFF, red = (palette[i] >> 16) & 0xFF;
      // An entry counts once however many of its three bytes differ. The fourth byte is neither
      // compared nor written.
      if (entry[0] != blue || entry[1] != green || entry[2] != red) ++paletteChanged;
      entry[0] = blue;
      entry[1] = green;
      entry[2] = red;
    }
    for (uint32_t y = 0; y < slot.height; ++y) {
      for (uint32_t x = 0; x < slot.width; ++x) {
        const uint32_t index = picture.indexed ? picture.indices[at(x, sourceRow(y))]
                                               : indices[uint64_t{y} * slot.width + x];
        // Must come before the store, while out still holds the pixel's old index. Indices are
        // compared, not colours: a pixel that keeps its index under a recoloured entry is not
        // counted, and one that moves to another index of the same colour is.
        if (loadPixel(out, slot, x, y) != index) ++changed;
        storePixel(out, slot, x, y, index);
      }
    }
  } else {
    ColourIndex lookup;
    lookup.build(file.data, slot);
    // An unmapped colour does not end the loop, so the error can give the full count of such
    // pixels. Those already stored are thrown away with result.
    uint64_t unmapped = 0;
    uint32_t named[COLOURS_NAMED];
    int namedCount = 0;
    bool moreColours = false;
    uint32_t firstX = 0, firstY = 0;
    for (uint32_t y = 0; y < slot.height; ++y) {
      const uint32_t row = sourceRow(y);
      for (uint32_t x = 0; x < slot.width; ++x) {
        const uint32_t colour = picture.colours[at(x, row)];
        // A pixel's bits can hold an index past a short palette, such as 12 where there are 10
        // entries. The bounds test below keeps that from being read as a colour and sends the
        // pixel to the lookup.
        const uint32_t original = loadPixel(file.data, slot, x, y);
        // Where several indices hold the colour, the one the pixel had wins.
        if (original < slot.paletteEntries && paletteColour(file.data, slot, original) == colour) continue;
        const int64_t index = lookup.find(colour);
        if (index < 0) {
          if (unmapped++ == 0) {
            firstX = x;
            // The row of the edited picture, not y, so that the error points to a place in the
            // image the user edited. Under flipping the scan runs from its bottom up.
            firstY = row;
          }
          if (std::find(named, named + namedCount, colour) == named + namedCount) {
            // The list fills with the first eight different colours; only a ninth sets
            // moreColours.
            if (namedCount < COLOURS_NAMED) named[namedCount++] = colour;
            else moreColours = true;
          }
          continue;
        }
        storePixel(out, slot, x, y, static_cast<uint32_t>(index));
        ++changed;
      }
    }
    if (unmapped != 0) {
      std::string colours;
      for (int i = 0; i < namedCount; ++i) colours += (i == 0 ? "" : ", ") + colourHex(named[i]);
      if (moreColours) colours += " and more";
      char text[200];
      std::snprintf(text, sizeof text,
                    "%llu pixel%s of the edited picture ha%s colours that picture %d's palette does not hold: ",
                    static_cast<unsigned long long>(unmapped), unmapped == 1 ? "" : "s",
                    unmapped == 1 ? "s" : "ve", options.picture);
      char where[96];
      std::snprintf(where, sizeof where, " (the first at x %u, y %u, counted from the top left)", firstX, firstY);
      error = text + colours + where + "; --new-palette takes the edited colours as the palette";
      result.allocate(0);
      return false;
    }
  }

  // Reached only on success; after a failure the caller's summary is as it was.
  if (summary != nullptr) {
    *summary = {};
    if (doubled) {
      // sourceRow takes even rows only, so an edit made in an odd row is lost. Each odd row is
      // compared with the one above it, and the differing pixels are counted for the caller.
      for (uint32_t row = 1; row < picture.height; row += 2) {
        for (uint32_t x = 0; x < picture.width; ++x) {
          if (picture.colours[at(x, row)] == picture.colours[at(x, row - 1)]) continue;
          if (summary->unusedDifferences++ == 0) {
            summary->firstUnusedX = x;
            summary->firstUnusedY = row;
          }
        }
      }
    }
    summary->width = slot.width;
    summary->height = slot.height;
    summary->pixelsChanged = changed;
    summary->paletteEntriesChanged = paletteChanged;
    summary->doubled = doubled;
  }
  return true;
}

}  // namespace torvex::pack
