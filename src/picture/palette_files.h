// A picture's palette as the palette files of the editors people colour pictures with:
// GIMP's .gpl, Paint Shop Pro's JASC .pal and Adobe's .act (Photoshop's colour tables).
// Bytes in, bytes out: nothing here prints or touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvex {

enum class PaletteFormat { gimp, jasc, adobe };

struct Palette {
  std::span<const uint32_t> colours;  // 0xRRGGBB in index order, 1 to 256 of them
  // The index an editor shows transparent, written where the format holds one (.act).
  std::optional<uint8_t> transparent{};
};

struct PaletteFile {
  std::string name;  // stem + the format's extension
  std::vector<uint8_t> bytes;
};

// The file's extension, dot included: ".gpl", ".pal", ".act".
std::string_view paletteExtension(PaletteFormat format);

// The palette in the format's file. False (file emptied) when the palette has no colours or
// more than 256, or the memory cannot be had.
//   .gpl  "GIMP Palette", then a line "R G B<tab>Index n" a colour; no Name or Columns
//         header, which some readers count as colours (GIMP names it after the file).
//   .pal  "JASC-PAL", "0100", the count, then "R G B" a colour; CR LF line ends.
//   .act  256 colours of red, green, blue (those past the palette black): 768 bytes; 772
//         when the palette has fewer colours or a transparent index, the count and that
//         index (FFFF: none) following as big-endian 16-bit numbers.
bool encodePalette(PaletteFormat format, const Palette& palette, std::vector<uint8_t>& file);

// The palette's files in every format, named stem + extension, in the order gimp, jasc,
// adobe. Nothing when a file cannot be made (no colours, more than 256, no memory).
std::optional<std::vector<PaletteFile>> paletteFilesOf(const Palette& palette, std::string_view stem);

}  // namespace torvex
