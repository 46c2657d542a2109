// torvex-pack repack of a folder unpack made from a disc image (DIR/torvex-disc.json): each
// file edited, directly or through its NAME.unpacked/ folder, written over its own sectors
// (raw sectors made afresh with their EDC and ECC), every other sector copied as it was.
#pragma once

#include <string>

#include "pack/command.h"
#include "pack/repack_arguments.h"
#include "platform/host.h"

namespace torvex::pack {

// True when the folder is one unpack made from a disc image.
bool isDiscFolder(Host& host, const std::string& folder);

// The original image (beside DIR as the manifest names it, or --original) checked by its size
// and hash, then the new image written through a work file beside OUT and put in place, the
// original kept. A file grown past its sectors, a file edited both directly and through its
// folder, or a wrong original is refused before anything is written.
CommandOutcome runDiscRepackCommand(Host& host, const RepackArguments& arguments, const ProgressLine& progress);

}  // namespace torvex::pack
