// torvex-pack unpack on a disc image: the folder holds the disc manifest (torvex-disc.json),
// every file of the data track under its path on the volume, each file torvex reads
// unpacked as unpack unpacks it (in FILE.unpacked/), and a page linking them. Filled under
// a work name and renamed into place; a failure leaves nothing behind.
#pragma once

#include "pack/command.h"
#include "pack/unpack_command.h"
#include "platform/host.h"

namespace torvex::pack {

CommandOutcome runDiscUnpackCommand(Host& host, const UnpackArguments& arguments, const ProgressLine& progress);

}  // namespace torvex::pack
