// unpack's texts for standard error: each failure's fields in their places, the system's
// reason only where the host gave one.
#include <gtest/gtest.h>

#include "folder/unpack_failure.h"

#include <set>

namespace torvex::test {
namespace {

using pack::UnpackFailure;
using pack::UnpackFault;

// Whole texts are compared, so punctuation counts too. A reason brings its own leading ": ", which
// is why the two work folder rows differ by exactly that field and the text closes up without it.
TEST(UnpackFailureText, PutsEachFieldInItsPlace) {
  // Designated initializers must follow the order in which UnpackFailure declares its fields.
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

// --json names the fault by a word of its own, and the entry and the file only where the
// failure concerns one.
TEST(UnpackFailureFacts, NameTheFaultItsEntryAndItsFile) {
  struct Case {
    UnpackFailure failure;
    const char* fault;
    // -1 where the failure concerns no entry. A number alone does not make one: noMemoryForPicture
    // carries 2 and still expects -1.
    int entry;
    // Empty where no file is reported, even if the detail mentions one, as inputUnread does with
    // SCREEN.BIN.
    const char* file;
  };
  const Case cases[] = {
      {{.fault = UnpackFault::noRoom, .name = "GAME", .number = 3, .needed = 5000, .free = 4000}, "noRoom", 3, "GAME"},
      {{.fault = UnpackFault::noMemoryToDecode, .number = 12}, "noMemoryToDecode", 12, ""},
      {{.fault = UnpackFault::noMemoryForPicture, .number = 2}, "noMemoryForPicture", -1, ""},
      {{.fault = UnpackFault::cannotWrite, .name = "GAME.unpacking.$$$/GAME_00.BIN", .reason = ": No space left on device"},
       "cannotWrite", -1, "GAME.unpacking.$$$/GAME_00.BIN"},
      {{.fault = UnpackFault::inputUnread, .detail = "cannot open SCREEN.BIN"}, "inputUnread", -1, ""},
      {{.fault = UnpackFault::interrupted}, "interrupted", -1, ""},
  };
  for (const Case& c : cases) {
    const pack::FailureFacts facts = pack::unpackFailureFacts(c.failure);
    EXPECT_EQ(facts.fault, c.fault);
    EXPECT_EQ(facts.entry, c.entry) << c.fault;
    EXPECT_EQ(facts.file, c.file) << c.fault;
    // The reason among the facts is the full sentence for standard error, not the failure's own
    // reason field, which is just a fragment of it.
    EXPECT_EQ(facts.reason, pack::unpackFailureText(c.failure));
  }
  // Takes the noRoom row by its index, so that row has to stay first. Its 5000 and 4000 come out
  // with thousands separators.
  EXPECT_EQ(pack::unpackFailureText(cases[0].failure),
            "no room on the disk for entry 3: GAME needs 5,000 bytes with it and 4,000 are free; nothing was unpacked "
            "(make room, or unpack elsewhere with -o)");
  // A set drops repeats, so two faults sharing a word leave it short.
  std::set<std::string> words;
  // Counts on the enumerators running from 0 without gaps and noRoom being the last; a fault
  // placed after it would go untested.
  for (int k = 0; k <= static_cast<int>(UnpackFault::noRoom); ++k) {
    words.insert(pack::unpackFailureFacts({.fault = static_cast<UnpackFault>(k)}).fault);
  }
  // One more than noRoom's value, because counting starts at 0.
  EXPECT_EQ(words.size(), static_cast<std::size_t>(UnpackFault::noRoom) + 1);
}

}  // namespace
}  // namespace torvex::test
