// What unpack tells when it is through: the JSON document of --json, and the list a dry run
// prints, both of the files as the folder's writer counted them.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "folder/manifest.h"
#include "folder/unpacked_folder.h"

namespace torvex::pack {

// What the run wrote, or (dryRun) would write.
struct UnpackReport {
  const Manifest& manifest;
  const FolderWriter& folder;
  std::string folderName;      // DIR, as the summary names it
  std::set<int> runPastEnd{};  // the entries whose packed bytes run past the end of the file
  // A name as the system spells it on disk (Host::nameForText), as JSON gives names.
  std::function<std::string(std::string_view)> spelled = [](std::string_view name) { return std::string(name); };
};

// {"input", "kind", "folder", "written", "entries": [{"index" (null for a picture file),
// "kind", "data", "dataSize", "runsPastEnd", "pictures": [{"picture", "file" (null when none),
// "size" (null when none), "palettes": [{"file", "size"}], "width", "height", "depth",
// "note"}]}], "trailing" (null when
// none): {"file", "size"}, "gallery", "manifest": {"file", "size"}, "files", "bytes"}.
std::string unpackDocument(const UnpackReport& report);

// One line a file, "would write DIR/NAME (N bytes)": entry by entry, its data file, then each
// picture with its palette files; the bytes after the last entry, the gallery, the manifest.
std::string dryRunLines(const UnpackReport& report);

}  // namespace torvex::pack
