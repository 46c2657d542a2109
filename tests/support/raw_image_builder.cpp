/*
 * Builds raw indexed image files as byte strings, one picture's header, palette, filler,
 * information and pixels after another's. The size helpers repeat in arithmetic the layout that
 * the file writer appends, so a change to one must be made in the other. Palettes and pixels come
 * from fixed formulas, so a test can rebuild the expected bytes from the seed alone.
 */
#include "support/raw_image_builder.h"

#include "support/le_fields.h"

namespace torvex::test {

namespace {

// Header, palette and gap: what lies before a picture's own information.
std::size_t leadSize(const RawPicture& p) { return 12 + p.palette.size() + p.gap; }

std::size_t pictureSize(const RawPicture& p) {
  // The 8 is a four-byte infoLead plus 16-bit width and height; an infoLead of another length
  // would shift later pictures away from their computed positions.
  return leadSize(p) + (p.withInfo ? 8 + p.pixels.size() : 0);
}

}  // namespace

std::string rawPalette(int seed) {
  std::string palette;
  for (int entry = 0; entry < 256; ++entry) {
    palette += static_cast<char>(entry);                      // blue
    palette += static_cast<char>(255 - entry);                // green
    palette += static_cast<char>((entry * 7 + seed) & 0xFF);  // red
    palette += static_cast<char>(seed & 0xFF);                // fourth byte
  }
  return palette;
}

std::string rawPixels(int width, int height, int seed) {
  std::string pixels;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Row 1, column 2, seed 1 gives 31 + 6 + 17 + 1 = 55.
      pixels += static_cast<char>((row * 31 + column * 3 + seed * 17 + 1) % 251);
    }
  }
  return pixels;
}

RawPicture rawPicture(int16_t width, int16_t height, int seed) {
  RawPicture p;
  p.width = width;
  p.height = height;
  p.palette = rawPalette(seed);
  p.pixels = rawPixels(width, height, seed);
  return p;
}

std::string rawImageHeader(int32_t infoOffset, int32_t headerSize, int32_t paletteEnd) {
  std::string out;
  appendLe32(out, headerSize);
  appendLe32(out, paletteEnd);
  appendLe32(out, infoOffset);
  return out;
}

std::string rawImageInfo(int16_t width, int16_t height, const std::string& lead) {
  std::string out = lead;
  appendLe16(out, width);
  appendLe16(out, height);
  return out;
}

// For two whole 4 x 2 pictures without gaps, index 1 gives (1036 + 8 + 8) + 1036 = 2088. The index
// must be below pictures.size().
int32_t rawInfoPosition(const std::vector<RawPicture>& pictures, std::size_t index) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < index; ++i) position += pictureSize(pictures[i]);
  return static_cast<int32_t>(position + leadSize(pictures[index]));
}

std::string rawImageFile(const std::vector<RawPicture>& pictures) {
  std::string file;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const RawPicture& p = pictures[i];
    // A preset offset changes only the header field, not where the information is written.
    const int32_t infoOffset = p.infoOffset.value_or(rawInfoPosition(pictures, i));
    file += rawImageHeader(infoOffset, p.headerSize, p.paletteEnd);
    file += p.palette;
    file.append(p.gap, '\x5A');
    if (p.withInfo) {
      file += rawImageInfo(p.width, p.height, p.infoLead);
      file += p.pixels;
    }
  }
  return file;
}

}  // namespace torvex::test
