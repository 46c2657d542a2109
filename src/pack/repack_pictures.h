// repack's edited pictures: which of them take their colours as their palette
// (--new-palette, --new-palette-for FILE), and each written into its entry's decoded bytes
// at the size unpack wrote it, or refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/buffer.h"
#include "folder/manifest.h"
#include "platform/host.h"

namespace torvex::pack {

// What became of one edited picture that changed its entry's bytes.
struct PictureChange {
  int picture = 0;
  std::string file;
  uint64_t pixelsChanged = 0;
  bool newPalette = false;  // its colours were taken as the palette
  uint32_t paletteEntriesChanged = 0;
};

// The pictures whose edited colours become their palette.
struct NewPalettes {
  bool every = false;                            // --new-palette: every edited picture that has one
  std::vector<const ManifestPicture*> named{};  // --new-palette-for
};

// The manifest's pictures that names give, each a picture file as the folder names it
// (DEMO_00.png) or a path to it (DEMO/DEMO_00.png); false with the first name that is no
// picture file of the manifest in unknown.
bool findNamedPictures(Host& host, const std::string& folder, const Manifest& manifest,
                       const std::vector<std::string>& names, std::vector<const ManifestPicture*>& found,
                       std::string& unknown);

// The first picture file of the manifest, as the folder names it; empty when it has none.
std::string firstPictureFile(const Manifest& manifest);

// The edited pictures written, in order, into data (an entry's decoded bytes, or the picture
// file's), data keeping every other byte. A picture that left every byte as it was (saved
// again without a change) is no change; each other is added to changes. False, data then
// undefined, with why in error: the file's path and the reason (of another size than the
// manifest's, colours the palette lacks, ...).
bool writeEditedPictures(Host& host, const std::string& folder, const std::vector<const ManifestPicture*>& pictures,
                         const NewPalettes& palettes, Bytes& data, std::vector<PictureChange>& changes,
                         std::string& error);

// The report's words for one picture changed: "picture 0, 12 pixels changed", and with a
// new palette ", 3 palette entries changed".
std::string pictureChangeText(const PictureChange& change);

}  // namespace torvex::pack
