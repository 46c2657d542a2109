// What disc unpack tells when it is through: the JSON document of --json and the lines of a
// dry run, of the files as the run wrote them (or would), each nested unpack's own report
// in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "folder/disc_manifest.h"
#include "folder/unpacked_folder.h"

namespace torvex::pack {

struct DiscUnpackReport {
  const DiscManifest& manifest;
  const FolderWriter& folder;  // its own files: the page and the manifest
  std::string input;           // the image as given
  std::string folderName;      // DIR
  // Each nested unpack's report by the file's folder path: its --json document, or the
  // lines its dry run printed.
  const std::map<std::string, std::string>& nested;
  std::function<std::string(std::string_view)> spelled = [](std::string_view name) { return std::string(name); };
};

// The bytes of a volume file as unpack writes it, or -1 when it is not written.
int64_t writtenSize(const DiscManifestFile& file);

// {"input", "kind": "disc", "folder", "written", "sheet" (null when none), "images": [{"file",
// "size"}], "tracks": [{"number", "mode", "file", "firstSector", "sectors"}], "dataTrack",
// "directories": [folder paths], "files": [{"path", "file" (null when not written), "size"
// (null when not written), "firstSector", "sectors", "form", "kind", "note" (when one),
// "unpacked" (null, or {"folder", "unpack": the nested unpack's document})}], "gallery",
// "manifest": {"file", "size"}, "filesWritten", "bytes"} (counts and bytes with the nested
// folders').
std::string discUnpackDocument(const DiscUnpackReport& report);

// "would write DIR/NAME (N bytes)" for every file in the order a run writes them, a nested
// folder's lines as its own dry run gave them after its file.
std::string discDryRunLines(const DiscUnpackReport& report);

}  // namespace torvex::pack
