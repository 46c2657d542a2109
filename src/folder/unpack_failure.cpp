/*
 * Turns an UnpackFailure into words: the sentence for standard error and the facts for --json.
 * Both functions index one constexpr table by the fault's numeric value, so the rows must stand in
 * the enum's order, which is checked while compiling. The sentence is the row's pattern with each
 * {key} replaced by a field of the failure, and the JSON facts carry that same sentence as their
 * reason. No state is kept between calls.
 */
#include "common/text_format.h"
#include "folder/unpack_failure.h"

#include <array>
#include <string_view>
#include <utility>

namespace torvex::pack {

namespace {

// Every text, in the order of UnpackFault. {name}, {target}, {number}, {detail}, {needed},
// {free} and {reason} stand for the failure's fields; {reason} is empty where the host gave none.
struct FaultText {
  UnpackFault fault;
  std::string_view word;  // for --json: the fault's name
  std::string_view text;
};

// A new fault needs its row here at the enum's position and the array size raised. A row left out
// at the end would be filled with fault 0, which inOrder() refuses.
constexpr std::array<FaultText, 22> TEXTS = {{
    {UnpackFault::noFolderName, "noFolderName", "the folder to unpack into has no name; give one with -o"},
    {UnpackFault::folderNotEmpty, "folderNotEmpty", "{name} exists and is not empty; nothing was unpacked"},
    {UnpackFault::folderNotAFolder, "folderNotAFolder", "{name} exists and is not a folder; nothing was unpacked"},
    {UnpackFault::cannotOpenInput, "cannotOpenInput", "cannot open {name} for reading"},
    {UnpackFault::inputTooShort, "inputTooShort", "{name} is too short to be a file torvex reads"},
    {UnpackFault::notAnInput, "notAnInput", "{name} is neither an archive, a BMP file nor a raw image file"},
    {UnpackFault::cannotReadInput, "cannotReadInput", "cannot read {name} whole"},
    {UnpackFault::inputUnread, "inputUnread", "{detail}"},
    {UnpackFault::cannotMakeWorkFolder, "cannotMakeWorkFolder",
     "cannot make a work folder beside {name}{reason}; nothing was unpacked"},
    {UnpackFault::interrupted, "interrupted", "interrupted; nothing was unpacked"},
    {UnpackFault::noMemory, "noMemory", "not enough memory; nothing was unpacked"},
    {UnpackFault::noMemoryToDecode, "noMemoryToDecode", "not enough memory to decode entry {number}"},
    {UnpackFault::noMemoryForTrailing, "noMemoryForTrailing",
     "not enough memory for the bytes after the last entry"},
    {UnpackFault::noMemoryForPicture, "noMemoryForPicture", "not enough memory for picture {number}"},
    {UnpackFault::noMemoryForFile, "noMemoryForFile", "not enough memory for {name}"},
    {UnpackFault::noMemoryToCode, "noMemoryToCode", "not enough memory to code {name}"},
    {UnpackFault::cannotCode, "cannotCode", "{name}: {detail}"},
    {UnpackFault::cannotCreate, "cannotCreate", "cannot create {name}{reason}"},
    {UnpackFault::cannotWrite, "cannotWrite", "cannot write {name}{reason}"},
    {UnpackFault::cannotReadBack, "cannotReadBack", "cannot read {name} back"},
    {UnpackFault::cannotRename, "cannotRename",
     "cannot rename {name} to {target}{reason}; nothing was unpacked"},
    {UnpackFault::noRoom, "noRoom",
     "no room on the disk for entry {number}: {name} needs {needed} bytes with it and {free} are free; nothing was "
     "unpacked (make room, or unpack elsewhere with -o)"},
}};

// Row k must hold the fault whose value is k, as the lookups below cast the fault to an index
// without a range check. The size is compared with noRoom, so noRoom has to stay the last
// enumerator.
constexpr bool inOrder() {
  for (std::size_t k = 0; k < TEXTS.size(); ++k) {
    if (static_cast<std::size_t>(TEXTS[k].fault) != k) return false;
  }
  return static_cast<std::size_t>(UnpackFault::noRoom) + 1 == TEXTS.size();
}
static_assert(inOrder(), "one text for each UnpackFault, in its order");

// The last return tests no key, so a misspelt key in a pattern shows the reason, or nothing where
// that is empty.
std::string field(const UnpackFailure& failure, std::string_view key) {
  if (key == "name") return failure.name;
  if (key == "target") return failure.target;
  if (key == "number") return std::to_string(failure.number);
  if (key == "detail") return failure.detail;
  if (key == "needed") return withThousands(failure.needed);
  if (key == "free") return withThousands(failure.free);
  return failure.reason;
}

}  // namespace

// For "cannot open {name} for reading" the brace is found at 12 and its end at 17; "cannot open "
// and the name are added, and the scan goes on at 18, where no brace is left and the rest is added
// whole. The search runs over the pattern, not the result, so a brace in a file's name stays as it
// is.
std::string unpackFailureText(const UnpackFailure& failure) {
  const std::string_view pattern = TEXTS[static_cast<std::size_t>(failure.fault)].text;
  std::string text;
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) {
      text += pattern.substr(at);
      break;
    }
    // Each '{' in a pattern needs its '}': without one, close + 1 would wrap to 0 and the scan
    // would start over.
    const std::size_t close = pattern.find('}', open);
    text += pattern.substr(at, open - at);
    text += field(failure, pattern.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return text;
}

FailureFacts unpackFailureFacts(const UnpackFailure& failure) {
  int entry = -1;
  // The number is an entry for these two faults; noMemoryForPicture keeps a picture's number
  // there, so its entry stays -1.
  if (failure.fault == UnpackFault::noMemoryToDecode || failure.fault == UnpackFault::noRoom) {
    entry = static_cast<int>(failure.number);
  }
  std::string file;
  switch (failure.fault) {
    case UnpackFault::noFolderName:
    case UnpackFault::interrupted:
    case UnpackFault::noMemory:
    case UnpackFault::noMemoryToDecode:
    case UnpackFault::noMemoryForTrailing:
    case UnpackFault::noMemoryForPicture:
    case UnpackFault::inputUnread:
      break;
    // A fault not listed above reports its name as the file, so a new fault that names none
    // belongs in the list.
    default:
      file = failure.name;
  }
  return {.fault = std::string(TEXTS[static_cast<std::size_t>(failure.fault)].word),
          .entry = entry,
          .file = file,
          .reason = unpackFailureText(failure)};
}

}  // namespace torvex::pack
