// The manifest of a folder unpack made, read from the folder through the host: its size
// limited before it is read, then parsed and checked whole (manifest_check.h); and the
// folder's files it names looked at, so that none leads out of the folder.
#pragma once

#include <string>
#include <vector>

#include "folder/manifest.h"
#include "platform/host.h"

namespace torvex::pack {

// folder/torvex-pack.json read, parsed and checked. False with the text for standard
// error in error: "cannot open DIR/torvex-pack.json: ... (is DIR a folder unpack made?)",
// or "DIR/torvex-pack.json: " and the manifest's fault.
bool readManifest(Host& host, const std::string& folder, Manifest& manifest, std::string& error);

// True when no file the manifest names (data, picture and trailing files), nor any folder on
// the way to one, is a symbolic link; else false with the text for standard error in error,
// "DIR/torvex-pack.json: entry 2: ...".
bool checkManifestFiles(Host& host, const std::string& folder, const Manifest& manifest, std::string& error);

// The regular files directly in folder (hidden ones left out) that are neither a file the
// manifest names nor one unpack writes of its own (the manifest, the gallery), sorted by
// their bytes: files added after unpack, which repack does not add as entries.
std::vector<std::string> filesNotInManifest(Host& host, const std::string& folder, const Manifest& manifest);

}  // namespace torvex::pack
