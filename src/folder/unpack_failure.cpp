#include "folder/unpack_failure.h"

#include <array>
#include <string_view>
#include <utility>

namespace torvex::pack {

namespace {

// Every text, in the order of UnpackFault. {name}, {target}, {number}, {detail} and
// {reason} stand for the failure's fields; {reason} is empty where the host gave none.
constexpr std::array<std::pair<UnpackFault, std::string_view>, 21> TEXTS = {{
    {UnpackFault::noFolderName, "the folder to unpack into has no name; give one with -o"},
    {UnpackFault::folderNotEmpty, "{name} exists and is not empty; nothing was unpacked"},
    {UnpackFault::folderNotAFolder, "{name} exists and is not a folder; nothing was unpacked"},
    {UnpackFault::cannotOpenInput, "cannot open {name} for reading"},
    {UnpackFault::inputTooShort, "{name} is too short to be a file torvex reads"},
    {UnpackFault::notAnInput, "{name} is neither an archive, a BMP file nor a raw image file"},
    {UnpackFault::cannotReadInput, "cannot read {name} whole"},
    {UnpackFault::inputUnread, "{detail}"},
    {UnpackFault::cannotMakeWorkFolder, "cannot make a work folder beside {name}{reason}; nothing was unpacked"},
    {UnpackFault::interrupted, "interrupted; nothing was unpacked"},
    {UnpackFault::noMemory, "not enough memory; nothing was unpacked"},
    {UnpackFault::noMemoryToDecode, "not enough memory to decode entry {number}"},
    {UnpackFault::noMemoryForTrailing, "not enough memory for the bytes after the last entry"},
    {UnpackFault::noMemoryForPicture, "not enough memory for picture {number}"},
    {UnpackFault::noMemoryForFile, "not enough memory for {name}"},
    {UnpackFault::noMemoryToCode, "not enough memory to code {name}"},
    {UnpackFault::cannotCode, "{name}: {detail}"},
    {UnpackFault::cannotCreate, "cannot create {name}{reason}"},
    {UnpackFault::cannotWrite, "cannot write {name}{reason}"},
    {UnpackFault::cannotReadBack, "cannot read {name} back"},
    {UnpackFault::cannotRename, "cannot rename {name} to {target}{reason}; nothing was unpacked"},
}};

constexpr bool inOrder() {
  for (std::size_t k = 0; k < TEXTS.size(); ++k) {
    if (static_cast<std::size_t>(TEXTS[k].first) != k) return false;
  }
  return static_cast<std::size_t>(UnpackFault::cannotRename) + 1 == TEXTS.size();
}
static_assert(inOrder(), "one text for each UnpackFault, in its order");

std::string field(const UnpackFailure& failure, std::string_view key) {
  if (key == "name") return failure.name;
  if (key == "target") return failure.target;
  if (key == "number") return std::to_string(failure.number);
  if (key == "detail") return failure.detail;
  return failure.reason;
}

}  // namespace

std::string unpackFailureText(const UnpackFailure& failure) {
  const std::string_view pattern = TEXTS[static_cast<std::size_t>(failure.fault)].second;
  std::string text;
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) {
      text += pattern.substr(at);
      break;
    }
    const std::size_t close = pattern.find('}', open);
    text += pattern.substr(at, open - at);
    text += field(failure, pattern.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return text;
}

}  // namespace torvex::pack
