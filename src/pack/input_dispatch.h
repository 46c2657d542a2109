// unpack and repack as the command line and a drop run them: a disc image or a disc's
// folder goes to the disc commands, anything else to the file commands.
#pragma once

#include "pack/command.h"
#include "pack/repack_arguments.h"
#include "pack/unpack_command.h"
#include "platform/host.h"

namespace torvex::pack {

CommandOutcome runUnpackOfInput(Host& host, const UnpackArguments& arguments, const ProgressLine& progress);
CommandOutcome runRepackOfFolder(Host& host, const RepackArguments& arguments, const ProgressLine& progress);

}  // namespace torvex::pack
