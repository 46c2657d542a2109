// index.html of an unpacked folder: every entry of the input on one page that opens offline
// from the folder, as compact cards a whole disc's archive fits on: each picture scaled by a
// whole factor into a small box (crisp, never wider than the page) with its palette as a
// strip, each data entry's first bytes as text or hex, and a filter by kind and name (a
// small inline script; with scripts off every card shows). The page shows what a repack
// leaves true: the folder's files and what unpack decoded, never where entries lay in the
// input, which a repack lays out anew.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "folder/entry_preview.h"
#include "folder/manifest.h"

namespace torvex::pack {

// What the page shows beyond the manifest, gathered by unpack from the bytes it decoded.
struct GalleryExtras {
  std::map<int, DataPreview> previews;                     // of data entries, by entry index
  std::map<std::string, std::vector<uint32_t>> palettes;  // 0xRRGGBB, of indexed pictures, by file
};

std::string galleryHtml(const Manifest& manifest, const GalleryExtras& extras = {});

// The size a picture of width x height is shown at: a whole multiple of it (up to 4) that
// fits a box of 320 x 240, or a whole fraction of it when it is larger; never 0.
struct ShownSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
ShownSize shownSize(uint32_t width, uint32_t height);

// Text escaped for HTML (& < > " ').
std::string htmlEscape(const std::string& text);
// A file name as a relative URL: every byte outside the unreserved ones percent-coded.
std::string urlOfName(const std::string& name);

}  // namespace torvex::pack
