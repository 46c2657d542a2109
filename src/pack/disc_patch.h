// repack DISCFOLDER --patch FILE.bps|FILE.ppf: the patch from the original image file (the
// .bin or .iso holding the data track) to the new one, made from the stretches repack copied,
// every sector written afresh compared with the original's.
#pragma once

#include <cstdint>
#include <string>

#include "pack/repack_patch.h"
#include "platform/host.h"

namespace torvex::pack {

struct DiscPatch {
  std::string path{};  // --patch; empty: none asked for
  PatchFormat format = PatchFormat::bps;
  NewFileLayout layout{};  // the new image's copies from the original, filled as it is written
  PatchFile file{};
  bool made = false;
  std::string backup{};  // the patch's old file, kept
};

// Why the patch cannot be made beside the new image (as for an archive's: patchNameRefusal
// against the image files); empty when it can. Chooses its format.
std::string discPatchRefusal(Host& host, DiscPatch& patch, const std::string& outputImage,
                             const std::string& originalImage, const std::string& folder);

// The patch from originalImage to the new image, closed at madePath, into the patch's work
// file: a PPF one carries the original's block check. Empty, or why it was not made.
std::string makeDiscPatch(Host& host, DiscPatch& patch, const std::string& originalImage, int64_t originalSize,
                          const std::string& madePath, const std::string& description);

// The patch made put on its name, once the new image is on its own; empty, or why not.
std::string placeDiscPatch(Host& host, DiscPatch& patch);

// The report's line for the patch made, as an archive's says it; empty for none.
std::string discPatchLine(const DiscPatch& patch);

}  // namespace torvex::pack
