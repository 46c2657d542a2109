// Why an unpack stopped: one value for each way, with the fields its text names, and the
// one table of their texts. The folder's writer and the command both give these back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "folder/json_text.h"

namespace torvex::pack {

enum class UnpackFault {
  noFolderName,
  folderNotEmpty,      // name: DIR
  folderNotAFolder,    // name: DIR
  cannotOpenInput,     // name: INPUT
  inputTooShort,       // name: INPUT
  notAnInput,          // name: INPUT
  cannotReadInput,     // name: INPUT
  inputUnread,         // detail: the whole-file reader's own words
  cannotMakeWorkFolder,  // name: DIR, reason
  interrupted,
  noMemory,
  noMemoryToDecode,    // number: the entry
  noMemoryForTrailing,
  noMemoryForPicture,  // number: the picture
  noMemoryForFile,     // name: the file's name
  noMemoryToCode,      // name: the file's name
  cannotCode,          // name: the file's name, detail: the PNG coder's words
  cannotCreate,        // name: the file's path, reason
  cannotWrite,         // name: the file's path, reason
  cannotReadBack,      // name: the file's path
  cannotRename,        // name: the work folder, target: DIR, reason
  noRoom,              // number: the entry, name: DIR, needed, free
};

struct UnpackFailure {
  UnpackFault fault = UnpackFault::noMemory;
  std::string name{};    // the file or folder the text names
  std::string target{};  // the name the work folder was to take
  int64_t number = 0;    // the entry or picture
  std::string detail{};
  int64_t needed = 0;  // the bytes the folder needs
  int64_t free = 0;    // the bytes free on its disk
  // ": " and the system's account of the call that failed, where the host gives one.
  std::string reason{};
};

// What a step of unpack gives back: nothing, or why it failed.
using UnpackStep = std::optional<UnpackFailure>;

// The text for standard error, without the tool's name before it.
std::string unpackFailureText(const UnpackFailure& failure);

// The failure for unpack --json: the fault's own word (its name here), the entry and the
// file it concerns where it concerns one, and its text.
FailureFacts unpackFailureFacts(const UnpackFailure& failure);

}  // namespace torvex::pack
