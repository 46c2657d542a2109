// unpack's texts for standard error: each failure's fields in their places, the system's
// reason only where the host gave one.
#include <gtest/gtest.h>

#include "folder/unpack_failure.h"

namespace torvex::test {
namespace {

using pack::UnpackFailure;
using pack::UnpackFault;

TEST(UnpackFailureText, PutsEachFieldInItsPlace) {
  const std::pair<UnpackFailure, std::string> cases[] = {
      {{.fault = UnpackFault::cannotMakeWorkFolder, .name = "OUT", .reason = ": Read-only file system"},
       "cannot make a work folder beside OUT: Read-only file system; nothing was unpacked"},
      {{.fault = UnpackFault::cannotMakeWorkFolder, .name = "OUT"},
       "cannot make a work folder beside OUT; nothing was unpacked"},
      {{.fault = UnpackFault::cannotRename, .name = "OUT.unpacking.$$$", .target = "OUT", .reason = ": Directory not empty"},
       "cannot rename OUT.unpacking.$$$ to OUT: Directory not empty; nothing was unpacked"},
      {{.fault = UnpackFault::cannotCreate, .name = "OUT.unpacking.$$$/A_00.BIN"},
       "cannot create OUT.unpacking.$$$/A_00.BIN"},
      {{.fault = UnpackFault::noMemoryToDecode, .number = 12}, "not enough memory to decode entry 12"},
      {{.fault = UnpackFault::cannotCode, .name = "A_00.png", .detail = "cannot code it"}, "A_00.png: cannot code it"},
      {{.fault = UnpackFault::inputUnread, .detail = "cannot open SCREEN.BIN: No such file or directory"},
       "cannot open SCREEN.BIN: No such file or directory"},
      {{.fault = UnpackFault::noFolderName}, "the folder to unpack into has no name; give one with -o"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(pack::unpackFailureText(failure), text);
}

}  // namespace
}  // namespace torvex::test
