/*
 * Asks the host whether the input is a disc image, or the folder a disc's, and hands arguments and
 * progress unchanged to the matching command, whose outcome is returned as it comes, failures
 * included.
 */
#include "pack/input_dispatch.h"

#include "pack/disc_image.h"
#include "pack/disc_repack.h"
#include "pack/disc_unpack.h"
#include "pack/repack_command.h"

namespace torvex::pack {

CommandOutcome runUnpackOfInput(Host& host, const UnpackArguments& arguments, const ProgressLine& progress) {
  if (isDiscInput(host, arguments.input)) return runDiscUnpackCommand(host, arguments, progress);
  return runUnpackCommand(host, arguments, progress);
}

CommandOutcome runRepackOfFolder(Host& host, const RepackArguments& arguments, const ProgressLine& progress) {
  if (isDiscFolder(host, arguments.folder)) return runDiscRepackCommand(host, arguments, progress);
  return runRepackCommand(host, arguments, progress);
}

}  // namespace torvex::pack
