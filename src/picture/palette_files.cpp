/*
 * Turns a palette of 1 to 256 colours into the bytes of palette files in three formats.
 * encodePalette checks the number of colours once, and the writer for each format relies on that;
 * paletteFilesOf calls it for each format in turn, under one name stem. Both catch running out of
 * memory and report it as a failed result, so no partly written file or incomplete list reaches
 * the caller.
 */
#include "picture/palette_files.h"

#include <new>

namespace torvex {

namespace {

constexpr std::size_t ACT_COLOURS = 256;

uint8_t red(uint32_t colour) { return static_cast<uint8_t>(colour >> 16); }
uint8_t green(uint32_t colour) { return static_cast<uint8_t>(colour >> 8); }
uint8_t blue(uint32_t colour) { return static_cast<uint8_t>(colour); }

void append(std::vector<uint8_t>& file, std::string_view text) { file.insert(file.end(), text.begin(), text.end()); }

// A sample as GIMP writes it: right-aligned in three places.
std::string padded(uint8_t sample) {
  std::string text = std::to_string(sample);
  // A uint8_t has at most three digits, so the subtraction cannot go below 0; 7 becomes two spaces
  // and a 7.
  return std::string(3 - text.size(), ' ') + text;
}

void gimpPalette(std::span<const uint32_t> colours, std::vector<uint8_t>& file) {
  append(file, "GIMP Palette\n");
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const uint32_t c = colours[i];
    append(file, padded(red(c)) + " " + padded(green(c)) + " " + padded(blue(c)) + "\tIndex " + std::to_string(i) + "\n");
  }
}

void jascPalette(std::span<const uint32_t> colours, std::vector<uint8_t>& file) {
  append(file, "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n");
  for (const uint32_t c : colours) {
    append(file, std::to_string(red(c)) + " " + std::to_string(green(c)) + " " + std::to_string(blue(c)) + "\r\n");
  }
}

void storeBe16(std::vector<uint8_t>& file, uint16_t value) {
  file.push_back(static_cast<uint8_t>(value >> 8));
  file.push_back(static_cast<uint8_t>(value));
}

void adobePalette(const Palette& palette, std::vector<uint8_t>& file) {
  // Filling all 768 bytes first means the entries past the palette need no loop of their own.
  file.assign(ACT_COLOURS * 3, 0);
  for (std::size_t i = 0; i < palette.colours.size(); ++i) {
    file[i * 3] = red(palette.colours[i]);
    file[i * 3 + 1] = green(palette.colours[i]);
    file[i * 3 + 2] = blue(palette.colours[i]);
  }
  // Without the count a reader takes all 256 colours, the black ones past the palette too.
  if (palette.colours.size() == ACT_COLOURS && !palette.transparent) return;
  // Sixteen colours without a transparent index end in 00 10 FF FF. A real index is at most 255,
  // so it cannot be mistaken for FFFF.
  storeBe16(file, static_cast<uint16_t>(palette.colours.size()));
  storeBe16(file, palette.transparent ? *palette.transparent : uint16_t{0xFFFF});
}

}  // namespace

std::string_view paletteExtension(PaletteFormat format) {
  switch (format) {
    case PaletteFormat::gimp: return ".gpl";
    case PaletteFormat::jasc: return ".pal";
    case PaletteFormat::adobe: return ".act";
  }
  return {};
}

bool encodePalette(PaletteFormat format, const Palette& palette, std::vector<uint8_t>& file) {
  file.clear();
  if (palette.colours.empty() || palette.colours.size() > ACT_COLOURS) return false;
  try {
    switch (format) {
      case PaletteFormat::gimp: gimpPalette(palette.colours, file); break;
      case PaletteFormat::jasc: jascPalette(palette.colours, file); break;
      case PaletteFormat::adobe: adobePalette(palette, file); break;
    }
  } catch (const std::bad_alloc&) {
    // The writers build the file piece by piece, so whatever was written before memory ran out is
    // dropped here.
    file = {};
    return false;
  }
  return true;
}

std::optional<std::vector<PaletteFile>> paletteFilesOf(const Palette& palette, std::string_view stem) {
  try {
    std::vector<PaletteFile> files;
    for (const PaletteFormat format : {PaletteFormat::gimp, PaletteFormat::jasc, PaletteFormat::adobe}) {
      // This reference is used only until the next emplace_back, which may move the elements.
      PaletteFile& file = files.emplace_back();
      file.name = std::string(stem) + std::string(paletteExtension(format));
      if (!encodePalette(format, palette, file.bytes)) return std::nullopt;
    }
    return files;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace torvex
