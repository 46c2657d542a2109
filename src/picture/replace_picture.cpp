#include "picture/replace_picture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "picture/edited_picture.h"
#include "picture/picture_slot.h"

namespace torvex {

namespace {

// Unmapped colours named in an error, at most.
constexpr int COLOURS_NAMED = 8;

uint32_t paletteColour(const uint8_t* file, const PictureSlot& slot, uint32_t index) {
  const uint8_t* entry = file + slot.paletteOffset + 4 * uint64_t{index};
  return loadBgr(entry);
}

// The palette's colours with the lowest index of each, sorted by colour.
struct ColourIndex {
  uint32_t count = 0;
  std::pair<uint32_t, uint32_t> entries[256];

  void build(const uint8_t* file, const PictureSlot& slot) {
    count = slot.paletteEntries;
    for (uint32_t i = 0; i < count; ++i) entries[i] = {paletteColour(file, slot, i), i};
    std::sort(entries, entries + count);  // equal colours: the lowest index first
  }
  // The lowest index of the colour, or -1.
  int64_t find(uint32_t colour) const {
    const auto* at = std::lower_bound(entries, entries + count, std::pair<uint32_t, uint32_t>{colour, 0});
    return at != entries + count && at->first == colour ? static_cast<int64_t>(at->second) : int64_t{-1};
  }
};

std::string sizeMismatch(const EditedHeader& header, const PictureSlot& slot, int picture) {
  using std::to_string;
  return "the edited picture is " + to_string(header.width) + " x " + to_string(header.height) + " pixels, but picture " +
         to_string(picture) + " is " + to_string(slot.width) + " x " + to_string(slot.height) + " (or " +
         to_string(slot.width) + " x " + to_string(slot.height * 2) + " as written under -A)";
}

// One replacement under way: the picture's place in the file, the edited picture, and the
// new file's bytes.
struct Replacement {
  ByteView file;
  const PictureOptions& options;
  PictureSlot slot;
  EditedPicture picture;
  bool doubled = false;
  uint8_t* out = nullptr;
  uint64_t changed = 0;
  uint32_t paletteChanged = 0;

  // The edited row that gives the picture's row y (both counted from the top): under -A
  // the first of each pair, under -R counted from the bottom.
  uint32_t sourceRow(uint32_t y) const {
    const uint32_t shown = options.flipped ? slot.height - 1 - y : y;
    return doubled ? 2 * shown : shown;
  }
  uint64_t at(uint32_t x, uint32_t row) const { return uint64_t{row} * picture.width + x; }
  uint32_t editedColour(uint32_t x, uint32_t y) const { return picture.colours[at(x, sourceRow(y))]; }
};

// Clears the result unless the replacement succeeded.
class ResultOnSuccess {
 public:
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

// The picture found, the edited picture read and of a size that fits, the file copied.
bool prepare(ByteView edited, Replacement& r, Bytes& result, std::string& error) {
  const int k = r.options.picture;
  if (!locatePicture(r.file, k, r.slot, error)) return false;
  if (r.options.newPalette && r.slot.bitCount > 8) {
    error = "picture " + std::to_string(k) + " has " + std::to_string(r.slot.bitCount) +
            " bits per pixel and no palette: --new-palette does not apply";
    return false;
  }
  EditedHeader header;
  if (!readEditedHeader(edited, header, error)) {
    error = std::string(EDITED_UNREADABLE) + error;
    return false;
  }
  if (header.width != r.slot.width ||
      (header.height != r.slot.height && header.height != 2 * uint64_t{r.slot.height})) {
    error = sizeMismatch(header, r.slot, k);
    return false;
  }
  r.doubled = header.height != r.slot.height;
  if (!readEditedPicture(edited, uint64_t{r.slot.width} * r.slot.height * 2, r.picture, error)) {
    error = std::string(EDITED_UNREADABLE) + error;
    return false;
  }
  if (!result.assign(r.file.data, r.file.size)) {
    error = "not enough memory for the new file";
    return false;
  }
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
      ++r.changed;
    }
  }
}

// --new-palette: an indexed picture's own palette, in its order; otherwise the colours in
// the order they first appear. Written with every pixel's index.
bool writeNewPalette(Replacement& r, std::string& error) {
  const PictureSlot& slot = r.slot;
  const EditedPicture& picture = r.picture;
  uint32_t palette[256];
  uint32_t count = 0;
  Array<uint8_t> indices;
  const uint32_t capacity = slot.paletteEntries;
  if (picture.indexed) {
    uint32_t highest = 0;
    for (uint32_t y = 0; y < slot.height; ++y) {
      for (uint32_t x = 0; x < slot.width; ++x) highest = std::max<uint32_t>(highest, picture.indices[r.at(x, r.sourceRow(y))]);
    }
    if (highest >= capacity) {
      error = "the edited picture uses palette index " + std::to_string(highest) + ", but picture " +
              std::to_string(r.options.picture) + "'s palette holds " + std::to_string(capacity) + " colours";
      return false;
    }
    count = std::min(picture.paletteSize, capacity);
    std::copy(picture.palette, picture.palette + count, palette);
  } else {
    if (!indices.allocate(uint64_t{slot.width} * slot.height)) {
      error = "not enough memory for the new palette";
      return false;
    }
    uint64_t distinct = 0;
    for (uint32_t y = 0; y < slot.height; ++y) {
      for (uint32_t x = 0; x < slot.width; ++x) {
        const uint32_t colour = r.editedColour(x, y);
        uint32_t i = 0;
        while (i < count && palette[i] != colour) ++i;
        if (i == count) {
          ++distinct;
          if (count < capacity) palette[count++] = colour;
          else continue;
        }
        indices[uint64_t{y} * slot.width + x] = static_cast<uint8_t>(i);
      }
    }
    if (distinct > capacity) {
      error = "the edited picture has more than " + std::to_string(capacity) + " colours, but picture " +
              std::to_string(r.options.picture) + "'s palette holds " + std::to_string(capacity);
      return false;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = r.out + slot.paletteOffset + 4 * uint64_t{i};
    const uint8_t blue = palette[i] & 0xFF, green = (palette[i] >> 8) & 0xFF, red = (palette[i] >> 16) & 0xFF;
    if (entry[0] != blue || entry[1] != green || entry[2] != red) ++r.paletteChanged;
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
  }
  for (uint32_t y = 0; y < slot.height; ++y) {
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t index = picture.indexed ? picture.indices[r.at(x, r.sourceRow(y))]
                                             : indices[uint64_t{y} * slot.width + x];
      if (loadPixel(r.out, slot, x, y) != index) ++r.changed;
      storePixel(r.out, slot, x, y, index);
    }
  }
  return true;
}

// Every colour mapped to the picture's own palette; false, naming the colours it does not
// hold, when some are missing.
bool mapToPalette(Replacement& r, std::string& error) {
  const PictureSlot& slot = r.slot;
  ColourIndex lookup;
  lookup.build(r.file.data, slot);
  uint64_t unmapped = 0;
  uint32_t named[COLOURS_NAMED];
  int namedCount = 0;
  bool moreColours = false;
  uint32_t firstX = 0, firstY = 0;
  for (uint32_t y = 0; y < slot.height; ++y) {
    const uint32_t row = r.sourceRow(y);
    for (uint32_t x = 0; x < slot.width; ++x) {
      const uint32_t colour = r.picture.colours[r.at(x, row)];
      const uint32_t original = loadPixel(r.file.data, slot, x, y);
      // Where several indices hold the colour, the one the pixel had wins.
      if (original < slot.paletteEntries && paletteColour(r.file.data, slot, original) == colour) continue;
      const int64_t index = lookup.find(colour);
      if (index < 0) {
        if (unmapped++ == 0) {
          firstX = x;
          firstY = row;
        }
        if (std::find(named, named + namedCount, colour) == named + namedCount) {
          if (namedCount < COLOURS_NAMED) named[namedCount++] = colour;
          else moreColours = true;
        }
        continue;
      }
      storePixel(r.out, slot, x, y, static_cast<uint32_t>(index));
      ++r.changed;
    }
  }
  if (unmapped == 0) return true;
  std::string colours;
  for (int i = 0; i < namedCount; ++i) colours += (i == 0 ? "" : ", ") + colourHex(named[i]);
  if (moreColours) colours += " and more";
  error = std::to_string(unmapped) + " pixel" + (unmapped == 1 ? "" : "s") + " of the edited picture ha" +
          (unmapped == 1 ? "s" : "ve") + " colours that picture " + std::to_string(r.options.picture) +
          "'s palette does not hold: " + colours + " (the first at x " + std::to_string(firstX) + ", y " +
          std::to_string(firstY) + ", counted from the top left); --new-palette takes the edited colours as the palette";
  return false;
}

ReplaceSummary summaryOf(const Replacement& r) {
  ReplaceSummary summary;
  const EditedPicture& picture = r.picture;
  if (r.doubled) {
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

bool replacePicture(ByteView file, ByteView edited, const PictureOptions& options, Bytes& result,
                    std::string& error, ReplaceSummary* summary) {
  ResultOnSuccess outcome(result);
  result.allocate(0);
  Replacement r{file, options, {}, {}, false, nullptr, 0, 0};
  if (!prepare(edited, r, result, error)) return false;
  if (r.slot.bitCount > 8) {
    writeColours(r);
  } else if (options.newPalette) {
    if (!writeNewPalette(r, error)) return false;
  } else if (!mapToPalette(r, error)) {
    return false;
  }
  if (summary != nullptr) *summary = summaryOf(r);
  return outcome.succeed();
}

}  // namespace torvex
